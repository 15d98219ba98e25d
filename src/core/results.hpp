// What a run produces: outcomes, finished-test records, the tallies and the run's events.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/captured_output.hpp"
#include "core/duration.hpp"
#include "core/test_numbers.hpp"
#include "tarn/test.hpp"

namespace tarn {

class LogFile;

// A measured benchmark: median and spread of nanoseconds per iteration.
struct BenchSummary {
    std::uint64_t median_ns = 0;
    std::uint64_t deviation_ns = 0;  // max - min of the middle samples
    friend bool operator==(const BenchSummary&, const BenchSummary&) = default;
};

// A failed attempt at a test that ran again: its failure message (for failed_with_message) and
// its captured output.
struct FailedAttempt {
    std::string message;
    std::string output;
    friend bool operator==(const FailedAttempt&, const FailedAttempt&) = default;
};

// How many more times a failed test runs (TARN_TEST_RETRIES; 0 when unset). A malformed value
// ends the process with a failure report.
[[nodiscard]] std::uint64_t test_retries();

struct TestOutcome {
    enum class Kind { ok, failed, failed_with_message, ignored, bench, time_failed };
    Kind kind = Kind::ok;
    std::string message;  // failed_with_message
    BenchSummary bench;   // bench
    // With retries: the attempts that failed before this one, oldest first. A test that passed
    // after failed attempts is flaky.
    std::vector<FailedAttempt> earlier_failures = {};

    static TestOutcome ok() { return {Kind::ok, {}, {}}; }
    static TestOutcome failed() { return {Kind::failed, {}, {}}; }
    static TestOutcome failed_with_message(std::string text) {
        return {Kind::failed_with_message, std::move(text), {}};
    }
    static TestOutcome ignored() { return {Kind::ignored, {}, {}}; }
    static TestOutcome measured(BenchSummary summary) { return {Kind::bench, {}, summary}; }
    static TestOutcome time_failed() { return {Kind::time_failed, {}, {}}; }

    [[nodiscard]] bool flaky() const { return !earlier_failures.empty() && !is_failure(); }
    [[nodiscard]] bool is_failure() const {
        return kind == Kind::failed || kind == Kind::failed_with_message ||
               kind == Kind::time_failed;
    }
    friend bool operator==(const TestOutcome&, const TestOutcome&) = default;
};

// Median and spread of per-iteration samples in nanoseconds.
[[nodiscard]] BenchSummary summarize_samples(std::vector<double> samples);

struct FinishedTest {
    SelectionNumber test_id;
    TestDescriptor desc;
    TestOutcome outcome;
    std::optional<Duration> execution_time;
    CapturedOutput captured_output;
};

struct TestOutput {
    TestDescriptor desc;
    CapturedOutput output;
};

struct RunTally {
    LogFile* log_file = nullptr;  // open for the run when log_file was given
    std::uint64_t total = 0;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t ignored = 0;
    std::uint64_t filtered_out = 0;
    std::uint64_t measured = 0;
    std::uint64_t flaky = 0;
    bool count_flaky = false;  // retries are on: the summary says how many tests were flaky
    std::optional<Duration> execution_time;
    std::vector<TestOutput> failures;
    std::vector<TestOutput> successes;  // kept only with show_output
    std::vector<TestOutput> ignored_tests;
    std::vector<TestOutput> time_failures;
    bool show_output = false;
    // The run did not finish: SIGINT or SIGTERM stopped it.
    bool interrupted = false;
    // Ends of a test process that no test's result shows (a thread that a finished test left
    // behind crashed the process), one description each.
    std::vector<std::string> process_failures;

    // Whether the run succeeded: no test failed, and nothing outside the tests failed it.
    [[nodiscard]] bool succeeded() const {
        return failed == 0 && !interrupted && process_failures.empty();
    }

    // Counts the result and files its output, as the result event's last step.
    void record(FinishedTest&& finished);
};

struct ListingTally {
    LogFile* log_file = nullptr;
    std::uint64_t tests = 0;
    std::uint64_t benchmarks = 0;
    std::uint64_t ignored = 0;
};

namespace event {
struct FilteredOut {
    std::uint64_t count;
};
struct RunStart {
    std::uint64_t count;
    std::optional<std::uint64_t> seed;
};
struct TestStart {
    TestDescriptor desc;
};
struct Timeout {
    TestDescriptor desc;
};
struct Result {
    FinishedTest finished;
};
}  // namespace event

using RunEvent =
    std::variant<event::FilteredOut, event::RunStart, event::TestStart, event::Timeout, event::Result>;

}  // namespace tarn
