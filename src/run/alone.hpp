// A run of exactly one selected test, the way CTest runs every discovered test: the test runs in
// the runner's own process, without the fork of a test process, and every way it can end the
// process is still reported as a supervised run reports it.
//
// While the test runs, the test-process crash reporting is installed in this process, writing
// its records into an anonymous file. A fatal signal, exit or quick_exit on a test's thread, an
// exec of the process (whose program runs in a copy, see replace_image), or the time limit
// passing (a watchdog thread), replaces the process image with the same program and arguments,
// told where that file is. The new process runs the same selection supervised,
// with a test process that replays what the first one recorded and ends as it did; so the
// report of the end is the supervised one, by the same code. The report's lines the first
// process had written before the test started are not written again.
//
// Only what the replay renders exactly runs this way: one test (no benchmark) that runs code,
// captured, in the pretty or terse format, without a JUnit file, a log file, retries, repeats,
// shuffling or stack traces, in a build without sanitizers (whose reports end the process their
// own way). Anything else runs supervised as before. TARN_LONE_TEST_SUPERVISED=1
// runs a lone test supervised too, for comparing the two ways.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "options/options.hpp"
#include "report/report.hpp"
#include "supervise/supervise.hpp"
#include "tarn/test.hpp"

namespace tarn::alone {

using Clock = std::chrono::steady_clock;

// Crash reporting in this process, and the watchdog of the time limit, while a lone test runs.
// Ending it (reset) is the moment the test's result is in: a later end of the process is no
// longer this test's.
class Guard {
public:
    explicit Guard(std::optional<std::uint64_t> time_limit_s);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    struct Watchdog;
    std::unique_ptr<Watchdog> watchdog_;
};

// A Guard when `items` (a run's work list, `test_count` of them tests) is a lone test that
// can run this way; none otherwise, and always in the process that replays an end.
[[nodiscard]] std::unique_ptr<Guard> arm(const RunOptions& options,
                                         const std::vector<TestCase>& items,
                                         std::size_t test_count);

// In the process that replays an end: `writer`, with what it writes before the test's result
// kept off standard output (the first process wrote it). Elsewhere `writer` itself.
[[nodiscard]] std::unique_ptr<ReportWriter> continue_report(std::unique_ptr<ReportWriter> writer);

// When the run started: `now`, or in the process that replays an end, when the first process
// started the test (a moment after its run started).
[[nodiscard]] Clock::time_point run_started(Clock::time_point now);

// In the replaying process's test process: announces the test as the first process started it,
// sends the record it left, and ends as it ended; never returns. Elsewhere returns at once.
void replay_in_test_process(supervise::EventSender& sender);

// An end of the process that no exit hook sees (_exit, _Exit, through the exit hook of
// src/exit_hook): while a lone test runs, the test's end, reported as a supervised run reports
// it; otherwise the end itself. Async-signal-safe, as _exit is.
[[noreturn]] void end_process_at_once(int status);

// A replacement of the process image (the exec family, through the exit hook). While a lone
// test runs, the new image would end the run with its own status and no report; so it runs in
// a copy of this process instead, and its end is the test's end, reported as a supervised run
// reports a test process that replaced itself (an image that cannot be started fails the call,
// as it would have). Otherwise `exec(call)` is the replacement itself. Returns -1, with errno,
// only when the image could not be started.
int replace_image(int (*exec)(void* call), void* call);

}  // namespace tarn::alone
