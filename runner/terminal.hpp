// Terminal descriptions from the compiled terminfo database, and colour through them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io.hpp"
#include "sink.hpp"

namespace tarn {

struct TerminalDescription {
    std::vector<std::string> names;
    std::map<std::string, bool, std::less<>> booleans;
    std::map<std::string, std::uint32_t, std::less<>> numbers;
    std::map<std::string, std::string, std::less<>> strings;  // unexpanded bytes
};

// Reads the process environment; tests substitute their own.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
[[nodiscard]] EnvironmentLookup process_environment();

// The description for the terminal named by TERM, searched in TERMINFO, TERMINFO_DIRS or the
// default directories, with the MSYSCON fallback; none when nothing usable is found.
[[nodiscard]] std::optional<TerminalDescription> find_terminal_description(
    const EnvironmentLookup& environment);

// Parses a compiled entry (legacy 0432 or extended-number 01036 layout); none when malformed.
[[nodiscard]] std::optional<TerminalDescription> parse_terminfo(std::string_view bytes);

// Expands a parameterized capability string with up to nine numeric parameters (missing ones
// count as 0). Returns the bytes, or an invalid-data error carrying the reason.
[[nodiscard]] IoResult<std::string> expand_capability(std::string_view capability,
                                                      const std::vector<std::int64_t>& params);

// Standard output (or any sink) together with a terminal description.
class ColorTerminal {
public:
    ColorTerminal(OutputSink& out, TerminalDescription description);

    // "colors" when the entry has both setaf and setab, else 0.
    [[nodiscard]] unsigned color_count() const { return color_count_; }
    [[nodiscard]] const TerminalDescription& description() const { return description_; }

    // Sets the foreground colour; true when a sequence was written.
    [[nodiscard]] IoResult<bool> apply_color(unsigned color);
    // Writes the first of sgr0, sgr and op; true when a sequence was written.
    [[nodiscard]] IoResult<bool> reset_attributes();
    [[nodiscard]] IoStatus write(std::string_view bytes) { return out_->write(bytes); }

private:
    OutputSink* out_;
    TerminalDescription description_;
    unsigned color_count_;
};

// A ColorTerminal over `out` when the environment describes the terminal, else none.
[[nodiscard]] std::optional<ColorTerminal> open_terminal(
    OutputSink& out, const EnvironmentLookup& environment = process_environment());

}  // namespace tarn
