// Checks that go on: the failures counted for the test that is running.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.hpp"

namespace tarn {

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

}  // namespace tarn
