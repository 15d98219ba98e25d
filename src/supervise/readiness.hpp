// How the supervisor sleeps until one of its descriptors has something for it: poll, behind a
// seam that can make it fail, so that every way poll can fail is reachable in a test.
#pragma once

#include <poll.h>

#include <span>

namespace tarn::supervise {

// Waits until one of `fds` is ready or `timeout_ms` has passed (the results are in `revents`).
// A signal that cuts the wait short is no failure: the caller looks at everything and waits
// again. Returns 0, or the error number of a poll that failed otherwise (EFAULT, EINVAL,
// ENOMEM), after which waiting again would fail the same way.
[[nodiscard]] int wait_for_ready(std::span<pollfd> fds, int timeout_ms);

}  // namespace tarn::supervise
