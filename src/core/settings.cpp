#include "core/settings.hpp"

#include <cstdlib>
#include <limits>

#include "core/utf8.hpp"

namespace tarn {

std::optional<std::string> read_setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

ParsedNumber parse_number(std::string_view text) {
    if (text.empty()) return {0, "cannot parse integer from empty string"};
    constexpr std::string_view invalid_digit = "invalid digit found in string";
    // A lone "+" keeps its sign and so fails as a character that is no digit.
    std::string_view digits = text;
    if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    // Left to right, so that the first problem met is the one reported.
    for (const char c : digits) {
        if (c < '0' || c > '9') return {0, invalid_digit};
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return {0, "number too large to fit in target type"};
        value = value * 10 + digit;
    }
    return {value, {}};
}

}  // namespace tarn
