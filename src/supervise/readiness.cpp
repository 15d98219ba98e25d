#include "supervise/readiness.hpp"

#include <cerrno>
#include <mutex>

#include "supervise/supervise.hpp"

namespace tarn::supervise {
namespace {

// A failure that the next polls report instead of polling, and how many polls are left to it.
struct ForcedPollFailure {
    std::mutex mutex;
    int error = 0;
    std::uint64_t times = 0;
};

ForcedPollFailure& forced_poll_failure() {
    static ForcedPollFailure forced;
    return forced;
}

// The error that the next poll must fail with, if any.
int take_forced_poll_error() {
    ForcedPollFailure& forced = forced_poll_failure();
    const std::lock_guard<std::mutex> lock(forced.mutex);
    if (forced.times == 0) return 0;
    --forced.times;
    return forced.error;
}

}  // namespace

int wait_for_ready(std::span<pollfd> fds, int timeout_ms) {
    int result = 0;
    if (const int forced = take_forced_poll_error(); forced != 0) {
        errno = forced;
        result = -1;
    } else {
        result = ::poll(fds.data(), fds.size(), timeout_ms);
    }
    if (result >= 0 || errno == EINTR) return 0;
    return errno;
}

namespace seams {
void fail_poll_with(int error, std::uint64_t times) {
    ForcedPollFailure& forced = forced_poll_failure();
    const std::lock_guard<std::mutex> lock(forced.mutex);
    forced.error = error;
    forced.times = error == 0 ? 0 : times;
}
}  // namespace seams

}  // namespace tarn::supervise
