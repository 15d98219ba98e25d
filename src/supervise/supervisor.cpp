// The runner's side of a supervised run: starts test processes, turns their frames into run
// events, and decides, when one ends early, which test ended it and which run again.
#include "supervise/supervise.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <utility>

#include "core/failure.hpp"
#include "core/sink.hpp"
#include "supervise/descriptors.hpp"
#include "supervise/event_codec.hpp"
#include "supervise/judge.hpp"
#include "supervise/readiness.hpp"
#include "supervise/test_process.hpp"
#include "trace/trace.hpp"

namespace tarn::supervise {
namespace {

std::atomic<int> forced_fork_error{0};

// What one read from a test process's pipes takes at most.
constexpr std::size_t read_chunk_bytes = 64 * 1024;
// The longest the runner sleeps without looking at its test processes: a stop of a test process
// shows only this way.
constexpr int look_interval_ms = 100;
// How long the threads of tests stopped at their time limit have to say where they stand: one
// that has the signal blocked, or whose stack cannot be walked, never answers.
constexpr std::int64_t trace_answer_ns = 300'000'000;
// How long a test process may live on after its crash or exit record: the handler that ran
// before tarn's (a sanitizer's report) runs after the record, and must not hold the run.
constexpr std::int64_t after_record_grace_ns = 5'000'000'000;

// What the runner knows of one test of the work list.
struct TestState {
    bool finished = false;   // its result has been reported, or it ended its process
    bool announced = false;  // its start has been reported
    bool warned = false;     // its slowness warning has been reported
    bool late = false;       // its result came after its slowness warning was due
    std::uint64_t retries_left = 0;  // reruns left after it ended its process
    std::optional<FinishedTest> early;  // its result, while its start has not arrived
    std::vector<FailedAttempt> crashed_attempts;  // the attempts that ended their processes
};

// One test process, and what it has sent so far.
struct Watched {
    explicit Watched(TestProcess started) : process(std::move(started)) {}
    TestProcess process;
    std::vector<Position> plan;
    std::uint64_t concurrency = 1;  // of its schedule: above one, it warns of slow tests
    FrameDecoder events;
    FrameDecoder records;
    ProcessEnd end;
    bool events_open = true;
    bool records_open = true;
    std::optional<std::int64_t> events_closed_ns;
    std::optional<std::int64_t> record_ns;  // when its crash or exit record arrived
    std::map<Position, std::int64_t> deadlines;  // active-clock ns
    std::optional<std::size_t> suspicion;             // the unexplained end it runs a suspect of
    std::map<Position, StackTraceFrame> traces;  // where tests stopped at their limit stood
};

// An end of a test process that named no culprit, while its suspects run again alone.
struct Unexplained {
    std::string message;
    std::vector<Position> suspects;
    bool settled = false;
};

TestOutcome outcome_of(const ResultFrame& frame) {
    TestOutcome outcome;
    outcome.kind = static_cast<TestOutcome::Kind>(frame.outcome_kind);
    outcome.message = frame.message;
    outcome.earlier_failures = frame.earlier_failures;
    outcome.bench = BenchSummary{frame.bench_median_ns, frame.bench_deviation_ns};
    return outcome;
}

// Feeds one chunk of what `fd` holds to `decoder`. False when nothing was there (or the pipe
// has closed: `open` then turns false).
bool read_chunk(int fd, FrameDecoder& decoder, bool& open) {
    char chunk[read_chunk_bytes];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) open = false;
        if (got <= 0) return false;
        decoder.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
        return true;
    }
}

// Whatever has happened to the process, it must not run on.
bool must_stop(const ProcessEnd& end) {
    return end.malformed || end.channel_cut || !end.timed_out.empty();
}

class Supervisor {
public:
    Supervisor(const SupervisedRun& run, RunEvents& events)
        : run_(run), events_(events), slots_(run.names.size()), tests_(run.names.size()) {
        const std::size_t given = std::min(run.crash_retries.size(), tests_.size());
        for (std::size_t p = 0; p < given; ++p) tests_[p].retries_left = run.crash_retries[p];
    }

    IoResult<SuperviseOutcome> run() {
        IoResult<SuperviseOutcome> outcome = run_processes();
        processes_.clear();  // what is still running is killed and collected
        if (outcome.ok()) outcome.value().finishing = std::move(finishing_);
        return outcome;
    }

private:
    using Kind = SuperviseOutcome::Kind;

