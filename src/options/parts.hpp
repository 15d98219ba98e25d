// The pieces behind parse_command_line: the parser's option table, the reading of the argument
// list, the number syntax and the environment settings. Internal to the options module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "options/options.hpp"
#include "options/table.hpp"

namespace tarn::options_parts {

// The environment settings read while the command line is interpreted.
inline constexpr const char* unstable_features_setting = "TARN_UNSTABLE_FEATURES";
inline constexpr const char* no_capture_setting = "TARN_TEST_NOCAPTURE";
inline constexpr const char* shuffle_setting = "TARN_TEST_SHUFFLE";
inline constexpr const char* shuffle_seed_setting = "TARN_TEST_SHUFFLE_SEED";
inline constexpr const char* unit_time_setting = "TARN_TEST_TIME_UNIT";
inline constexpr const char* integration_time_setting = "TARN_TEST_TIME_INTEGRATION";
inline constexpr const char* doc_time_setting = "TARN_TEST_TIME_DOCTEST";
inline constexpr const char* list_kinds_setting = "TARN_LIST_KINDS";
// The test protocol of a build tool that spreads tests over processes and machines.
inline constexpr const char* bridge_filter_setting = "TESTBRIDGE_TEST_ONLY";
inline constexpr const char* total_shards_setting = "TEST_TOTAL_SHARDS";
inline constexpr const char* shard_index_setting = "TEST_SHARD_INDEX";
inline constexpr const char* shard_status_setting = "TEST_SHARD_STATUS_FILE";
inline constexpr const char* xml_output_setting = "XML_OUTPUT_FILE";
inline constexpr const char* test_timeout_setting = "TARN_TEST_TIMEOUT";

// What the argument list gave, option by option, once it has been read without error. The
// values are views of the argument list, which outlives this.
class GivenOptions {
public:
    void record(std::size_t entry, std::string_view value);
    void add_free_argument(std::string_view argument) { free_arguments_.push_back(argument); }

    [[nodiscard]] bool has(OptionKey key) const { return counts_[key.entry()] > 0; }
    // The value of the single occurrence of a value option; none when it was not given.
    [[nodiscard]] std::optional<std::string> value(OptionKey key) const;
    // Every value of a repeatable option, in the order given.
    [[nodiscard]] std::vector<std::string> values(OptionKey key) const;
    [[nodiscard]] std::vector<std::string> free_arguments() const;
    // The key of the first option, in table order, of kind flag or value that was given more
    // than once; none when every such option was given at most once.
    [[nodiscard]] std::optional<std::string_view> first_repeated() const;

private:
    struct Occurrence {
        std::size_t entry;
        std::string_view value;  // empty for a flag
    };

    std::array<std::size_t, option_count> counts_{};  // occurrences per table entry
    std::vector<Occurrence> occurrences_;             // in the order given
    std::vector<std::string_view> free_arguments_;
};

// Splits the argument list (program name first) into options, their values and free arguments.
// The first error met ends the reading.
[[nodiscard]] std::variant<GivenOptions, CommandLineError> read_arguments(
    const std::vector<std::string>& arguments);

// `bytes` in double quotes, with well-formed characters kept and every other byte, control
// character, quote and backslash escaped, for messages about ill-formed text.
[[nodiscard]] std::string quoted_bytes(std::string_view bytes);

// `text` as typed, with control characters as \xNN escapes: a refusal that quotes what was
// typed stays on its one line.
[[nodiscard]] std::string shown_in_message(std::string_view text);

// A switch setting: on when present with any value but exactly "0".
[[nodiscard]] bool read_switch_setting(const char* name);
// The shuffle-seed setting; none when absent. Ends the process on a value that is no number.
[[nodiscard]] std::optional<std::uint64_t> read_shuffle_seed_setting();
// The two shard settings; none when neither is set. Ends the process when only one is set, when
// either is no number, when the total is 0 or when the index is not below the total.
[[nodiscard]] std::optional<Shard> read_shard_settings();
// The time-limit setting in whole seconds; none when absent. Ends the process on a value that
// is not a positive number.
[[nodiscard]] std::optional<std::uint64_t> read_test_timeout_setting();

}  // namespace tarn::options_parts
