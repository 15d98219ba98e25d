// The runner's side of a supervised run: starts test processes, turns their frames into run
// events, and decides, when one ends early, which test ended it and which run again.
#include "supervise/supervise.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "core/failure.hpp"
#include "core/sink.hpp"
#include "supervise/descriptors.hpp"
#include "supervise/event_codec.hpp"
#include "trace/trace.hpp"

namespace tarn::supervise {
namespace {

std::atomic<int> forced_fork_error{0};

// What one read from a test process's pipes takes at most.
constexpr std::size_t read_chunk_bytes = 64 * 1024;

// Collects an ended (or ending) process; its wait status.
int wait_for_process(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// ---- messages -----------------------------------------------------------------------------

std::string signal_message(int signal) {
    return "test process killed by signal " + std::to_string(signal) + " (" +
           describe_signal(signal) + ") while this test ran";
}

// What the end of a test process says when no record names its culprit.
std::string wait_status_message(int status) {
    if (WIFSIGNALED(status)) return signal_message(WTERMSIG(status));
    return "test process exited with status " + std::to_string(WEXITSTATUS(status)) +
           " while this test ran";
}

// ---- one test process ---------------------------------------------------------------------

struct ChildProcess {
    pid_t pid = -1;
    Fd events;
    Fd crashes;
    Fd acks;  // open when tests write straight to the shared output
};

// What one test process did before it ended.
struct ChildEnd {
    bool done = false;
    bool stopped = false;      // fail-fast
    bool interrupted = false;  // SIGINT or SIGTERM to the runner
    bool malformed = false;
    bool progressed = false;   // at least one result arrived
    bool runner_failed = false;  // its report is on standard error
    std::vector<std::uint32_t> timed_out;
    int wait_status = 0;
    std::optional<CrashFrame> crash;
    std::optional<ExitFrame> exit;
};

TestOutcome outcome_of(const ResultFrame& frame) {
    TestOutcome outcome;
    outcome.kind = static_cast<TestOutcome::Kind>(frame.outcome_kind);
    outcome.message = frame.message;
    outcome.bench = BenchSummary{frame.bench_median_ns, frame.bench_deviation_ns};
    return outcome;
}

class Supervisor {
public:
    Supervisor(const SupervisedRun& run, RunEvents& events)
        : run_(run),
          events_(events),
          slots_(run.names.size()),
          finished_(run.names.size(), false),
          announced_(run.names.size(), false),
          warned_(run.names.size(), false) {}

    IoResult<SuperviseOutcome> run() {
        IoResult<SuperviseOutcome> outcome = run_children();
        if (outcome.ok()) outcome.value().finishing = std::move(finishing_);
        return outcome;
    }

private:
    IoResult<SuperviseOutcome> run_children() {
        if (!slots_.ok()) return fork_failed(errno);
        for (;;) {
            std::vector<std::uint32_t> plan;
            std::uint64_t concurrency = run_.concurrency;
            if (!suspects_.empty()) {
                // A suspect runs alone, so that a repeated end names it.
                plan.push_back(suspects_.front());
                suspects_.pop_front();
                concurrency = 1;
            } else {
                for (std::uint32_t p = 0; p < finished_.size(); ++p) {
                    if (!finished_[p]) plan.push_back(p);
                }
            }
            if (plan.empty()) return SuperviseOutcome{};
            for (const std::uint32_t p : plan) slots_.reset(p);

            int error = 0;
            std::optional<ChildProcess> child = start_child(plan, concurrency, error);
            if (!child) return fork_failed(error);
            auto watched = watch(*child);
            if (!watched.ok()) {
                stop(*child);
                return watched.error();
            }
            ChildEnd& end = watched.value();
            if (end.interrupted) {
                SuperviseOutcome outcome{SuperviseOutcome::Kind::interrupted, {}, 0, {}};
                for (const std::uint32_t p : plan) {
                    if (!finished_[p] && slots_.running(p)) outcome.positions.push_back(p);
                }
                return outcome;
            }
            if (end.stopped) return SuperviseOutcome{SuperviseOutcome::Kind::stopped, {}, 0, {}};
            auto judged = judge(plan, end);
            if (!judged.ok()) return judged.error();
            if (judged.value()) return SuperviseOutcome{SuperviseOutcome::Kind::stopped, {}, 0, {}};
        }
    }

    SuperviseOutcome fork_failed(int error) {
        SuperviseOutcome outcome{SuperviseOutcome::Kind::fork_failed, {}, error, {}};
        for (std::uint32_t p = 0; p < finished_.size(); ++p) {
            if (!finished_[p]) outcome.positions.push_back(p);
        }
        return outcome;
    }

    std::optional<ChildProcess> start_child(const std::vector<std::uint32_t>& plan,
                                            std::uint64_t concurrency, int& error) {
        std::optional<Pipe> events = open_pipe();
        std::optional<Pipe> crashes = open_pipe();
        std::optional<Pipe> acks;
        if (run_.no_capture) acks = open_pipe();
        if (!events || !crashes || (run_.no_capture && !acks)) {
            error = errno;
            return std::nullopt;
        }
        // The child inherits what the runner has written so far; it must not write it again.
        std::fflush(nullptr);
        // A fresh test process writes the backtrace note only if no earlier one has.
        if (note_shown_) mark_backtrace_note_written();
        pid_t pid = -1;
        if (const int forced = forced_fork_error.load(); forced != 0) {
            errno = forced;
        } else {
            pid = ::fork();
        }
        if (pid < 0) {
            error = errno;
            return std::nullopt;
        }
        if (pid == 0) {
            struct sigaction plain {};
            plain.sa_handler = SIG_DFL;
            ::sigemptyset(&plain.sa_mask);
            ::sigaction(SIGINT, &plain, nullptr);
            ::sigaction(SIGTERM, &plain, nullptr);
            events->read.close();
            crashes->read.close();
            if (acks) acks->write.close();
            install_crash_reporting(crashes->write.get());
            EventSender sender(events->write.get(), acks ? acks->read.get() : -1, slots_);
            run_.body(plan, concurrency, sender);
            sender.done();
            std::fflush(nullptr);
            ::_exit(0);
        }
        last_pid_ = pid;
        ChildProcess child;
        child.pid = pid;
        child.events = std::move(events->read);
        child.crashes = std::move(crashes->read);
        if (acks) child.acks = std::move(acks->write);
        (void)::fcntl(child.crashes.get(), F_SETFL, O_NONBLOCK);
        return child;
    }

    // Kills a test process that is no longer wanted and collects it.
    static int stop(ChildProcess& child) {
        ::kill(child.pid, SIGKILL);
        return reap(child);
    }

    static int reap(ChildProcess& child) { return wait_for_process(child.pid); }

    void read_records(ChildProcess& child, ChildEnd& end) {
        char chunk[read_chunk_bytes];
        for (;;) {
            const ssize_t got = ::read(child.crashes.get(), chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            records_.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
        }
        for (;;) {
            DecodeStep step = records_.next();
            auto* frame = std::get_if<Frame>(&step);
            if (frame == nullptr) break;
            if (auto* crash = std::get_if<CrashFrame>(frame); crash && !end.crash && !end.exit) {
                end.crash = std::move(*crash);
            } else if (auto* exit = std::get_if<ExitFrame>(frame); exit && !end.crash && !end.exit) {
                end.exit = std::move(*exit);
            } else if (std::holds_alternative<RunnerFailureFrame>(*frame)) {
                end.runner_failed = true;
            }
        }
    }

    // Reads the test process's frames until it ends, is stopped, or the run is interrupted.
    IoResult<ChildEnd> watch(ChildProcess& child) {
        ChildEnd end;
        FrameDecoder decoder;
        records_ = FrameDecoder();
        deadlines_.clear();
        char chunk[read_chunk_bytes];
        bool records_open = true;
        bool killed = false;
        while (true) {
            pollfd fds[3] = {{child.events.get(), POLLIN, 0},
                             {records_open ? child.crashes.get() : -1, POLLIN, 0},
                             {interrupts_.fd(), POLLIN, 0}};
            int timeout = -1;
            if (!deadlines_.empty()) {
                const std::int64_t left = earliest_deadline() - monotonic_now_ns();
                timeout = left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left / 1'000'000 + 1, 60'000));
            }
            const int ready = ::poll(fds, 3, timeout);
            if (ready < 0 && errno != EINTR) break;
            if (interrupts_.received()) {
                // What the test process sent before the interrupt still counts as finished.
                auto drained = drain(child, decoder, end);
                if (!drained.ok()) {
                    (void)stop(child);
                    return drained.error();
                }
                end.interrupted = true;
                killed = true;
                break;
            }
            if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t got = ::read(child.crashes.get(), chunk, sizeof chunk);
                if (got > 0) {
                    records_.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
                } else if (got == 0) {
                    records_open = false;
                }
            }
            if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t got = ::read(child.events.get(), chunk, sizeof chunk);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;  // the test process has ended
                decoder.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
                bool stop_now = false;
                while (!stop_now) {
                    DecodeStep step = decoder.next();
                    if (std::holds_alternative<NeedMore>(step)) break;
                    if (std::holds_alternative<Malformed>(step)) {
                        end.malformed = true;
                        stop_now = true;
                        break;
                    }
                    auto handled = on_frame(std::get<Frame>(std::move(step)), child, end);
                    if (!handled.ok()) {
                        (void)stop(child);
                        return handled.error();
                    }
                    stop_now = end.stopped;
                }
                if (stop_now) {
                    killed = true;
                    break;
                }
                if (end.done) {
                    // Nothing follows but the test process's own end, which the report need not
                    // wait for: it is collected if it has ended, and otherwise once the report
                    // is written.
                    end.wait_status = 0;
                    int status = 0;
                    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
                        end.wait_status = status;
                    } else {
                        finishing_.add(child.pid);
                    }
                    return end;
                }
            }
            if (!deadlines_.empty() && earliest_deadline() <= monotonic_now_ns()) {
                collect_timed_out(end);
                if (!end.timed_out.empty()) {
                    killed = true;
                    break;
                }
            }
        }
        end.wait_status = killed ? stop(child) : reap(child);
        read_records(child, end);
        return end;
    }

