#include "supervise/descriptors.hpp"
#include "supervise/supervise.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace tarn::supervise {
namespace {

// The signal handler's view of the one watch there is at a time.
// Atomics, not volatile flags: in the runner's own process the handler runs on whichever thread
// the signal reaches, a test's among them.
std::atomic<int> interrupt_write_fd{-1};
std::atomic<bool> interrupt_received{false};
std::atomic<bool> continued{false};
// Handlers between taking the pipe's descriptor and writing to it: a watch that goes waits for
// them before it closes the pipe, which another thread's handler may still be writing to.
std::atomic<int> handlers_writing{0};

constexpr std::array<int, 3> job_stop_signals = {SIGTSTP, SIGTTIN, SIGTTOU};
// The process that installed the job-control handler; a process forked from it inherits the
// handler for a moment, and must not stop the runner's test processes.
pid_t watching_pid = 0;
// The test processes' groups, 0 for a free slot.
constinit std::array<std::atomic<pid_t>, 1024> test_groups{};
// How long the runner has been stopped by job control, over the life of the process.
std::atomic<std::int64_t> stopped_total_ns{0};

// safe: lock-free atomic loads and kill.
void signal_test_groups(int signal) {
    for (const std::atomic<pid_t>& group : test_groups) {
        const pid_t id = group.load();
        if (id > 0) (void)::kill(-id, signal);
    }
}

// Stops the test processes, then the runner by the signal's own default action, so that the
// shell sees the stop it caused; once continued, continues them and notes the time stopped.
// safe: sigaction, pthread_sigmask, raise, kill and clock_gettime are async-signal-safe.
void on_job_stop(int signal) {
    const int saved = errno;
    const bool runner = ::getpid() == watching_pid;
    const std::int64_t from = monotonic_now_ns();
    if (runner) signal_test_groups(SIGSTOP);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    struct sigaction ours {};
    ::sigaction(signal, &plain, &ours);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(signal);  // the process stops here until it is continued
    if (runner) {
        ::sigaction(signal, &ours, nullptr);
        signal_test_groups(SIGCONT);
        stopped_total_ns.fetch_add(monotonic_now_ns() - from);
    }
    errno = saved;
}

void on_interrupt(int signal) {
    const int saved = errno;
    if (signal == SIGCONT) {
        continued.store(true);
    } else {
        interrupt_received.store(true);
    }
    handlers_writing.fetch_add(1);
    const char byte = 1;
    (void)!::write(interrupt_write_fd.load(), &byte, 1);
    handlers_writing.fetch_sub(1);
    errno = saved;
}

}  // namespace

std::optional<Pipe> open_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

InterruptWatch::InterruptWatch() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_ = Fd(ends[0]);
    write_ = Fd(ends[1]);
    interrupt_write_fd.store(write_.get());
    interrupt_received.store(false);
    continued.store(false);
    struct sigaction action {};
    action.sa_handler = &on_interrupt;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_int_);
    ::sigaction(SIGTERM, &action, &previous_term_);
    ::sigaction(SIGCONT, &action, &previous_cont_);
    watching_pid = ::getpid();
    stopped_seen_ns_ = stopped_total_ns.load();
    struct sigaction stop {};
    stop.sa_handler = &on_job_stop;
    stop.sa_flags = SA_RESTART;
    ::sigemptyset(&stop.sa_mask);
    for (std::size_t i = 0; i < job_stop_signals.size(); ++i) {
        ::sigaction(job_stop_signals[i], nullptr, &previous_stops_[i]);
        const bool ignored = (previous_stops_[i].sa_flags & SA_SIGINFO) == 0 &&
                             previous_stops_[i].sa_handler == SIG_IGN;
        if (!ignored) ::sigaction(job_stop_signals[i], &stop, nullptr);
    }
    installed_ = true;
}

InterruptWatch::~InterruptWatch() {
    if (!installed_) return;
    ::sigaction(SIGINT, &previous_int_, nullptr);
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    ::sigaction(SIGCONT, &previous_cont_, nullptr);
    for (std::size_t i = 0; i < job_stop_signals.size(); ++i) {
        ::sigaction(job_stop_signals[i], &previous_stops_[i], nullptr);
    }
    interrupt_write_fd.store(-1);
    while (handlers_writing.load() != 0) ::sched_yield();
}

bool InterruptWatch::received() const { return interrupt_received.load(); }

std::int64_t InterruptWatch::take_stopped_ns(std::int64_t waited_ns) {
    // The pipe is emptied whatever woke it: a test process may have written to it too, in the
    // moment after its fork before it dropped the runner's handlers.
    char bytes[64];
    while (read_.get() >= 0 && ::read(read_.get(), bytes, sizeof bytes) > 0) {
    }
    const bool woken = continued.exchange(false);
    const std::int64_t total = stopped_total_ns.load();
    const std::int64_t measured = total - stopped_seen_ns_;
    stopped_seen_ns_ = total;
    if (measured > 0) return measured;
    return woken ? waited_ns : 0;
}

void add_test_group(pid_t group) {
    for (std::atomic<pid_t>& slot : test_groups) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, group)) return;
    }
}

bool is_test_group(pid_t group) {
    for (const std::atomic<pid_t>& slot : test_groups) {
        if (slot.load() == group) return true;
    }
    return false;
}

void remove_test_group(pid_t group) {
    for (std::atomic<pid_t>& slot : test_groups) {
        pid_t held = group;
        if (slot.compare_exchange_strong(held, 0)) return;
    }
}

}  // namespace tarn::supervise
