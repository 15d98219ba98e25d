// Checks that go on: the failures counted for the test that is running.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/failure.hpp"

namespace tarn {

// Where the argument text of a check or a context splits into arguments: the commas outside
// brackets and literals (a ' inside a number separates digits, 1'000).
[[nodiscard]] std::vector<std::size_t> top_level_commas(std::string_view spelled);

// The failed checks of one test, shared by the test's thread and the threads it starts.
class CheckTally {
public:
    void add(std::string_view message);
    [[nodiscard]] std::uint64_t count() const { return count_.load(); }
    // The messages of the failed checks, each followed by a line feed.
    [[nodiscard]] std::string messages() const;

private:
    std::atomic<std::uint64_t> count_{0};
    mutable std::mutex mutex_;
    std::string messages_;
};

using CheckTallyTarget = std::shared_ptr<CheckTally>;

// The calling thread's tally, or null outside a test. Threads inherit their creator's tally
// (see the pthread_create hook in capture.cpp), so checks in threads a test starts count for it.
[[nodiscard]] CheckTallyTarget current_check_tally();
// Sets (or, with null, removes) the calling thread's tally; returns the old one.
CheckTallyTarget set_current_check_tally(CheckTallyTarget tally);

// Counts the failed checks of the test that runs on the calling thread while it lives.
class FailedChecks {
public:
    FailedChecks();
    ~FailedChecks();
    FailedChecks(const FailedChecks&) = delete;
    FailedChecks& operator=(const FailedChecks&) = delete;

    // Called when the test function has ended, with the way it ended. Without failed checks
    // that stays as it is. Otherwise a last failure report at `declaration` says how many
    // checks failed ("1 check failed", "3 checks failed"), and a test that ended normally gets
    // a failure whose text holds every failed check's message followed by that line; a test
    // that ended abnormally keeps its own failure.
    [[nodiscard]] std::optional<FailurePayload> conclude(std::optional<FailurePayload> failure,
                                                         const SourceSite& declaration);

private:
    CheckTallyTarget tally_;
    CheckTallyTarget previous_;
};

// A failed assertion ends its test by throwing. Where that exception cannot leave a frame (a
// destructor, or any function that cannot throw), or where nothing above catches it (a thread
// the test started, with a frame of a C library between), the runtime would end the process;
// instead it lands at the innermost landing point on its thread, counted as a failed check of
// the test that is running. The frames in between are left without running their destructors:
// the process lives, and the test fails with the assertion's report.
//
// Runs `body(context)` as such a landing point; returns false when a failed assertion landed.
bool run_with_panic_landing(void (*body)(void*), void* context);

template <class F>
bool call_with_panic_landing(F& body) {
    return run_with_panic_landing([](void* raw) { (*static_cast<F*>(raw))(); }, &body);
}

// The routine of a thread that a test started: an assertion that fails in it ends the routine
// (its exception unwinds the routine's frames) and is counted as a failed check of that test;
// the thread returns null.
void* run_thread_routine(void* (*routine)(void*), void* argument);

// Called by the process's terminate handler first: a failed assertion's exception that is on
// its way to ending the process lands instead (see run_with_panic_landing), if a landing point
// and a test are there. Returns only when it does not land.
void land_stray_panic();

}  // namespace tarn
