// What the supervisor holds of the operating system: owned descriptors, pipes, and the
// interrupt signals for the length of a supervised run.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "os/fd.hpp"

namespace tarn::supervise {

struct Pipe {
    Fd read;
    Fd write;
};

// A pipe whose ends are closed on exec; none when the system refuses one (errno says why).
[[nodiscard]] std::optional<Pipe> open_pipe();

// SIGINT and SIGTERM, for as long as one lives, wake the runner through a pipe instead of
// ending it, so that it can stop its test process and finish the report. SIGCONT wakes it too:
// the runner has been stopped, and that time is no test's.
//
// Job control: test processes lead groups of their own, so the terminal's stops (Ctrl-Z's
// SIGTSTP, SIGTTIN and SIGTTOU) reach only the runner. While a watch lives, such a stop first
// stops every test process's group, then stops the runner as the signal's default action would;
// when the runner is continued, it continues them, and the time stopped is kept so that no
// test's time limit counts it. A disposition that was SIG_IGN stays so. The previous
// dispositions come back when it goes.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Readable once an interrupt has arrived; for poll.
    [[nodiscard]] int fd() const { return read_.get(); }
    [[nodiscard]] bool received() const;
    // The time the runner has spent stopped since the last call, taking `waited_ns`, the length
    // of the wait just ended, for a stop it could not see (SIGSTOP) when a SIGCONT woke it.
    // Empties the pipe either way.
    [[nodiscard]] std::int64_t take_stopped_ns(std::int64_t waited_ns);

private:
    Fd read_;
    Fd write_;
    bool installed_ = false;
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
    struct sigaction previous_cont_ {};
    struct sigaction previous_stops_[3] {};
    std::int64_t stopped_seen_ns_ = 0;
};

// The process groups that a job-control stop of the runner stops with it: every test process's
// group, from its start until it is collected. A group beyond the first thousand or so at once is
// not stopped.
void add_test_group(pid_t group);
void remove_test_group(pid_t group);
// Whether `group` is a test process's group the runner has not collected yet.
bool is_test_group(pid_t group);

}  // namespace tarn::supervise
