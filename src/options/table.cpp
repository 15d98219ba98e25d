// The runner's options: names, kinds, hints and help texts.
#include "options/options.hpp"

#include "options/parts.hpp"

namespace tarn {
namespace {

OptionSpec flag(std::string long_name, std::string description) {
    return {std::nullopt, std::move(long_name), OptionKind::flag, {}, std::move(description)};
}

OptionSpec flag(char short_name, std::string long_name, std::string description) {
    return {short_name, std::move(long_name), OptionKind::flag, {}, std::move(description)};
}

OptionSpec value(std::string long_name, std::string hint, std::string description,
                 OptionKind kind = OptionKind::value) {
    return {std::nullopt, std::move(long_name), kind, std::move(hint), std::move(description)};
}

// Both time options read the same three settings in the same format.
constexpr const char* time_settings_lines =
    "`TARN_TEST_TIME_UNIT`, `TARN_TEST_TIME_INTEGRATION` and\n"
    "`TARN_TEST_TIME_DOCTEST` environment variables.\n";

}  // namespace

std::vector<OptionSpec> build_option_table() {
    std::vector<OptionSpec> table;
    table.push_back(flag("include-ignored", "Run ignored and not ignored tests"));
    table.push_back(flag("ignored", "Run only ignored tests"));
    table.push_back(flag("force-run-in-process",
                         "Force tests to run inside the runner's process when the build makes a "
                         "failed test abort the whole process"));
    table.push_back(flag("exclude-should-panic",
                         "Exclude tests that are marked as expected to fail (tarn::should_fail)"));
    table.push_back(flag("test", "Run tests and not benchmarks"));
    table.push_back(flag("bench", "Run benchmarks instead of tests"));
    table.push_back(flag("list", "List all tests and benchmarks"));
    table.push_back(flag("fail-fast", "Don't start new tests after the first failure"));
    table.push_back(flag('h', "help", "Display this message"));
    table.push_back(value("logfile", "PATH", "Write logs to the specified file (deprecated)"));
    table.push_back(
        flag("no-capture", "don't capture stdout/stderr of each task, allow printing directly"));
    table.push_back(value("test-threads", "n_threads",
                          "Number of threads used for running tests in parallel"));
    table.push_back(value("skip", "FILTER",
                          "Skip tests whose names contain FILTER (this flag can be used multiple "
                          "times)",
                          OptionKind::repeatable_value));
    table.push_back(flag('q', "quiet",
                         "Display one character per test instead of one line. Alias to "
                         "--format=terse"));
    table.push_back(flag("exact", "Exactly match filters rather than by substring"));
    table.push_back(value("color", "auto|always|never",
                          "Configure coloring of output:\n"
                          "auto   = colorize if stdout is a tty and tests are run on serially "
                          "(default);\n"
                          "always = always colorize output;\n"
                          "never  = never colorize output;\n"));
    table.push_back(value("format", "pretty|terse|json|junit",
                          "Configure formatting of output:\n"
                          "pretty = Print verbose output;\n"
                          "terse  = Display one character per test;\n"
                          "json   = Output a json document;\n"
                          "junit  = Output a JUnit document\n"));
    table.push_back(flag("show-output", "Show captured stdout of successful tests"));
    table.push_back({'Z', {}, OptionKind::value, "unstable-options",
                     "Enable the flags that are refused otherwise (needs TARN_UNSTABLE_FEATURES):\n"
                     "unstable-options = Allow use of experimental features"});
    table.push_back(flag("report-time",
                         std::string("Show execution time of each test.\n"
                                     "\n"
                                     "Threshold values for colorized output can be configured "
                                     "via\n") +
                             time_settings_lines +
                             "\n"
                             "Expected format of environment variable is "
                             "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
                             "Durations must be specified in milliseconds, e.g. `500,2000` means "
                             "that the warn time\n"
                             "is 0.5 seconds, and the critical time is 2 seconds.\n"
                             "\n"
                             "Not available for --format=terse"));
    table.push_back(flag("ensure-time",
                         std::string("Treat excess of the test execution time limit as error.\n"
                                     "\n"
                                     "Threshold values for this option can be configured via\n") +
                             time_settings_lines +
                             "\n"
                             "Expected format of environment variable is "
                             "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
                             "\n"
                             "`CRITICAL_TIME` here means the limit that should not be exceeded "
                             "by test.\n"));
    table.push_back(flag("shuffle", "Run tests in random order"));
    table.push_back(value("shuffle-seed", "SEED",
                          "Run tests in random order; seed the random number generator with SEED"));
    return table;
}

namespace options_parts {

std::vector<OptionSpec> build_parser_table() {
    std::vector<OptionSpec> table = build_option_table();
    table.push_back(flag("nocapture", "Deprecated, use `--no-capture`"));
    return table;
}

std::string key_of(const OptionSpec& option) {
    if (!option.long_name.empty()) return option.long_name;
    return std::string(1, option.short_name.value_or('?'));
}

}  // namespace options_parts
}  // namespace tarn
