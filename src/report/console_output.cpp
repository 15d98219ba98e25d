#include "report/report.hpp"

#include <utility>

namespace tarn {

ConsoleOutput::ConsoleOutput(OutputSink& sink, std::optional<ColorTerminal> terminal)
    : sink_(&sink), terminal_(std::move(terminal)) {}

ConsoleOutput ConsoleOutput::for_standard_output(bool colored) {
    OutputSink& out = standard_output_sink();
    if (!colored) return ConsoleOutput(out, std::nullopt);
    return ConsoleOutput(out, open_terminal(out));
}

IoStatus ConsoleOutput::write(std::string_view text) {
    if (terminal_) return terminal_->write(text);
    return sink_->write(text);
}

IoStatus ConsoleOutput::write_colored(std::string_view word, Color color, bool colored) {
    if (!colored || !terminal_) return write(word);
    // Three separate pieces, so that the colour never reaches the text around the word; whether
    // a sequence was written does not matter here, only whether writing it failed.
    if (auto applied = terminal_->apply_color(static_cast<unsigned>(color)); !applied.ok()) {
        return applied.error();
    }
    TARN_TRY(terminal_->write(word));
    if (auto reset = terminal_->reset_attributes(); !reset.ok()) return reset.error();
    return {};
}

bool decide_colored(ColorMode mode, bool no_capture, bool stdout_is_terminal) {
    switch (mode) {
        case ColorMode::always: return true;
        case ColorMode::never: return false;
        // Output that tests print themselves shares the terminal without capture; colouring the
        // report's words in between would only garble it.
        case ColorMode::auto_detect: return !no_capture && stdout_is_terminal;
    }
    return false;
}

}  // namespace tarn