    // The watch loop: start what may run, sleep until there is news, and look at every test
    // process, until nothing is left to run or the run must end.
    IoResult<SuperviseOutcome> run_processes() {
        if (!slots_.ok()) return fork_failed(errno);
        for (;;) {
            int error = 0;
            if (!start_more(error)) return fork_failed(error);
            if (processes_.empty()) return SuperviseOutcome{};
            if (const int failed = wait_for_news(); failed != 0) cannot_watch(failed);
            if (interrupts_.received()) return interrupted();
            for (auto it = processes_.begin(); it != processes_.end();) {
                auto gone = look_at(*it);
                if (!gone.ok()) return gone.error();
                if (stopping_) return SuperviseOutcome{Kind::stopped, {}, 0, {}};
                it = gone.value() ? processes_.erase(it) : std::next(it);
            }
        }
    }

    SuperviseOutcome fork_failed(int error) {
        processes_.clear();
        return SuperviseOutcome{Kind::fork_failed, unfinished(), error, {}};
    }

    // Without poll the runner cannot learn what its test processes do, nor when they end: they
    // are ended, and so is the run, rather than waited for without end.
    [[noreturn]] void cannot_watch(int error) {
        processes_.clear();
        { const FinishingProcesses collected = std::move(finishing_); }
        runner_failure("failed to watch the test processes: " +
                       IoError::from_errno(error).description());
    }

    SuperviseOutcome interrupted() {
        // What the test processes sent before the interrupt still counts as finished.
        for (Watched& watched : processes_) {
            if (!read_news(watched).ok() || stopping_ || !report_early(watched).ok()) break;
        }
        SuperviseOutcome outcome{Kind::interrupted, {}, 0, {}};
        for (const Watched& watched : processes_) {
            for (const Position p : watched.plan) {
                if (!test(p).finished && slots_.running(p)) outcome.positions.push_back(p);
            }
        }
        std::sort(outcome.positions.begin(), outcome.positions.end());
        // A start the test process still held back is shown, so that the report names every
        // test the interrupt stopped.
        for (const Position p : outcome.positions) {
            if (!announce(p).ok()) break;
        }
        return outcome;
    }

    // ---- starting test processes ----

    // Starts what may run now: each suspect in a process of its own, up to the thread count at
    // once; else, once nothing runs, one process for every test not yet finished. False when
    // no process can be started.
    bool start_more(int& error) {
        if (!suspects_.empty()) {
            const std::size_t at_once = std::max<std::uint64_t>(run_.concurrency, 1);
            while (processes_.size() < at_once && !suspects_.empty()) {
                const auto [position, suspicion] = suspects_.front();
                suspects_.pop_front();
                if (test(position).finished) continue;
                if (!start({position}, 1, error)) return false;
                processes_.back().suspicion = suspicion;
            }
            return true;
        }
        if (!processes_.empty()) return true;
        std::vector<Position> plan = unfinished();
        return plan.empty() || start(std::move(plan), run_.concurrency, error);
    }

    bool start(std::vector<Position> plan, std::uint64_t concurrency, int& error) {
        for (const Position p : plan) slots_.reset(p);
        // The new process inherits what the runner has written so far; it must not write it
        // again.
        std::fflush(nullptr);
        // A fresh test process writes the backtrace note only if no earlier one has.
        if (note_shown_) mark_backtrace_note_written();
        if (const int forced = forced_fork_error.load(); forced != 0) {
            error = forced;
            return false;
        }
        std::vector<int> held;
        for (const Watched& watched : processes_) watched.process.held_descriptors(held);
        if (interrupts_.fd() >= 0) held.push_back(interrupts_.fd());
        const std::span<const Position> planned(plan);
        std::optional<TestProcess> process = TestProcess::start(
            [&](int events_fd, int crash_fd, int ack_fd) {
                install_crash_reporting(crash_fd);
                if (backtrace_requested()) install_stack_tracing(crash_fd, slots_);
                // Tests that fail-fast left running hold on to the sender until the process
                // ends (_exit, right after this): it is never destroyed under them.
                EventSender& sender = *new EventSender(events_fd, ack_fd, slots_);
                run_.body(planned, concurrency, sender);
                sender.done();
            },
            run_.no_capture, held, error);
        if (!process) return false;
        processes_.emplace_back(std::move(*process));
        processes_.back().plan = std::move(plan);
        processes_.back().concurrency = concurrency;
        return true;
    }

