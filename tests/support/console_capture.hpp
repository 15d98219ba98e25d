// What a console writer writes, collected in a string: plain, or through a synthetic 8-colour
// terminal whose sequences are easy to read in expectations.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "report/report.hpp"
#include "core/sink.hpp"
#include "terminal/terminal.hpp"

namespace tarn::testing {

// setaf "\x1b[3%p1%dm", setab "\x1b[4%p1%dm", sgr0 "\x1b[0m", colors 8.
inline TerminalDescription eight_color_terminal() {
    TerminalDescription description;
    description.names = {"tarn-test-8color"};
    description.numbers["colors"] = 8;
    description.strings["setaf"] = "\x1b[3%p1%dm";
    description.strings["setab"] = "\x1b[4%p1%dm";
    description.strings["sgr0"] = "\x1b[0m";
    return description;
}

// The bytes of `word` coloured on the synthetic terminal.
inline std::string painted(std::string_view word, Color color) {
    std::string text = "\x1b[3";
    text += static_cast<char>('0' + static_cast<unsigned>(color));
    text += 'm';
    text += word;
    text += "\x1b[0m";
    return text;
}
inline std::string red(std::string_view word) { return painted(word, Color::red); }
inline std::string green(std::string_view word) { return painted(word, Color::green); }
inline std::string yellow(std::string_view word) { return painted(word, Color::yellow); }
inline std::string cyan(std::string_view word) { return painted(word, Color::cyan); }

// Owns the string and the sink; hands out outputs over them. Not movable: outputs point here.
class CapturedConsole {
public:
    explicit CapturedConsole(std::optional<std::size_t> fail_after_bytes = {})
        : sink_(text_, fail_after_bytes) {}
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    [[nodiscard]] ConsoleOutput plain() { return ConsoleOutput(sink_, std::nullopt); }
    [[nodiscard]] ConsoleOutput terminal(TerminalDescription description = eight_color_terminal()) {
        return ConsoleOutput(sink_, ColorTerminal(sink_, std::move(description)));
    }

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] std::size_t write_count() const { return sink_.write_count(); }
    void clear() { text_.clear(); }

private:
    std::string text_;
    StringSink sink_;
};

// A test descriptor with only a name; the rest as a plain unit test.
inline TestDescriptor named(std::string name) {
    TestDescriptor desc;
    desc.name = std::move(name);
    return desc;
}

// Files a result in the tally the way the runner does after the writer has seen it.
inline void record(RunTally& tally, TestDescriptor desc, TestOutcome outcome, std::string output) {
    FinishedTest finished;
    finished.desc = std::move(desc);
    finished.outcome = std::move(outcome);
    finished.captured_output = std::move(output);
    tally.record(std::move(finished));
}

}  // namespace tarn::testing
