#include "supervise/test_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "core/failure.hpp"

namespace tarn::supervise {
namespace {

// Sent to a test process when its runner's thread ends; it ends the process's whole group.
// A real-time signal that neither the C library nor a test has a use for.
int runner_gone_signal() { return SIGRTMAX; }

void on_runner_gone(int) {
    // kill is async-signal-safe; the group is this process and whatever its tests started.
    (void)::kill(0, SIGKILL);
}

void set_default(int signal) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
}

void set_ignored(int signal) {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ::sigemptyset(&ignored.sa_mask);
    ::sigaction(signal, &ignored, nullptr);
}

// In the new process, before anything of the runner's runs there.
void become_test_process(pid_t runner, std::span<const int> close_in_child) {
    (void)::setpgid(0, 0);
    // What its tests start stays its descendant even when a test's child leaves them behind,
    // so that the runner finds them all, whatever session or group they moved to.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction gone {};
    gone.sa_handler = &on_runner_gone;
    ::sigemptyset(&gone.sa_mask);
    ::sigaction(runner_gone_signal(), &gone, nullptr);
    (void)::prctl(PR_SET_PDEATHSIG, runner_gone_signal());
    // The runner may have gone before the signal was asked for.
    if (::getppid() != runner) ::_exit(failure_status);
    for (const int signal : {SIGINT, SIGTERM, SIGCONT, SIGTSTP, SIGTTOU}) set_default(signal);
    // A background process group may not use the terminal: a read fails instead of stopping.
    set_ignored(SIGTTIN);
    for (const int fd : close_in_child) (void)::close(fd);
    // Runs only the signal handlers the tests install; the runner's thread blocked nothing.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Kills every descendant of `pid`, including those in sessions or groups of their own, which a
// kill of its group misses. A descendant killed hands its own children to `pid` (a subreaper),
// where the next round finds them.
void kill_descendants(pid_t pid) {
    constexpr int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        std::vector<pid_t> found = children_of(pid);
        for (std::size_t next = 0; next < found.size(); ++next) {
            const std::vector<pid_t> below = children_of(found[next]);
            found.insert(found.end(), below.begin(), below.end());
        }
        bool alive = false;
        for (const pid_t descendant : found) alive = ::kill(descendant, SIGKILL) == 0 || alive;
        if (!alive) return;
    }
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

std::int64_t now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = ::opendir(tasks.c_str());
    if (directory == nullptr) return children;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream list(tasks + "/" + entry->d_name + "/children");
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    ::closedir(directory);
    return children;
}


AdoptedProcesses::AdoptedProcesses() {
    (void)::prctl(PR_GET_CHILD_SUBREAPER, &was_subreaper_);
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    before_ = children_of(::getpid());
}

AdoptedProcesses::~AdoptedProcesses() {
    // A killed orphan may take a moment to go; what is still there then is left to the system.
    const std::int64_t give_up = now_ms() + 200;
    for (end(); !adopted().empty() && now_ms() < give_up; end()) (void)::poll(nullptr, 0, 5);
    (void)::prctl(PR_SET_CHILD_SUBREAPER, was_subreaper_);
}

std::vector<pid_t> AdoptedProcesses::adopted() const {
    std::vector<pid_t> orphans;
    const pid_t own_group = ::getpgrp();
    for (const pid_t child : children_of(::getpid())) {
        if (std::find(before_.begin(), before_.end(), child) != before_.end()) continue;
        if (is_test_group(child) || ::getpgid(child) == own_group) continue;
        orphans.push_back(child);
    }
    return orphans;
}

void AdoptedProcesses::end() {
    for (const pid_t orphan : adopted()) {
        kill_descendants(orphan);
        (void)::kill(orphan, SIGKILL);
        (void)::waitpid(orphan, nullptr, WNOHANG);
    }
}

std::optional<TestProcess> TestProcess::start(const Body& body, bool acks,
                                              std::span<const int> close_in_child, int& error) {
    std::optional<Pipe> events = open_pipe();
    std::optional<Pipe> crashes = open_pipe();
    std::optional<Pipe> ack_pipe;
    if (acks) ack_pipe = open_pipe();
    if (!events || !crashes || (acks && !ack_pipe)) {
        error = errno;
        return std::nullopt;
    }
    const pid_t runner = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = errno;
        return std::nullopt;
    }
    if (pid == 0) {
        become_test_process(runner, close_in_child);
        events->read.close();
        crashes->read.close();
        if (ack_pipe) ack_pipe->write.close();
        body(events->write.get(), crashes->write.get(), ack_pipe ? ack_pipe->read.get() : -1);
        // Its end would hand what its tests left running to the system, out of the runner's
        // reach.
        kill_descendants(::getpid());
        ::_exit(0);
    }
    // Both sides set the group, so that it exists before either goes on.
    (void)::setpgid(pid, pid);
    add_test_group(pid);
    TestProcess process;
    process.pid_ = pid;
    process.events_ = std::move(events->read);
    process.crashes_ = std::move(crashes->read);
    if (ack_pipe) process.acks_ = std::move(ack_pipe->write);
    process.pidfd_ = Fd(open_pidfd(pid));
    // The runner reads what there is and never waits on a pipe.
    (void)::fcntl(process.events_.get(), F_SETFL, O_NONBLOCK);
    (void)::fcntl(process.crashes_.get(), F_SETFL, O_NONBLOCK);
    return process;
}

