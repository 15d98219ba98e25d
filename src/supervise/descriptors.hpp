// What the supervisor holds of the operating system: owned descriptors, pipes, and the
// interrupt signals for the length of a supervised run.
#pragma once

#include <signal.h>

#include <optional>

#include "core/fd.hpp"

namespace tarn::supervise {

struct Pipe {
    Fd read;
    Fd write;
};

// A pipe whose ends are closed on exec; none when the system refuses one (errno says why).
[[nodiscard]] std::optional<Pipe> open_pipe();

// SIGINT and SIGTERM, for as long as one lives, wake the runner through a pipe instead of
// ending it, so that it can stop its test process and finish the report. SIGCONT wakes it too:
// the runner has been stopped, and that time is no test's. The previous dispositions come back
// when it goes.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Readable once an interrupt has arrived; for poll.
    [[nodiscard]] int fd() const { return read_.get(); }
    [[nodiscard]] bool received() const;
    // Whether SIGCONT has arrived since the last call; empties the pipe either way.
    [[nodiscard]] bool take_continued();

private:
    Fd read_;
    Fd write_;
    bool installed_ = false;
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
    struct sigaction previous_cont_ {};
};

}  // namespace tarn::supervise