    // ---- waiting ----

    // Sleeps until a test process has something to say or ends, a deadline passes, or an
    // interrupt arrives; a stop of the runner itself is no test's time. Returns 0, or the error
    // of a wait that cannot be made.
    int wait_for_news() {
        std::vector<pollfd> fds;
        for (const Watched& watched : processes_) {
            if (watched.events_open) fds.push_back({watched.process.events_fd(), POLLIN, 0});
            if (watched.records_open) fds.push_back({watched.process.crash_fd(), POLLIN, 0});
            if (watched.process.end_fd() >= 0) fds.push_back({watched.process.end_fd(), POLLIN, 0});
        }
        fds.push_back({interrupts_.fd(), POLLIN, 0});
        const std::int64_t now = monotonic_now_ns();
        const int failed = wait_for_ready(fds, look_timeout_ms(now));
        const std::int64_t woke = monotonic_now_ns();
        if (const std::int64_t stopped = interrupts_.take_stopped_ns(woke - now); stopped > 0) {
            paused_ns_ += stopped;
            stops_.emplace_back(woke, paused_ns_);
        }
        return failed;
    }

    // How long the runner may sleep at `now`: until the next deadline, and never longer than
    // the look interval.
    int look_timeout_ms(std::int64_t now) const {
        int timeout = look_interval_ms;
        for (const Watched& watched : processes_) {
            for (const auto& [position, deadline] : watched.deadlines) {
                const std::int64_t left = deadline - (now - paused_ns_);
                timeout = std::min<std::int64_t>(timeout, left <= 0 ? 0 : left / 1'000'000 + 1);
            }
        }
        return timeout;
    }

    // ---- looking at a test process ----

    // Reads what the process has sent, looks at how it is, and ends it when it is done, has
    // ended, or must be stopped. True when it is gone and judged.
    IoResult<bool> look_at(Watched& watched) {
        TARN_TRY(read_news(watched));
        if (stopping_) return true;
        if (watched.end.done && !watched.end.malformed) {
            // Nothing follows but its own end, and what its tests started must not outlive it.
            watched.process.end_group();
            finishing_.add(std::move(watched.process));
            TARN_TRY(conclude(watched));
            return true;
        }
        if (std::optional<int> status = watched.process.check_end()) {
            return judge_ended(watched, status);
        }
        const std::int64_t now = monotonic_now_ns();
        if (watched.end.crash || watched.end.exit) return after_record(watched, now);
        check_channel(watched, now);
        check_deadlines(watched, now);
        if (!must_stop(watched.end)) return false;
        if (!watched.end.timed_out.empty() && backtrace_requested()) ask_for_traces(watched);
        return judge_ended(watched, watched.process.stop());
    }

    // The process has ended with `status` (none: it could not be collected): what it sent last
    // is read, and its end judged.
    IoResult<bool> judge_ended(Watched& watched, std::optional<int> status) {
        watched.end.wait_status = status;
        // What its tests moved out of its group came to the runner as it ended.
        adopted_.end();
        TARN_TRY(read_news(watched));
        TARN_TRY(conclude(watched));
        return true;
    }

    // It is ending of what its record says, and no test's time limit runs on; a handler chained
    // after the record (a sanitizer's report) gets a while to finish.
    IoResult<bool> after_record(Watched& watched, std::int64_t now) {
        if (!watched.record_ns) watched.record_ns = now;
        if (now - *watched.record_ns < after_record_grace_ns) return false;
        return judge_ended(watched, watched.process.stop());
    }

    // A process that lives on for long after its event pipe closed has had the pipe cut by a
    // test.
    static void check_channel(Watched& watched, std::int64_t now) {
        if (!watched.events_open && !watched.events_closed_ns) watched.events_closed_ns = now;
        if (watched.events_closed_ns && now - *watched.events_closed_ns >= cut_channel_grace_ns) {
            watched.end.channel_cut = true;
        }
    }

