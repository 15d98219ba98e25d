// Numbers, UTF-8 and the environment settings that the command line is combined with.
#include "options/parts.hpp"

#include <limits>

#include "core/failure.hpp"
#include "core/settings.hpp"
#include "core/utf8.hpp"

namespace tarn {
namespace options_parts {
namespace {

// Appends one byte as a backslash, an x and two lowercase hex digits, high half first: 0x1b
// becomes \x1b. The byte is unsigned, so both indexes stay within 0 to 15, and a small value such
// as 0x07 keeps its leading zero.
void append_hex_escape(std::string& out, unsigned char byte) {
    constexpr const char* digits = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace

// Walks the text one UTF-8 step at a time. Each pass removes at least one byte from the front, so
// the loop ends on any input; empty input gives just the two quotes.
std::string quoted_bytes(std::string_view bytes) {
    std::string out = "\"";
    while (!bytes.empty()) {
        const Utf8Step step = first_utf8_step(bytes);
        // An ill-formed step counts as length 0, which sends it to the escape branch below. Only
        // its first byte is dropped there, so reading resumes at the very next byte and a good
        // character after a bad byte is still kept.
        const std::size_t length = step.well_formed ? step.length : 0;
        const auto lead = static_cast<unsigned char>(bytes.front());
        if (length == 0 || lead < 0x20 || lead == 0x7F) {
            append_hex_escape(out, lead);
            bytes.remove_prefix(1);
            continue;
        }
        // Quote and backslash take a backslash in front and are then copied by the next line, so
        // the closing quote stays unambiguous.
        if (lead == '"' || lead == '\\') out += '\\';
        out += bytes.substr(0, length);
        bytes.remove_prefix(length);
    }
    out += '"';
    return out;
}

std::string shown_in_message(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are copied untouched, so multi-byte characters come through whole;
        // nothing here checks that they are well formed. The char is made unsigned first, since a
        // negative value would otherwise pass for a control character.
        if (byte < 0x20 || byte == 0x7F) {
            append_hex_escape(out, byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool read_switch_setting(const char* name) {
    const std::optional<std::string> value = read_setting(name);
    // A variable that is set but empty counts as on, and so does "00" or "false": the comparison
    // is with the exact text.
    return value && *value != "0";
}

std::optional<std::uint64_t> read_shuffle_seed_setting() {
    const std::optional<std::string> value = read_setting(shuffle_seed_setting);
    if (!value) return std::nullopt;
    const ParsedNumber seed = parse_number(*value);
    // runner_failure does not come back, so the return below is reached only with a parsed seed.
    if (!seed.ok()) {
        runner_failure(std::string(shuffle_seed_setting) + " is `" + *value +
                       "`, should be a number.");
    }
    return seed.value;
}

std::optional<Shard> read_shard_settings() {
    const std::optional<std::string> total = read_setting(total_shards_setting);
    const std::optional<std::string> index = read_setting(shard_index_setting);
    if (!total && !index) return std::nullopt;
    // Half a protocol would have every process run every test, or guess at a split.
    if (!total || !index) {
        // Exactly one of the two is set at this point, so testing the total alone tells which name
        // was given and which is missing.
        const char* given = total ? total_shards_setting : shard_index_setting;
        const char* missing = total ? shard_index_setting : total_shards_setting;
        runner_failure(std::string(given) + " is set but " + missing +
                       " is not; set both or neither.");
    }
    const ParsedNumber count = parse_number(*total);
    // A total of 0 is refused before the index is looked at, as no index could be below it.
    if (!count.ok() || count.value == 0) {
        runner_failure(std::string(total_shards_setting) + " is `" + *total +
                       "`, should be a positive integer.");
    }
    const ParsedNumber position = parse_number(*index);
    if (!position.ok()) {
        runner_failure(std::string(shard_index_setting) + " is `" + *index +
                       "`, should be a number.");
    }
    // Shards count from 0: with a total of 4 the indexes 0 to 3 pass and 4 is refused.
    if (position.value >= count.value) {
        runner_failure(std::string(shard_index_setting) + " is `" + *index +
                       "`, should be less than " + total_shards_setting + " (`" + *total + "`).");
    }
    return Shard{position.value, count.value};
}

std::optional<std::uint64_t> read_test_timeout_setting() {
    const std::optional<std::string> value = read_setting(test_timeout_setting);
    if (!value) return std::nullopt;
    // A test's deadline is its start plus the limit in nanoseconds of a signed 64-bit clock that
    // counts from boot: 2^32 - 1 seconds (136 years) leave that sum room for 156 years of uptime.
    constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
    const ParsedNumber seconds = parse_number(*value);
    // Digits past what 64 bits hold are a number too, just as much too large.
    const bool too_large = seconds.ok() ? seconds.value > largest
                                        : seconds.error == "number too large to fit in target type";
    // Tested before the general check so that an oversized number is called too large rather than
    // not a number. 4294967295 passes and 4294967296 is refused here; a number beyond 64 bits
    // arrives as a parse error and is recognised by its exact wording, which must match what
    // parse_number reports.
    if (too_large) {
        runner_failure(std::string(test_timeout_setting) + " is `" + *value +
                       "`, too large; the largest accepted is " + std::to_string(largest) +
                       " seconds.");
    }
    if (!seconds.ok() || seconds.value == 0) {
        runner_failure(std::string(test_timeout_setting) + " is `" + *value +
                       "`, should be a positive number of seconds.");
    }
    return seconds.value;
}

}  // namespace options_parts

namespace {

// Whole milliseconds as a duration. A limit too long for the clock's range (more than about
// 292 years) is held as the longest duration there is: no test ever reaches either.
Duration milliseconds_limit(std::uint64_t milliseconds) {
    // The cast rounds towards zero, so this many milliseconds always converts back to Duration
    // without overflow.
    constexpr auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(Duration::max());
    // Compared as unsigned, before the cast to the signed count below, so a huge value cannot turn
    // negative on the way.
    if (milliseconds > static_cast<std::uint64_t>(longest.count())) return Duration::max();
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
}

}  // namespace

// Reads a pair such as "500,2000" into a warn limit of 500 ms and a critical limit of 2000 ms. An
// absent variable gives none; a malformed one ends the process.
std::optional<TimeLimits> read_time_threshold(const char* setting) {
    const std::optional<std::string> value = read_setting(setting);
    if (!value) return std::nullopt;
    // Only the first comma splits the value; any later one stays in the second part and is left to
    // parse_number.
    const std::size_t comma = value->find(',');
    if (comma == std::string::npos) {
        runner_failure("Duration variable " + std::string(setting) +
                       " expected to have 2 numbers separated by comma, but got " + *value);
    }
    const std::string warn_text = value->substr(0, comma);
    const std::string critical_text = value->substr(comma + 1);
    const auto milliseconds = [&](const std::string& part) {
        const ParsedNumber number = parse_number(part);
        if (!number.ok()) {
            runner_failure("Duration value in variable " + std::string(setting) +
                           " is expected to be a number, but got " + part);
        }
        return number.value;
    };
    const std::uint64_t warn = milliseconds(warn_text);
    const std::uint64_t critical = milliseconds(critical_text);
    // Equal limits are accepted. The raw numbers are compared, before milliseconds_limit caps
    // them, so a wrong order is noticed even when both would be cut to the same longest duration.
    if (critical < warn) {
        runner_failure("Test execution warn time should be less or equal to the critical time");
    }
    return TimeLimits{milliseconds_limit(warn), milliseconds_limit(critical)};
}

}  // namespace tarn
