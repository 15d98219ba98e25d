#include "terminal/terminal.hpp"

#include <cstdlib>

namespace tarn {
namespace {

[[nodiscard]] bool has_string(const TerminalDescription& description, std::string_view name) {
    return description.strings.find(name) != description.strings.end();
}

[[nodiscard]] unsigned usable_colors(const TerminalDescription& description) {
    if (!has_string(description, "setaf") || !has_string(description, "setab")) return 0;
    const auto colors = description.numbers.find("colors");
    return colors == description.numbers.end() ? 0 : colors->second;
}

}  // namespace

EnvironmentLookup process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

TerminalDescription builtin_terminal_description() {
    TerminalDescription description;
    description.names = {"cygwin"};
    description.numbers.emplace("colors", 8);
    description.strings.emplace("sgr0", "\x1b[0m");
    description.strings.emplace("bold", "\x1b[1m");
    description.strings.emplace("setaf", "\x1b[3%p1%dm");
    description.strings.emplace("setab", "\x1b[4%p1%dm");
    return description;
}

ColorTerminal::ColorTerminal(OutputSink& out, TerminalDescription description)
    : out_(&out), description_(std::move(description)), color_count_(usable_colors(description_)) {}

IoResult<bool> ColorTerminal::apply_color(unsigned color) {
    // A bright colour the terminal lacks becomes its normal counterpart.
    if (color >= 8 && color <= 15 && color >= color_count_) color -= 8;
    if (color >= color_count_) return false;
    return write_capability("setaf", {static_cast<std::int64_t>(color)});
}

IoResult<bool> ColorTerminal::reset_attributes() {
    for (const std::string_view name : {"sgr0", "sgr", "op"}) {
        if (has_string(description_, name)) return write_capability(name, {});
    }
    return false;
}

IoResult<bool> ColorTerminal::write_capability(std::string_view name,
                                               const std::vector<std::int64_t>& params) {
    const auto capability = description_.strings.find(name);
    if (capability == description_.strings.end()) return false;
    auto expanded = expand_capability(capability->second, params);
    if (!expanded.ok()) return expanded.error();
    TARN_TRY(out_->write(remove_padding(expanded.value())));
    return true;
}

// The terminal library's output routine reads padding as "$<", a delay in milliseconds (digits
// with an optional decimal part), any of the flags * (per line affected) and / (mandatory), and
// ">", and turns it into a delay for terminals that need one. tput writes the same bytes
// without it; so do we, and we send no delay characters either: a terminal emulator needs
// none, and pad characters would show up in files and pipes.
std::string remove_padding(std::string_view expanded) {
    std::string result;
    std::size_t position = 0;
    while (position < expanded.size()) {
        const std::size_t start = expanded.find("$<", position);
        if (start == std::string_view::npos) break;
        result.append(expanded.substr(position, start - position));
        std::size_t end = start + 2;
        const auto is_digit = [&](std::size_t at) {
            return at < expanded.size() && expanded[at] >= '0' && expanded[at] <= '9';
        };
        const bool has_delay = is_digit(end) || (end < expanded.size() && expanded[end] == '.');
        while (is_digit(end)) ++end;
        if (end < expanded.size() && expanded[end] == '.') {
            ++end;
            while (is_digit(end)) ++end;
        }
        while (end < expanded.size() && (expanded[end] == '*' || expanded[end] == '/')) ++end;
        if (has_delay && end < expanded.size() && expanded[end] == '>') {
            position = end + 1;
        } else {
            result.append("$<");
            position = start + 2;
        }
    }
    result.append(expanded.substr(position));
    return result;
}

std::optional<ColorTerminal> open_terminal(OutputSink& out, const EnvironmentLookup& environment) {
    auto description = find_terminal_description(environment);
    if (!description) return std::nullopt;
    return ColorTerminal(out, std::move(*description));
}

}  // namespace tarn