    // Reads and handles the frames the test process still holds or has sent: it sends what it
    // holds within the batching delay once its tests keep it waiting, so this waits until it
    // says it has sent everything (or has ended), for a second at most.
    IoStatus drain(ChildProcess& child, FrameDecoder& decoder, ChildEnd& end) {
        (void)::fcntl(child.events.get(), F_SETFL, O_NONBLOCK);
        const std::int64_t give_up = monotonic_now_ns() + 1'000'000'000;
        char chunk[read_chunk_bytes];
        bool open = true;
        while (open) {
            const bool sent = slots_.all_sent();
            for (;;) {
                const ssize_t got = ::read(child.events.get(), chunk, sizeof chunk);
                if (got < 0 && errno == EINTR) continue;
                if (got == 0) open = false;
                if (got <= 0) break;
                decoder.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
            }
            for (;;) {
                DecodeStep step = decoder.next();
                if (!std::holds_alternative<Frame>(step)) break;
                TARN_TRY(on_frame(std::get<Frame>(std::move(step)), child, end));
            }
            if (sent || end.stopped || monotonic_now_ns() >= give_up) break;
            pollfd events{child.events.get(), POLLIN, 0};
            (void)::poll(&events, 1, 1);
        }
        return {};
    }

    std::int64_t earliest_deadline() const {
        std::int64_t earliest = deadlines_.begin()->second;
        for (const auto& [position, deadline] : deadlines_) earliest = std::min(earliest, deadline);
        return earliest;
    }

