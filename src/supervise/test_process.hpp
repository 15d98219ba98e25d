// A test process's life, from the runner's side: how it starts, what it inherits, how the runner
// learns that it has ended, and how it and everything it started are ended.
//
// - It starts as a fork of the runner's process (the same test table at the same addresses),
//   taken on the runner's thread. It leads a process group of its own, so that whatever a test
//   forks can be ended with it, and so that the terminal's job-control signals, which go to the
//   runner's group, reach only the runner: it decides for its tests.
// - It inherits the runner's descriptors except the runner's own ends of other test processes'
//   pipes, which it closes; its pipes to the runner are closed on exec. Signal dispositions go back
//   to the defaults for the signals the runner catches (SIGINT, SIGTERM, SIGCONT, SIGTSTP,
//   SIGTTOU); reading from the terminal, which a background process group may not, fails instead
//   of stopping the process.
// - A job-control stop of the runner (Ctrl-Z) stops it too, and the runner's continuation
//   continues it; the time stopped counts against no test's time limit.
// - It ends with the runner: a parent-death signal ends its whole process group, and a test
//   process whose runner is already gone when it starts ends at once.
// - The runner learns of its end from a process descriptor, never from its pipes, which a test's
//   own child may hold open. Every wait has a deadline; a stop that the runner did not ask for
//   (a test's raise(SIGSTOP)) is continued, so that no test process stays stopped while its
//   runner runs.
// - When it ends, or once it has sent everything, its process group is killed: a test's children
//   end with it. It is a subreaper, so that what its tests started stays its descendant; while it
//   lives, the runner kills every descendant first, those that left its group or session too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "supervise/descriptors.hpp"

namespace tarn::supervise {

// The children of `pid`, from each of its threads' lists; none where the system keeps no lists.
std::vector<pid_t> children_of(pid_t pid);

// What the test processes of a run leave behind when they end without ending it themselves (a
// crash, _exit, a kill from outside): a process a test moved to a session or group of its own
// escapes its test process's group and would go on under the system's first process. While a
// run is watched, the runner is the subreaper that such orphans come to, and ends them.
class AdoptedProcesses {
public:
    AdoptedProcesses();
    // Ends what is left, and stops adopting as the runner did before.
    ~AdoptedProcesses();
    AdoptedProcesses(const AdoptedProcesses&) = delete;
    AdoptedProcesses& operator=(const AdoptedProcesses&) = delete;

    // Kills (with their descendants) and collects the orphans that came to the runner: its
    // children that are no test process, are outside the runner's own process group, and were
    // not its children before the run (a host program's own).
    void end();

private:
    std::vector<pid_t> adopted() const;

    int was_subreaper_ = 0;
    std::vector<pid_t> before_;
};

class TestProcess {
public:
    // What runs in the new process with the write ends of its pipes; it never returns.
    using Body = std::function<void(int events_fd, int crash_fd, int ack_fd)>;

    // Forks a test process that runs `body`. `acks` adds the pipe on which the runner
    // acknowledges each start; `close_in_child` are descriptors of the runner that the new
    // process must not hold (other test processes' pipe ends). None when the system refuses;
    // `error` then holds the reason.
    [[nodiscard]] static std::optional<TestProcess> start(const Body& body, bool acks,
                                                         std::span<const int> close_in_child,
                                                         int& error);

    TestProcess(TestProcess&& other) noexcept;
    TestProcess& operator=(TestProcess&&) = delete;
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;
    // A process still running is killed, with its group, and collected.
    ~TestProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] int events_fd() const { return events_.get(); }
    [[nodiscard]] int crash_fd() const { return crashes_.get(); }
    [[nodiscard]] int ack_fd() const { return acks_.get(); }
    // Readable once the process has ended; -1 where the system has no process descriptors
    // (the runner then looks at least every poll_interval_ms).
    [[nodiscard]] int end_fd() const { return pidfd_.get(); }
    // The descriptors the runner holds for this process.
    void held_descriptors(std::vector<int>& into) const;

    // Never waits: the wait status once the process has ended (its group is killed first, so
    // nothing it started lives on). Continues the process when something stopped it.
    [[nodiscard]] std::optional<int> check_end();
    // Kills the process and its group and collects it, waiting `deadline_ms` at most; its wait
    // status, or none when it has not gone by then.
    std::optional<int> stop(int deadline_ms = kill_deadline_ms);
    // Kills what the process started and the process itself, once it has sent everything;
    // collected when it goes.
    void end_group();
    [[nodiscard]] bool collected() const { return collected_; }

    // How often the runner looks at a test process without a process descriptor.
    static constexpr int poll_interval_ms = 100;
    // How long a killed process may take to go.
    static constexpr int kill_deadline_ms = 5000;

private:
    TestProcess() = default;
    std::optional<int> collect(int deadline_ms);

    pid_t pid_ = -1;
    Fd events_;
    Fd crashes_;
    Fd acks_;
    Fd pidfd_;
    bool collected_ = false;
};

}  // namespace tarn::supervise