    // Notes, in the process's end, every test that runs past its time limit.
    void check_deadlines(Watched& watched, std::int64_t now) {
        if (run_.time_limit_s) {
            // A test whose start has not arrived runs against the limit all the same (one
            // that the schedule's own thread runs holds back everything until it ends).
            for (const Position p : watched.plan) {
                if (!test(p).finished && slots_.running(p) && watched.deadlines.count(p) == 0) {
                    start_clock(watched, p);
                }
            }
        }
        for (const auto& [position, deadline] : watched.deadlines) {
            if (deadline <= now - paused_ns_ && slots_.running(position) &&
                !test(position).finished) {
                watched.end.timed_out.push_back(position);
            }
        }
    }

    // Asks the thread of each test past its time limit for its stack, and waits a short while
    // for the answers; the process is stopped whether or not they come.
    void ask_for_traces(Watched& watched) {
        std::set<Position> asked;
        for (const Position p : watched.end.timed_out) {
            const std::int64_t tid = slots_.thread(p);
            if (tid > 0 && ::syscall(SYS_tgkill, watched.process.pid(), tid,
                                     stack_trace_signal()) == 0) {
                asked.insert(p);
            }
        }
        const auto answered = [&] {
            return std::all_of(asked.begin(), asked.end(),
                               [&](Position p) { return watched.traces.count(p) != 0; });
        };
        const std::int64_t deadline = monotonic_now_ns() + trace_answer_ns;
        while (watched.records_open && !answered()) {
            const std::int64_t left = deadline - monotonic_now_ns();
            if (left <= 0) break;
            pollfd records[] = {{watched.process.crash_fd(), POLLIN, 0}};
            // A wait that cannot be made only means no trace: the process is stopped anyway.
            if (wait_for_ready(records, static_cast<int>(left / 1'000'000 + 1)) != 0) break;
            read_records(watched);
        }
    }

    // The time limit runs from the test's start in its process.
    void start_clock(Watched& watched, Position p) {
        if (!run_.time_limit_s) return;
        watched.deadlines[p] = slots_.started_ns(p) - paused_before(slots_.started_ns(p)) +
                               static_cast<std::int64_t>(*run_.time_limit_s) * 1'000'000'000;
    }

    // ---- reading what a test process sent ----

    IoStatus read_news(Watched& watched) {
        read_records(watched);
        return read_events(watched);
    }

    // Crash and exit records, which name what ended the process, and the stack traces asked of
    // tests stopped at their time limit.
    void read_records(Watched& watched) {
        while (watched.records_open &&
               read_chunk(watched.process.crash_fd(), watched.records, watched.records_open)) {
        }
        ProcessEnd& end = watched.end;
        for (;;) {
            DecodeStep step = watched.records.next();
            auto* frame = std::get_if<Frame>(&step);
            if (frame == nullptr) return;
            // The first record is the one that ended the process.
            if (auto* crash = std::get_if<CrashFrame>(frame); crash && !end.crash && !end.exit) {
                end.crash = std::move(*crash);
            } else if (auto* exit = std::get_if<ExitFrame>(frame); exit && !end.crash && !end.exit) {
                end.exit = std::move(*exit);
            } else if (std::holds_alternative<RunnerFailureFrame>(*frame)) {
                end.runner_failed = true;
            } else if (auto* trace = std::get_if<StackTraceFrame>(frame)) {
                const Position p = trace->position;
                watched.traces.insert_or_assign(p, std::move(*trace));
            }
        }
    }

    // Events, each reported as it is decoded.
    IoStatus read_events(Watched& watched) {
        while (watched.events_open && !watched.end.malformed &&
               read_chunk(watched.process.events_fd(), watched.events, watched.events_open)) {
            TARN_TRY(take_events(watched));
            if (stopping_) return {};
        }
        return {};
    }

    IoStatus take_events(Watched& watched) {
        for (;;) {
            DecodeStep step = watched.events.next();
            if (std::holds_alternative<NeedMore>(step)) return {};
            if (std::holds_alternative<Malformed>(step)) {
                watched.end.malformed = true;
                return {};
            }
            TARN_TRY(on_frame(std::get<Frame>(std::move(step)), watched));
            if (stopping_) return {};
        }
    }

    IoStatus on_frame(Frame frame, Watched& watched) {
        if (auto* started = std::get_if<StartedFrame>(&frame)) return on_started(*started, watched);
        if (auto* warning = std::get_if<WarningFrame>(&frame)) return on_warning(*warning);
        if (auto* result = std::get_if<ResultFrame>(&frame)) return on_result(*result, watched);
        if (auto* leftover = std::get_if<LeftoverFrame>(&frame)) {
            // Into this process's buffer, which goes out when it would have without a child.
            (void)std::fwrite(leftover->bytes.data(), 1, leftover->bytes.size(), stdout);
            return {};
        }
        if (std::holds_alternative<DoneFrame>(frame)) watched.end.done = true;
        return {};
    }

