// Numbers, UTF-8 and the environment settings that the command line is combined with.
#include "options_parts.hpp"

#include <cstdlib>
#include <limits>

#include "failure.hpp"

namespace tarn {
namespace options_parts {
namespace {

// The length of the well-formed character at the start of `bytes`, 0 when it is ill-formed.
std::size_t well_formed_length(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const auto continuation = [&](std::size_t i, unsigned char low = 0x80,
                                  unsigned char high = 0xBF) {
        return i < bytes.size() && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // No overlong forms (E0) and no surrogates (ED).
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // No overlong forms (F0) and nothing above U+10FFFF (F4).
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

void append_hex_escape(std::string& out, unsigned char byte) {
    constexpr const char* digits = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace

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

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = well_formed_length(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string quoted_bytes(std::string_view bytes) {
    std::string out = "\"";
    while (!bytes.empty()) {
        const std::size_t length = well_formed_length(bytes);
        const auto lead = static_cast<unsigned char>(bytes.front());
        if (length == 0 || lead < 0x20 || lead == 0x7F) {
            append_hex_escape(out, lead);
            bytes.remove_prefix(1);
            continue;
        }
        if (lead == '"' || lead == '\\') out += '\\';
        out += bytes.substr(0, length);
        bytes.remove_prefix(length);
    }
    out += '"';
    return out;
}

std::optional<std::string> read_setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool read_switch_setting(const char* name) {
    const std::optional<std::string> value = read_setting(name);
    return value && *value != "0";
}

std::optional<std::uint64_t> read_shuffle_seed_setting() {
    const std::optional<std::string> value = read_setting(shuffle_seed_setting);
    if (!value) return std::nullopt;
    const ParsedNumber seed = parse_number(*value);
    if (!seed.ok()) {
        runner_failure(std::string(shuffle_seed_setting) + " is `" + *value +
                       "`, should be a number.");
    }
    return seed.value;
}

}  // namespace options_parts

namespace {

// Whole milliseconds as a duration. A limit too long for the clock's range (more than about
// 292 years) is held as the longest duration there is: no test ever reaches either.
Duration milliseconds_limit(std::uint64_t milliseconds) {
    constexpr auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(Duration::max());
    if (milliseconds > static_cast<std::uint64_t>(longest.count())) return Duration::max();
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
}

}  // namespace

std::optional<TimeLimits> read_time_threshold(const char* setting) {
    using options_parts::parse_number;
    const std::optional<std::string> value = options_parts::read_setting(setting);
    if (!value) return std::nullopt;
    const std::size_t comma = value->find(',');
    if (comma == std::string::npos) {
        runner_failure("Duration variable " + std::string(setting) +
                       " expected to have 2 numbers separated by comma, but got " + *value);
    }
    const std::string warn_text = value->substr(0, comma);
    const std::string critical_text = value->substr(comma + 1);
    const auto milliseconds = [&](const std::string& part) {
        const options_parts::ParsedNumber number = parse_number(part);
        if (!number.ok()) {
            runner_failure("Duration value in variable " + std::string(setting) +
                           " is expected to be a number, but got " + part);
        }
        return number.value;
    };
    const std::uint64_t warn = milliseconds(warn_text);
    const std::uint64_t critical = milliseconds(critical_text);
    if (critical < warn) {
        runner_failure("Test execution warn time should be less or equal to the critical time");
    }
    return TimeLimits{milliseconds_limit(warn), milliseconds_limit(critical)};
}

}  // namespace tarn