    void collect_timed_out(ChildEnd& end) {
        const std::int64_t now = monotonic_now_ns();
        for (auto it = deadlines_.begin(); it != deadlines_.end();) {
            if (it->second > now) {
                ++it;
            } else if (slots_.running(it->first)) {
                end.timed_out.push_back(it->first);
                ++it;
            } else {
                // Finished in its process; its result is on the way.
                it = deadlines_.erase(it);
            }
        }
    }

    IoStatus on_frame(Frame frame, ChildProcess& child, ChildEnd& end) {
        if (auto* started = std::get_if<StartedFrame>(&frame)) {
            const std::uint32_t p = started->position;
            if (p >= finished_.size()) {
                end.malformed = true;
                return {};
            }
            if (run_.time_limit_s) {
                deadlines_[p] = slots_.started_ns(p) +
                                static_cast<std::int64_t>(*run_.time_limit_s) * 1'000'000'000;
            }
            if (!announced_[p]) {
                announced_[p] = true;
                TARN_TRY(events_.test_start(p));
            }
            if (child.acks.get() >= 0) {
                const char byte = 1;
                (void)!::write(child.acks.get(), &byte, 1);
            }
            return {};
        }
        if (auto* warning = std::get_if<WarningFrame>(&frame)) {
            const std::uint32_t p = warning->position;
            if (p >= finished_.size() || warned_[p]) return {};
            warned_[p] = true;
            return events_.timeout(p);
        }
        if (auto* result = std::get_if<ResultFrame>(&frame)) {
            const std::uint32_t p = result->position;
            if (p >= finished_.size() || finished_[p]) {
                end.malformed = true;
                return {};
            }
            finished_[p] = true;
            deadlines_.erase(p);
            end.progressed = true;
            note_shown_ = note_shown_ || result->backtrace_note_shown;
            FinishedTest finished;
            finished.outcome = outcome_of(*result);
            if (result->execution_ns) finished.execution_time = Duration(*result->execution_ns);
            finished.captured_output = std::move(result->captured_output);
            const bool failing = finished.outcome.is_failure();
            TARN_TRY(events_.result(p, std::move(finished)));
            if (failing && run_.fail_fast) end.stopped = true;
            return {};
        }
        if (auto* leftover = std::get_if<LeftoverFrame>(&frame)) {
            // Into this process's buffer, which goes out when it would have without a child.
            (void)std::fwrite(leftover->bytes.data(), 1, leftover->bytes.size(), stdout);
            return {};
        }
        if (std::holds_alternative<DoneFrame>(frame)) end.done = true;
        return {};
    }

