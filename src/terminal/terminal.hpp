// Terminal descriptions from the compiled terminfo database, and colour through them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/io.hpp"
#include "core/sink.hpp"

namespace tarn {

// One terminal type's entry. Only capabilities that the entry has are present: absent and
// cancelled ones are left out, and a boolean is present only when it is true.
struct TerminalDescription {
    std::vector<std::string> names;
    std::map<std::string, bool, std::less<>> booleans;
    std::map<std::string, std::uint32_t, std::less<>> numbers;
    std::map<std::string, std::string, std::less<>> strings;  // unexpanded bytes

    friend bool operator==(const TerminalDescription&, const TerminalDescription&) = default;
};

// Reads the process environment; tests substitute their own. A variable that is not set gives
// none; the value is the variable's bytes, which need not be valid UTF-8.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
[[nodiscard]] EnvironmentLookup process_environment();

// The directories searched for an entry, in order: TERMINFO when set; then the parts of
// TERMINFO_DIRS when it is set and valid UTF-8 (an empty part stands for /usr/share/terminfo),
// else ~/.terminfo (HOME, or the account's home directory when HOME is not set) followed by the
// system directories. Directories that do not exist are still listed; the search skips them.
[[nodiscard]] std::vector<std::string> terminfo_directories(const EnvironmentLookup& environment);

// The description for the terminal named by TERM, searched in terminfo_directories() under the
// first character of the name and then under that character's code in lowercase hexadecimal,
// with the MSYSCON fallback; none when TERM is not set or not valid UTF-8, or when nothing
// usable is found. Never reports why.
[[nodiscard]] std::optional<TerminalDescription> find_terminal_description(
    const EnvironmentLookup& environment);

// The description used when no entry is found and MSYSCON is "mintty.exe".
[[nodiscard]] TerminalDescription builtin_terminal_description();

// Parses a compiled entry (legacy 0432 or extended-number 01036 layout); none when malformed.
// Extended (user-defined) capabilities are added to the same maps; a damaged extended section
// is dropped and leaves the standard capabilities as they are.
[[nodiscard]] std::optional<TerminalDescription> parse_terminfo(std::string_view bytes);

// A list of capability names kept in one constant text: the name at a position, and how many.
class CapabilityNames {
public:
    constexpr CapabilityNames(const char* text, const std::uint16_t* starts, std::size_t size)
        : text_(text), starts_(starts), size_(size) {}

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::string_view operator[](std::size_t index) const;

private:
    const char* text_;
    const std::uint16_t* starts_;  // size_ + 1 of them: each name ends before the next starts
    std::size_t size_;
};

// Short names of the standard capabilities, in the order of the compiled format.
[[nodiscard]] CapabilityNames standard_boolean_names();
[[nodiscard]] CapabilityNames standard_number_names();
[[nodiscard]] CapabilityNames standard_string_names();

// Expands a parameterized capability string with up to nine numeric parameters (missing ones
// count as 0). Returns the bytes, or an invalid-data error carrying the reason. Padding
// ($<..>) is left in the result: to the expansion it is text like any other.
[[nodiscard]] IoResult<std::string> expand_capability(std::string_view capability,
                                                      const std::vector<std::int64_t>& params);

// The expanded bytes without their padding ($<5>, $<2*/>, ...): what is sent to a terminal
// that needs no delays. A "$<" that does not start well-formed padding stays.
[[nodiscard]] std::string remove_padding(std::string_view expanded);

// Standard output (or any sink) together with a terminal description.
class ColorTerminal {
public:
    ColorTerminal(OutputSink& out, TerminalDescription description);

    // "colors" when the entry has both setaf and setab, else 0.
    [[nodiscard]] unsigned color_count() const { return color_count_; }
    [[nodiscard]] const TerminalDescription& description() const { return description_; }

    // Sets the foreground colour; true when a sequence was written. Colours 8 to 15 that the
    // terminal lacks are lowered to 0 to 7 first.
    [[nodiscard]] IoResult<bool> apply_color(unsigned color);
    // Writes the first of sgr0, sgr and op; true when a sequence was written.
    [[nodiscard]] IoResult<bool> reset_attributes();
    [[nodiscard]] IoStatus write(std::string_view bytes) { return out_->write(bytes); }

private:
    // Expands `name` with `params`, removes its padding and writes it.
    [[nodiscard]] IoResult<bool> write_capability(std::string_view name,
                                                  const std::vector<std::int64_t>& params);

    OutputSink* out_;
    TerminalDescription description_;
    unsigned color_count_;
};

// A ColorTerminal over `out` when the environment describes the terminal, else none.
[[nodiscard]] std::optional<ColorTerminal> open_terminal(
    OutputSink& out, const EnvironmentLookup& environment = process_environment());

}  // namespace tarn
