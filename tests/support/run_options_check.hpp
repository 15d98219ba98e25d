// Helpers for the command-line tests: a field-by-field comparison of RunOptions, the check
// that the test's own environment holds none of the runner's settings, and parsing with both
// standard streams collected.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "options/options.hpp"
#include "support/fd_redirect.hpp"

namespace tarn::testing {

// Every setting the command line reads, and the one that changes the failure report.
inline constexpr std::array runner_settings = {
    "TARN_UNSTABLE_FEATURES", "TARN_TEST_NOCAPTURE",        "TARN_TEST_SHUFFLE",
    "TARN_TEST_SHUFFLE_SEED", "TARN_TEST_TIME_UNIT",        "TARN_TEST_TIME_INTEGRATION",
    "TARN_TEST_TIME_DOCTEST", "TARN_BACKTRACE",             "TESTBRIDGE_TEST_ONLY",
    "TEST_TOTAL_SHARDS",      "TEST_SHARD_INDEX",           "TEST_SHARD_STATUS_FILE",
    "XML_OUTPUT_FILE"};

// Fails the calling test when the environment it was started in already sets one of them:
// the results would then depend on the developer's shell.
inline void assert_clean_settings() {
    for (const char* name : runner_settings) {
        ASSERT_EQ(std::getenv(name), nullptr) << name << " is set in the test's environment";
    }
}

// Fixture for tests that read the runner's settings.
class CleanSettings : public ::testing::Test {
protected:
    void SetUp() override { assert_clean_settings(); }
};

inline void expect_same_time_limits(const TimeLimits& actual, const TimeLimits& expected,
                                    const char* which) {
    EXPECT_EQ(actual.warn.count(), expected.warn.count()) << which << ".warn";
    EXPECT_EQ(actual.critical.count(), expected.critical.count()) << which << ".critical";
}

inline void expect_same_options(const RunOptions& actual, const RunOptions& expected) {
    EXPECT_EQ(actual.list, expected.list) << "list";
    EXPECT_EQ(actual.filters, expected.filters) << "filters";
    EXPECT_EQ(actual.exact, expected.exact) << "exact";
    EXPECT_EQ(actual.skip, expected.skip) << "skip";
    EXPECT_EQ(actual.ignored_mode, expected.ignored_mode) << "ignored_mode";
    EXPECT_EQ(actual.execute_tests, expected.execute_tests) << "execute_tests";
    EXPECT_EQ(actual.run_benchmarks, expected.run_benchmarks) << "run_benchmarks";
    EXPECT_EQ(actual.exclude_expected_failures, expected.exclude_expected_failures)
        << "exclude_expected_failures";
    EXPECT_EQ(actual.force_run_in_process, expected.force_run_in_process)
        << "force_run_in_process";
    EXPECT_EQ(actual.log_file, expected.log_file) << "log_file";
    EXPECT_EQ(actual.no_capture, expected.no_capture) << "no_capture";
    EXPECT_EQ(actual.show_output, expected.show_output) << "show_output";
    EXPECT_EQ(actual.color, expected.color) << "color";
    EXPECT_EQ(actual.format, expected.format) << "format";
    EXPECT_EQ(actual.shuffle, expected.shuffle) << "shuffle";
    EXPECT_EQ(actual.shuffle_seed, expected.shuffle_seed) << "shuffle_seed";
    EXPECT_EQ(actual.test_threads, expected.test_threads) << "test_threads";
    EXPECT_EQ(actual.fail_fast, expected.fail_fast) << "fail_fast";
    EXPECT_EQ(actual.bridge_filter, expected.bridge_filter) << "bridge_filter";
    EXPECT_EQ(actual.shard, expected.shard) << "shard";
    EXPECT_EQ(actual.shard_status_file, expected.shard_status_file) << "shard_status_file";
    EXPECT_EQ(actual.xml_output_file, expected.xml_output_file) << "xml_output_file";
    ASSERT_EQ(actual.time_options.has_value(), expected.time_options.has_value())
        << "time_options";
    if (actual.time_options) {
        EXPECT_EQ(actual.time_options->error_on_excess, expected.time_options->error_on_excess)
            << "time_options.error_on_excess";
        expect_same_time_limits(actual.time_options->unit_limits,
                                expected.time_options->unit_limits, "unit_limits");
        expect_same_time_limits(actual.time_options->integration_limits,
                                expected.time_options->integration_limits, "integration_limits");
        expect_same_time_limits(actual.time_options->doc_limits, expected.time_options->doc_limits,
                                "doc_limits");
    }
    // A field added to RunOptions and forgotten above still shows up here.
    EXPECT_TRUE(actual == expected) << "RunOptions differ in a field not compared above";
}

// What one call of parse_command_line answered and wrote.
struct ParseResult {
    CommandLineOutcome outcome;
    std::string out;
    std::string err;
};

inline ParseResult parse_collecting_output(const std::vector<std::string>& arguments) {
    FdRedirect out(1);
    FdRedirect err(2);
    EXPECT_TRUE(out.active() && err.active()) << "cannot redirect the standard streams";
    CommandLineOutcome outcome = parse_command_line(arguments);
    std::string out_bytes = out.finish();
    std::string err_bytes = err.finish();
    return {std::move(outcome), std::move(out_bytes), std::move(err_bytes)};
}

// The argument list of the real executable: the program name, then `args`.
inline std::vector<std::string> with_program(const std::vector<std::string>& args) {
    std::vector<std::string> arguments = {"tarn_models_tests"};
    arguments.insert(arguments.end(), args.begin(), args.end());
    return arguments;
}

}  // namespace tarn::testing