    // After a test process ended: reports its culprit, or picks the suspects to run alone.
    // True when fail-fast stops the run.
    IoResult<bool> judge(const std::vector<std::uint32_t>& plan, const ChildEnd& end) {
        if (!end.timed_out.empty()) {
            bool stop_run = false;
            const std::string message = "test exceeded the time limit of " +
                                        std::to_string(*run_.time_limit_s) + "s and was stopped";
            for (const std::uint32_t p : end.timed_out) {
                auto stopped = report_culprit(p, message, std::nullopt, {}, false);
                if (!stopped.ok()) return stopped.error();
                stop_run = stop_run || stopped.value();
            }
            return stop_run;
        }
        // The test process has written the failure report; the run ends as it would in one
        // process, with nothing more on standard output.
        if (end.runner_failed) end_process(failure_status);
        const bool clean = end.done && !end.malformed && WIFEXITED(end.wait_status) &&
                           WEXITSTATUS(end.wait_status) == 0;
        if (clean) {
            if (!end.progressed && std::any_of(plan.begin(), plan.end(),
                                               [&](std::uint32_t p) { return !finished_[p]; })) {
                runner_failure("a test process finished without running its tests");
            }
            return false;
        }
        if (end.crash && end.crash->position < finished_.size() && !finished_[end.crash->position]) {
            const CrashFrame& crash = *end.crash;
            std::string message = signal_message(crash.signal);
            if (crash.stack_overflow) {
                message = "thread '" + thread_name(crash.position, crash.on_test_thread, crash.tid) +
                          "' has overflowed its stack";
            }
            return report_culprit(crash.position, message, crash, crash.captured_output, true);
        }
        if (end.exit && end.exit->position < finished_.size() && !finished_[end.exit->position]) {
            const ExitFrame& exit = *end.exit;
            const int status = exit.status.value_or(
                WIFEXITED(end.wait_status) ? WEXITSTATUS(end.wait_status) : 0);
            const char* function = exit.call == ExitCall::exit ? "exit" : "quick_exit";
            return report_culprit(exit.position,
                                  "test called " + std::string(function) + "(" +
                                      std::to_string(status) + ") while tests were running",
                                  std::nullopt, exit.captured_output, true);
        }
        std::vector<std::uint32_t> running;
        for (const std::uint32_t p : plan) {
            if (!finished_[p] && slots_.running(p)) running.push_back(p);
        }
        if (running.size() == 1) {
            // A malformed stream made this process stop the test process: its signal says
            // nothing of what the test did.
            const std::string message =
                end.malformed ? "test process sent a malformed event record while this test ran"
                              : wait_status_message(end.wait_status);
            return report_culprit(running.front(), message, std::nullopt, {}, true);
        }
        if (running.empty() && !end.progressed) {
            runner_failure("test process ended before running a test: " +
                           wait_status_message(end.wait_status));
        }
        suspects_.insert(suspects_.end(), running.begin(), running.end());
        return false;
    }