    IoStatus on_started(const StartedFrame& started, Watched& watched) {
        const Position p = started.position;
        if (p.index >= tests_.size()) {
            watched.end.malformed = true;
            return {};
        }
        if (!test(p).finished) start_clock(watched, p);
        TARN_TRY(announce(p));
        if (watched.process.ack_fd() >= 0) {
            const char byte = 1;
            (void)!::write(watched.process.ack_fd(), &byte, 1);
        }
        // A result that arrived before its start goes out now.
        if (std::optional<FinishedTest> early = std::exchange(test(p).early, std::nullopt)) {
            TARN_TRY(report(p, std::move(*early)));
        }
        return {};
    }

    IoStatus on_warning(const WarningFrame& warning) {
        const Position p = warning.position;
        if (p.index >= tests_.size() || test(p).warned || test(p).finished) return {};
        test(p).warned = true;
        return events_.timeout(p);
    }

    IoStatus on_result(ResultFrame& result, Watched& watched) {
        const Position p = result.position;
        if (p.index >= tests_.size() || test(p).finished) {
            watched.end.malformed = true;
            return {};
        }
        test(p).finished = true;
        watched.deadlines.erase(p);
        watched.end.progressed = true;
        // The schedule's thread decides the warning, the test's own thread sends the result:
        // a result that comes once the warning was due is warned of first, as in one process.
        test(p).late = watched.concurrency != 1 && run_.long_test_warning_ns > 0 &&
                       monotonic_now_ns() - slots_.started_ns(p) >= run_.long_test_warning_ns;
        note_shown_ = note_shown_ || result.backtrace_note_shown;
        FinishedTest finished;
        finished.outcome = outcome_of(result);
        if (result.execution_ns) finished.execution_time = Duration(*result.execution_ns);
        finished.captured_output = std::move(result.captured_output);
        // A test's own thread sends its result at once; its start, which the schedule sends,
        // may still be on the way.
        if (!test(p).announced) {
            test(p).early = std::move(finished);
            return {};
        }
        return report(p, std::move(finished));
    }

    // ---- reporting ----

    // The time the runner had spent stopped by `when`: a start that arrives after a stop may
    // have happened before it.
    std::int64_t paused_before(std::int64_t when) const {
        std::int64_t paused = 0;
        for (const auto& [ended, total] : stops_) {
            if (ended <= when) paused = total;
        }
        return paused;
    }

    IoStatus announce(Position p) {
        if (test(p).announced) return {};
        test(p).announced = true;
        return events_.test_start(p);
    }

    IoStatus report(Position p, FinishedTest finished) {
        if (test(p).late && !test(p).warned) {
            test(p).warned = true;
            TARN_TRY(events_.timeout(p));
        }
        // The attempts that ended their processes come before those its last process retried.
        std::vector<FailedAttempt>& crashed = test(p).crashed_attempts;
        std::vector<FailedAttempt>& earlier = finished.outcome.earlier_failures;
        earlier.insert(earlier.begin(), crashed.begin(), crashed.end());
        crashed.clear();
        const bool failing = finished.outcome.is_failure();
        TARN_TRY(events_.result(p, std::move(finished)));
        if (failing && run_.fail_fast) stopping_ = true;
        return {};
    }

    // Results whose start never came: the process ended, or the run is interrupted, before the
    // process sent them.
    IoStatus report_early(const Watched& watched) {
        for (const Position p : watched.plan) {
            std::optional<FinishedTest> early = std::exchange(test(p).early, std::nullopt);
            if (!early) continue;
            TARN_TRY(announce(p));
            TARN_TRY(report(p, std::move(*early)));
            if (stopping_) return {};
        }
        return {};
    }

    // ---- judging a test process's end ----