TestProcess::TestProcess(TestProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      events_(std::move(other.events_)),
      crashes_(std::move(other.crashes_)),
      acks_(std::move(other.acks_)),
      pidfd_(std::move(other.pidfd_)),
      collected_(std::exchange(other.collected_, true)) {}

TestProcess::~TestProcess() {
    if (pid_ > 0 && !collected_) (void)stop();
}

void TestProcess::held_descriptors(std::vector<int>& into) const {
    for (const int fd : {events_.get(), crashes_.get(), acks_.get(), pidfd_.get()}) {
        if (fd >= 0) into.push_back(fd);
    }
}

std::optional<int> TestProcess::check_end() {
    if (collected_) return std::nullopt;
    siginfo_t info{};
    // Looked at without collecting it, so that its group id stays its own until the group is
    // killed.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid_) {
        return std::nullopt;
    }
    if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
        int status = 0;
        (void)::waitpid(pid_, &status, WUNTRACED | WNOHANG);
        (void)::kill(-pid_, SIGCONT);
        return std::nullopt;
    }
    (void)::kill(-pid_, SIGKILL);
    return collect(kill_deadline_ms);
}

std::optional<int> TestProcess::stop(int deadline_ms) {
    if (collected_) return std::nullopt;
    end_group();
    return collect(deadline_ms);
}

void TestProcess::end_group() {
    if (collected_) return;
    kill_descendants(pid_);
    (void)::kill(-pid_, SIGKILL);
    (void)::kill(pid_, SIGKILL);
}

std::optional<int> TestProcess::collect(int deadline_ms) {
    // It has been killed: a stop of the runner need not stop it, and once collected its id may
    // be another's.
    remove_test_group(pid_);
    const std::int64_t give_up = now_ms() + deadline_ms;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_ || (got < 0 && errno == ECHILD)) {
            collected_ = true;
            return got == pid_ ? std::optional<int>(status) : std::nullopt;
        }
        const std::int64_t left = give_up - now_ms();
        if (left <= 0) return std::nullopt;
        const int wait_ms = static_cast<int>(std::min<std::int64_t>(left, 10));
        if (pidfd_.get() >= 0) {
            pollfd ended{pidfd_.get(), POLLIN, 0};
            (void)::poll(&ended, 1, static_cast<int>(left));
        } else {
            (void)::poll(nullptr, 0, wait_ms);
        }
    }
}

}  // namespace tarn::supervise
