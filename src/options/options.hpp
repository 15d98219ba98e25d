// The runner's settings for one process, and how the command line and the environment fill them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/duration.hpp"
#include "tarn/test.hpp"

namespace tarn {

enum class ReportFormat { pretty, terse, json, junit };
enum class ColorMode { auto_detect, always, never };
enum class IgnoredMode { no, yes, only };

// A time reaches a limit when it is greater than or equal to it; warn <= critical.
struct TimeLimits {
    Duration warn;
    Duration critical;
    friend bool operator==(const TimeLimits&, const TimeLimits&) = default;
};

inline constexpr TimeLimits default_unit_limits{std::chrono::milliseconds(50),
                                                std::chrono::milliseconds(100)};
inline constexpr TimeLimits default_integration_limits{std::chrono::milliseconds(500),
                                                       std::chrono::seconds(1)};
inline constexpr TimeLimits default_doc_limits{std::chrono::milliseconds(500),
                                               std::chrono::seconds(1)};
// Tests of kind `unknown` always take these; no setting changes them.
inline constexpr TimeLimits unknown_kind_limits{std::chrono::seconds(60), std::chrono::seconds(120)};

struct TimeOptions {
    bool error_on_excess = false;
    TimeLimits unit_limits = default_unit_limits;
    TimeLimits integration_limits = default_integration_limits;
    TimeLimits doc_limits = default_doc_limits;

    [[nodiscard]] TimeLimits limits_for(TestKind kind) const {
        switch (kind) {
            case TestKind::unit: return unit_limits;
            case TestKind::integration: return integration_limits;
            case TestKind::doc: return doc_limits;
            case TestKind::unknown: break;
        }
        return unknown_kind_limits;
    }
    friend bool operator==(const TimeOptions&, const TimeOptions&) = default;
};

// One shard of a run that a build tool spreads over several processes: the run keeps the tests
// whose position in the selection, modulo `total`, is `index`.
struct Shard {
    std::uint64_t index = 0;
    std::uint64_t total = 1;  // index < total
    friend bool operator==(const Shard&, const Shard&) = default;
};

struct RunOptions {
    bool list = false;
    std::vector<std::string> filters;
    bool exact = false;
    std::vector<std::string> skip;
    IgnoredMode ignored_mode = IgnoredMode::no;
    bool execute_tests = true;
    bool run_benchmarks = false;
    bool exclude_expected_failures = false;
    bool force_run_in_process = false;
    std::optional<std::string> log_file;
    bool no_capture = false;
    bool show_output = false;
    ColorMode color = ColorMode::auto_detect;
    ReportFormat format = ReportFormat::pretty;
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
    std::optional<std::uint64_t> test_threads;  // positive when present
    std::optional<TimeOptions> time_options;
    bool fail_fast = false;
    // A JSON listing also names each test's kind, for build tools that label tests by it.
    bool list_kinds = false;
    // The settings of a build tool's test protocol (TESTBRIDGE_TEST_ONLY, TEST_TOTAL_SHARDS with
    // TEST_SHARD_INDEX, TEST_SHARD_STATUS_FILE, XML_OUTPUT_FILE). A listing reads only the
    // filter: it is never sharded and writes no document.
    std::optional<std::string> bridge_filter;  // a name filter every selected test must match too
    std::optional<Shard> shard;
    std::optional<std::string> shard_status_file;  // created to acknowledge the shard settings
    std::optional<std::string> xml_output_file;    // receives the run's JUnit document
    // Seconds a test may run before it is stopped and fails (TARN_TEST_TIMEOUT); positive.
    std::optional<std::uint64_t> test_timeout;

    friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// ---- the command line -------------------------------------------------------------------

enum class OptionKind { flag, value, repeatable_value };

struct OptionSpec {
    std::optional<char> short_name;
    std::string long_name;  // empty when the option has only a short name
    OptionKind kind = OptionKind::flag;
    std::string hint;
    std::string description;
};

// The 23 documented options, in help order.
[[nodiscard]] std::vector<OptionSpec> build_option_table();

// The complete help text for `program` ("..." when the argument list was empty).
[[nodiscard]] std::string render_help(const std::string& program);

struct HelpShown {};
struct CommandLineError {
    std::string message;
};
using CommandLineOutcome = std::variant<RunOptions, HelpShown, CommandLineError>;

// Reads the argument list (program name first). Writes the help to standard output for
// HelpShown and the log-file warning to standard error; ends the process with a failure report
// on a malformed shuffle-seed or time-threshold setting.
[[nodiscard]] CommandLineOutcome parse_command_line(const std::vector<std::string>& arguments);

// One of the three time-threshold settings by name; none when it is absent. Ends the process
// with a failure report on a malformed value.
[[nodiscard]] std::optional<TimeLimits> read_time_threshold(const char* setting);

}  // namespace tarn
