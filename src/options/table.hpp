// The runner's option table as constants: the parser reads it at every start, so it is built by
// the compiler, and an option is looked up by a key that the compiler resolves to its entry.
// Internal to the options module.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "options/options.hpp"

namespace tarn::options_parts {

struct OptionEntry {
    char short_name = 0;  // 0: none
    std::string_view long_name;  // empty when the option has only a short name
    OptionKind kind = OptionKind::flag;
    std::string_view hint;
    std::string_view description;
};

constexpr OptionEntry flag_entry(std::string_view long_name, std::string_view description) {
    return {0, long_name, OptionKind::flag, {}, description};
}

constexpr OptionEntry value_entry(std::string_view long_name, std::string_view hint,
                                  std::string_view description) {
    return {0, long_name, OptionKind::value, hint, description};
}

// The 23 documented options in help order, then the hidden alias, which the help never shows.
// Repeated options are looked for in this order.
inline constexpr std::size_t documented_option_count = 23;
inline constexpr std::array<OptionEntry, documented_option_count + 1> option_entries = {
    flag_entry("include-ignored", "Run ignored and not ignored tests"),
    flag_entry("ignored", "Run only ignored tests"),
    flag_entry("force-run-in-process",
               "Force tests to run inside the runner's process when the build makes a failed "
               "test abort the whole process"),
    flag_entry("exclude-should-panic",
               "Exclude tests that are marked as expected to fail (tarn::should_fail)"),
    flag_entry("test", "Run tests and not benchmarks"),
    flag_entry("bench", "Run benchmarks instead of tests"),
    flag_entry("list", "List all tests and benchmarks"),
    flag_entry("fail-fast", "Don't start new tests after the first failure"),
    OptionEntry{'h', "help", OptionKind::flag, {}, "Display this message"},
    value_entry("logfile", "PATH", "Write logs to the specified file (deprecated)"),
    flag_entry("no-capture", "don't capture stdout/stderr of each task, allow printing directly"),
    value_entry("test-threads", "n_threads", "Number of threads used for running tests in parallel"),
    OptionEntry{0, "skip", OptionKind::repeatable_value, "FILTER",
                "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    OptionEntry{'q', "quiet", OptionKind::flag, {},
                "Display one character per test instead of one line. Alias to --format=terse"},
    flag_entry("exact", "Exactly match filters rather than by substring"),
    value_entry("color", "auto|always|never",
                "Configure coloring of output:\n"
                "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
                "always = always colorize output;\n"
                "never  = never colorize output;\n"),
    value_entry("format", "pretty|terse|json|junit",
                "Configure formatting of output:\n"
                "pretty = Print verbose output;\n"
                "terse  = Display one character per test;\n"
                "json   = Output a json document;\n"
                "junit  = Output a JUnit document\n"),
    flag_entry("show-output", "Show captured stdout of successful tests"),
    OptionEntry{'Z', {}, OptionKind::value, "unstable-options",
                "Enable the flags that are refused otherwise (needs TARN_UNSTABLE_FEATURES):\n"
                "unstable-options = Allow use of experimental features"},
    flag_entry("report-time",
               "Show execution time of each test.\n"
               "\n"
               "Threshold values for colorized output can be configured via\n"
               "`TARN_TEST_TIME_UNIT`, `TARN_TEST_TIME_INTEGRATION` and\n"
               "`TARN_TEST_TIME_DOCTEST` environment variables.\n"
               "\n"
               "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
               "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn "
               "time\n"
               "is 0.5 seconds, and the critical time is 2 seconds.\n"
               "\n"
               "Not available for --format=terse"),
    flag_entry("ensure-time",
               "Treat excess of the test execution time limit as error.\n"
               "\n"
               "Threshold values for this option can be configured via\n"
               "`TARN_TEST_TIME_UNIT`, `TARN_TEST_TIME_INTEGRATION` and\n"
               "`TARN_TEST_TIME_DOCTEST` environment variables.\n"
               "\n"
               "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
               "\n"
               "`CRITICAL_TIME` here means the limit that should not be exceeded by test.\n"),
    flag_entry("shuffle", "Run tests in random order"),
    value_entry("shuffle-seed", "SEED",
                "Run tests in random order; seed the random number generator with SEED"),
    flag_entry("nocapture", "Deprecated, use `--no-capture`"),
};
inline constexpr std::size_t option_count = option_entries.size();

// The name an option is reported and looked up by: its long name, else its short name.
constexpr std::string_view key_of(const OptionEntry& entry) {
    return entry.long_name.empty() ? std::string_view(&entry.short_name, 1) : entry.long_name;
}

// An option of the table, named by its key where the program names one: a key that names no
// option does not compile.
class OptionKey {
public:
    template <std::size_t size>
    consteval OptionKey(const char (&key)[size])  // NOLINT: implicit, from a literal only
        : entry_(entry_of(std::string_view(key, size - 1))) {}

    [[nodiscard]] constexpr std::size_t entry() const { return entry_; }
    [[nodiscard]] constexpr std::string_view name() const { return key_of(option_entries[entry_]); }

private:
    static consteval std::size_t entry_of(std::string_view key) {
        for (std::size_t i = 0; i < option_count; ++i) {
            if (key_of(option_entries[i]) == key) return i;
        }
        throw "no option has this key";
    }

    std::size_t entry_;
};

}  // namespace tarn::options_parts