    // The process has gone: what it finished is reported, and its end judged.
    IoStatus conclude(Watched& watched) {
        TARN_TRY(report_early(watched));
        if (stopping_) return {};
        // A test that finished in its process but whose result never arrived (the test cut
        // the channel it went out on) counts as running: it was there when the process ended.
        std::vector<Position> running;
        for (const Position p : watched.plan) {
            if (test(p).finished || !slots_.started(p)) continue;
            running.push_back(p);
            if (slots_.cut(p)) watched.end.channel_cut = true;
        }
        std::vector<bool> finished(tests_.size());
        for (std::size_t p = 0; p < tests_.size(); ++p) finished[p] = tests_[p].finished;
        const Verdict verdict = judge_end(watched.end, finished, running, run_.time_limit_s);
        TARN_TRY(apply(verdict, watched));
        return settle(watched);
    }

    IoStatus apply(const Verdict& verdict, Watched& watched) {
        switch (verdict.kind) {
            case Verdict::Kind::clean:
                return {};
            case Verdict::Kind::runner_failed:
                // The test process has written the failure report; the run ends as it would in
                // one process, with nothing more on standard output.
                end_process(failure_status);
            case Verdict::Kind::no_progress:
                runner_failure(verdict.message);
            case Verdict::Kind::timed_out:
                return report_timed_out(verdict, watched);
            case Verdict::Kind::culprit:
                return report_named_culprit(verdict, watched);
            case Verdict::Kind::late_end:
                return events_.process_failure(
                    late_end_text(watched.end, verdict.positions.front()));
            case Verdict::Kind::suspects:
                run_each_alone(verdict);
                return {};
        }
        return {};
    }

    // Each test past its limit fails, with where its thread stood when it answered in time.
    IoStatus report_timed_out(const Verdict& verdict, const Watched& watched) {
        for (const Position p : verdict.positions) {
            const auto trace = watched.traces.find(p);
            const StackTraceFrame* stack = trace == watched.traces.end() ? nullptr : &trace->second;
            TARN_TRY(report_culprit(p, verdict.message, nullptr, {}, false,
                                    watched.process.pid(), stack));
            if (stopping_) return {};
        }
        return {};
    }

    // The test that ended the process fails with what its record, if any, says.
    IoStatus report_named_culprit(const Verdict& verdict, const Watched& watched) {
        const ProcessEnd& end = watched.end;
        const pid_t pid = watched.process.pid();
        const Position p = verdict.positions.front();
        if (watched.suspicion) unexplained_[*watched.suspicion].settled = true;
        if (verdict.from_record && end.crash) {
            const CrashFrame& crash = *end.crash;
            std::string message = verdict.message;
            if (crash.stack_overflow) {
                message = "thread '" + thread_name(p, crash.on_test_thread, crash.tid, pid) +
                          "' has overflowed its stack";
            }
            return report_culprit(p, message, &crash, crash.captured_output, true, pid);
        }
        std::string captured =
            verdict.from_record && end.exit ? end.exit->captured_output : std::string();
        return report_culprit(p, verdict.message, nullptr, std::move(captured),
                              verdict.expectation_applies, pid);
    }

    // No record names a culprit: each suspect runs again in a process of its own.
    void run_each_alone(const Verdict& verdict) {
        const std::size_t index = unexplained_.size();
        unexplained_.push_back(Unexplained{verdict.message, verdict.positions, false});
        for (const Position p : verdict.positions) suspects_.emplace_back(p, index);
    }

    // What a thread that the finished test at `p` left running did to the process.
    std::string late_end_text(const ProcessEnd& end, Position p) const {
        const std::string& name = run_.names[p.index];
        if (end.crash) {
            return "test process killed by signal " + std::to_string(end.crash->signal) + " (" +
                   describe_signal(end.crash->signal) + ") on a thread that " + name +
                   " left running after it finished";
        }
        if (end.exit) {
            return "a thread that " + name + " left running called " +
                   exit_call_text(*end.exit, end.wait_status) + " after the test finished";
        }
        return {};
    }

    // An end that named no culprit stays a failure of the run when each of its suspects, run
    // alone, has finished without doing it again.
    IoStatus settle(const Watched& watched) {
        if (!watched.suspicion) return {};
        Unexplained& unexplained = unexplained_[*watched.suspicion];
        if (unexplained.settled) return {};
        for (const Position p : unexplained.suspects) {
            if (!test(p).finished) return {};
        }
        unexplained.settled = true;
        std::string names;
        for (const Position p : unexplained.suspects) {
            names += (names.empty() ? "" : ", ") + run_.names[p.index];
        }
        const std::string while_ran = " while this test ran";
        std::string message = unexplained.message;
        if (message.size() > while_ran.size() &&
            message.compare(message.size() - while_ran.size(), while_ran.size(), while_ran) == 0) {
            message.resize(message.size() - while_ran.size());
        }
        return events_.process_failure(message + " while " + names +
                                       " ran; none of them did so again when run alone");
    }