    std::string thread_name(std::uint32_t position, bool on_test_thread, std::int64_t tid) const {
        if (on_test_thread) return run_.names[position];
        return tid == last_pid_ ? "main" : "<unnamed>";
    }

    IoResult<bool> report_culprit(std::uint32_t p, const std::string& message,
                                  const std::optional<CrashFrame>& crash, std::string captured,
                                  bool expectation_applies) {
        finished_[p] = true;
        // Its start may still have been held back in the test process when the process ended.
        if (!announced_[p]) {
            announced_[p] = true;
            TARN_TRY(events_.test_start(p));
        }
        std::optional<Duration> execution_time;
        if (run_.timed) execution_time = Duration(monotonic_now_ns() - slots_.started_ns(p));
        const std::string thread =
            crash ? thread_name(p, crash->on_test_thread, crash->tid) : run_.names[p];
        const std::int64_t tid = crash ? crash->tid : last_pid_;
        std::string report = failure_report_text(thread, tid, run_.sites[p], message);
        if (backtrace_requested()) {
            if (crash && !crash->frames.empty()) {
                // The addresses are the test process's; it is a fork of this one, so the same
                // code lies at the same addresses here.
                std::vector<void*> frames;
                for (const std::uint64_t address : crash->frames) {
                    frames.push_back(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)));
                }
                // The innermost is where the signal struck, not a return address.
                report += trace::format_stack_trace(frames, trace::Innermost::faulting_instruction);
            }
        } else if (!note_shown_) {
            report += "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n";
            note_shown_ = true;
        }
        std::string output;
        if (run_.no_capture) {
            FdSink err(STDERR_FILENO);
            (void)err.write(captured + report);
        } else {
            output = std::move(captured) + report;
        }
        return events_.crashed(p, message, std::move(output), execution_time, expectation_applies);
    }

    const SupervisedRun& run_;
    RunEvents& events_;
    SlotTable slots_;
    InterruptWatch interrupts_;
    std::vector<bool> finished_;
    std::vector<bool> announced_;
    std::vector<bool> warned_;
    std::deque<std::uint32_t> suspects_;
    std::map<std::uint32_t, std::int64_t> deadlines_;  // position -> monotonic ns
    FrameDecoder records_;
    bool note_shown_ = false;
    std::int64_t last_pid_ = 0;
    FinishingProcesses finishing_;
};

}  // namespace

std::string describe_signal(int signal) {
    struct Known {
        int signal;
        const char* text;
    };
    static constexpr Known known[] = {
        {SIGSEGV, "SIGSEGV: invalid memory reference"},
        {SIGBUS, "SIGBUS: access to undefined memory"},
        {SIGFPE, "SIGFPE: erroneous arithmetic operation"},
        {SIGILL, "SIGILL: illegal instruction"},
        {SIGABRT, "SIGABRT: process abort signal"},
        {SIGTRAP, "SIGTRAP: trace/breakpoint trap"},
        {SIGSYS, "SIGSYS: bad system call"},
        {SIGKILL, "SIGKILL: killed"},
        {SIGTERM, "SIGTERM: termination signal"},
        {SIGINT, "SIGINT: interrupt"},
        {SIGQUIT, "SIGQUIT: quit"},
        {SIGPIPE, "SIGPIPE: write on a pipe with no reader"},
        {SIGALRM, "SIGALRM: alarm clock"},
        {SIGHUP, "SIGHUP: hangup"},
        {SIGUSR1, "SIGUSR1: user-defined signal 1"},
        {SIGUSR2, "SIGUSR2: user-defined signal 2"},
        {SIGXCPU, "SIGXCPU: CPU time limit exceeded"},
        {SIGXFSZ, "SIGXFSZ: file size limit exceeded"},
    };
    for (const Known& entry : known) {
        if (entry.signal == signal) return entry.text;
    }
    return "signal " + std::to_string(signal);
}

void FinishingProcesses::wait_all() noexcept {
    for (const pid_t pid : pids_) (void)wait_for_process(pid);
    pids_.clear();
}

IoResult<SuperviseOutcome> supervise(const SupervisedRun& run, RunEvents& events) {
    Supervisor supervisor(run, events);
    return supervisor.run();
}

namespace seams {
void fail_fork_with(int error) { forced_fork_error.store(error); }
}  // namespace seams

}  // namespace tarn::supervise
