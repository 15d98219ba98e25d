// Environment settings and the number syntax that they and the command line share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The value of an environment setting; none when it is absent or not valid UTF-8.
[[nodiscard]] std::optional<std::string> read_setting(const char* name);

// A number in the one syntax every number of the command line and the settings uses: an
// optional "+" and one or more ASCII digits, fitting in 64 unsigned bits.
struct ParsedNumber {
    std::uint64_t value = 0;
    std::string_view error;  // empty for a number; otherwise why the text is not one

    [[nodiscard]] bool ok() const { return error.empty(); }
};
[[nodiscard]] ParsedNumber parse_number(std::string_view text);

}  // namespace tarn