    std::string thread_name(Position position, bool on_test_thread, std::int64_t tid,
                            pid_t pid) const {
        if (on_test_thread) return run_.names[position.index];
        return tid == pid ? "main" : "<unnamed>";
    }

    // `crash` is the record of a crash, `stack` the answer of a thread stopped at its time
    // limit: either gives the trace and the thread.
    IoStatus report_culprit(Position p, const std::string& message, const CrashFrame* crash,
                            std::string captured, bool expectation_applies, pid_t pid,
                            const StackTraceFrame* stack = nullptr) {
        TestState& test = this->test(p);
        test.finished = true;
        // Its start may still have been held back in the test process when the process ended.
        TARN_TRY(announce(p));
        std::optional<Duration> execution_time;
        if (run_.timed) execution_time = Duration(monotonic_now_ns() - slots_.started_ns(p));
        const std::string thread =
            crash ? thread_name(p, crash->on_test_thread, crash->tid, pid) : run_.names[p.index];
        const std::int64_t tid = crash ? crash->tid : stack ? stack->tid : pid;
        std::string report = failure_report_text(thread, tid, run_.sites[p.index], message);
        if (backtrace_requested()) {
            const std::vector<std::uint64_t>* addresses =
                crash ? &crash->frames : stack ? &stack->frames : nullptr;
            if (addresses && !addresses->empty()) {
                // The addresses are the test process's; it is a fork of this one, so the same
                // code lies at the same addresses here.
                std::vector<void*> frames;
                for (const std::uint64_t address : *addresses) {
                    frames.push_back(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)));
                }
                // The innermost is where the signal struck, not a return address.
                report += trace::format_stack_trace(frames, trace::Innermost::faulting_instruction);
            }
        } else if (!note_shown_) {
            report += backtrace_note;
            note_shown_ = true;
        }
        std::string output;
        if (run_.no_capture) {
            FdSink err(STDERR_FILENO);
            (void)err.write(captured + report);
        } else {
            output = std::move(captured) + report;
        }
        // With retries, a test that ended its process runs again in the next one.
        if (expectation_applies && test.retries_left > 0) {
            --test.retries_left;
            test.crashed_attempts.push_back(FailedAttempt{message, std::move(output)});
            test.finished = false;
            return {};
        }
        if (!test.crashed_attempts.empty()) {
            output += "note: every attempt failed (" +
                      std::to_string(test.crashed_attempts.size() + 1) +
                      "); this output is the last one's\n";
            test.crashed_attempts.clear();
        }
        auto stop = events_.crashed(p, message, std::move(output), execution_time,
                                    expectation_applies);
        if (!stop.ok()) return stop.error();
        if (stop.value()) stopping_ = true;
        return {};
    }

    TestState& test(Position p) { return tests_[p.index]; }

    std::vector<Position> unfinished() const {
        std::vector<Position> positions;
        for (std::uint32_t p = 0; p < tests_.size(); ++p) {
            if (!tests_[p].finished) positions.push_back(Position{p});
        }
        return positions;
    }

    const SupervisedRun& run_;
    RunEvents& events_;
    // Made before the first test process and ended after the last one is collected.
    AdoptedProcesses adopted_;
    SlotTable slots_;
    InterruptWatch interrupts_;
    std::vector<TestState> tests_;  // by position
    std::list<Watched> processes_;
    std::deque<std::pair<Position, std::size_t>> suspects_;  // position, its unexplained end
    std::vector<Unexplained> unexplained_;
    std::int64_t paused_ns_ = 0;  // time the runner spent stopped
    std::vector<std::pair<std::int64_t, std::int64_t>> stops_;  // when each stop ended, paused_ns_ then
    bool note_shown_ = false;
    bool stopping_ = false;  // fail-fast
    FinishingProcesses finishing_;
};

}  // namespace

IoResult<SuperviseOutcome> supervise(const SupervisedRun& run, RunEvents& events) {
    Supervisor supervisor(run, events);
    return supervisor.run();
}

namespace seams {
void fail_fork_with(int error) { forced_fork_error.store(error); }
}  // namespace seams

}  // namespace tarn::supervise
