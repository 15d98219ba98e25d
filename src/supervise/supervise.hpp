// Supervised runs: the tests run in a child process of the runner's process, which keeps the
// writers and the tally, learns every event over a pipe, and survives whatever a test does to
// its process.
//
// The child is a fork of the runner's process taken when no thread but the main one exists, so
// it holds the same test table at the same addresses. It is given positions in the run's work
// list, runs them with the usual schedules and sends started, warning and result frames,
// batched. A fatal signal, exit or quick_exit in a test sends a crash or exit record on a second
// pipe first. Each test's state (started, finished) is also kept in memory shared with the
// runner's process, so the runner knows which tests were running at the end without the child
// having to send anything.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/io.hpp"
#include "core/results.hpp"
#include "core/test_numbers.hpp"
#include "supervise/test_process.hpp"
#include "tarn/detail/location.hpp"

namespace tarn::supervise {

// The monotonic clock in nanoseconds, the same in both processes. Async-signal-safe (a job-control
// stop handler reads it): clock_gettime is.
[[nodiscard]] std::int64_t monotonic_now_ns();

// ---- in the test process ----------------------------------------------------------------

// Per-position state shared between the runner's process and its test processes.
class SlotTable {
public:
    explicit SlotTable(std::size_t count);
    ~SlotTable();
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // False when the shared memory could not be mapped.
    [[nodiscard]] bool ok() const { return slots_ != nullptr; }

    void mark_started(Position position);
    void mark_started(Position position, std::int64_t started_ns);
    void mark_finished(Position position);
    void reset(Position position);
    [[nodiscard]] bool running(Position position) const;
    // Running, or finished in its process (whether or not its result reached the runner).
    [[nodiscard]] bool started(Position position) const;
    // The test finished, but its result went out on a channel that a test had cut.
    void mark_cut(Position position);
    // Every running test: the channel was cut while they ran.
    void mark_running_cut();
    [[nodiscard]] bool cut(Position position) const;
    // The monotonic time at which the test last started, in nanoseconds.
    [[nodiscard]] std::int64_t started_ns(Position position) const;
    // The system's id of the thread the test runs on; 0 until the test has begun on it.
    void set_thread(Position position, std::int64_t tid);
    [[nodiscard]] std::int64_t thread(Position position) const;

private:
    struct Slot;
    Slot* slots_ = nullptr;
    std::size_t count_ = 0;
};

// The test process's end of the event pipe. Started and warning frames, which only the
// schedule's thread sends, collect in a buffer that goes out whole when the schedule is about to
// wait for long, when it grows large, and at the end. A result goes out at once, from the
// test's own thread, before anything else can happen to the process: a result that exists is
// never lost, whatever ends the process next. Every write carries whole frames, under one lock.
class EventSender {
public:
    // `ack_fd` is open when the test process must wait, after each started frame, until the
    // runner has written that test's start (tests then write straight to the shared output).
    EventSender(int fd, int ack_fd, SlotTable& slots);

    // A test is about to start, on any thread: the runner's process counts it as running from
    // now on, before its started frame goes out.
    void launching(Position position) { slots_.mark_started(position); }
    // The same for a test that started at `started_ns` (monotonic), in an earlier process.
    void launched_at(Position position, std::int64_t started_ns) {
        slots_.mark_started(position, started_ns);
    }
    void started(Position position);
    void warning(Position position);
    // On any thread, as soon as the test has finished.
    void result(Position position, const FinishedTest& finished);
    // Since when the oldest frame in the buffer has waited (monotonic ns); none when empty.
    [[nodiscard]] std::optional<std::int64_t> holding_since() const {
        if (buffer_.empty()) return std::nullopt;
        return held_since_ns_;
    }
    // The schedule is about to wait for long: what is buffered goes out now.
    void before_wait();
    // Everything given is done; flushes. Results that come later are dropped.
    void done();

private:
    void flush();
    void write_locked(std::string_view bytes);
    // Before a frame goes into the buffer.
    void note_held() {
        if (buffer_.empty()) held_since_ns_ = monotonic_now_ns();
    }

    void send_or_end(std::string_view bytes);
    // Whether `fd_` is still the pipe it was when the sender was made.
    [[nodiscard]] bool channel_intact() const;

    int fd_;
    int ack_fd_;
    SlotTable& slots_;
    std::uint64_t pipe_device_ = 0;
    std::uint64_t pipe_inode_ = 0;
    std::vector<Position> sent_;  // whose results went out
    std::string buffer_;
    std::int64_t held_since_ns_ = 0;
    bool done_ = false;       // the done frame has gone out
    std::mutex write_mutex_;  // one writer of whole frames at a time
};

// Installs, in the test process, the fatal-signal handlers (on an alternate stack, reporting
// on `crash_fd`), the exit and quick_exit hooks, and the inheritance of the test identity by
// threads that tests start.
void install_crash_reporting(int crash_fd);

// Lets the runner ask a test's own thread where it stands (its time limit has passed): records,
// per test, the thread it runs on in `slots`, and answers the runner's signal to that thread
// with a stack trace record on `crash_fd`. Only installed when backtraces are on, so that
// otherwise the signal stays the tests' own.
void install_stack_tracing(int crash_fd, SlotTable& slots);
// The signal the runner sends a test's thread to ask for its stack.
[[nodiscard]] int stack_trace_signal();
// On a test's own thread as the test begins: that thread is the one to ask. Does nothing
// outside a test process with stack tracing installed.
void note_test_thread(Position position);

// How a test ended its process, once its crash or exit record has gone out: a fatal signal,
// or else exit (status known) or quick_exit (status unknown).
struct RecordedEnd {
    int signal = 0;  // 0 for an exit call
    bool quick_exit = false;
    int status = 0;
    bool status_known = false;
};
// Called on the thread that ended the process, right after its record: from the fatal-signal
// handler (so only async-signal-safe work), or from the exit and quick_exit hooks. Returning
// lets the process end as it would have. Null, the default: nothing is called.
using RecordWrittenHook = void (*)(const RecordedEnd& end);
void set_record_written_hook(RecordWrittenHook hook);
// Writes `bytes` to the crash descriptor that install_crash_reporting was given, as one of this
// process's own records.
void write_crash_record(std::string_view bytes);

// The inaccessible region below a test thread's pooled stack. One page is not enough: a frame
// larger than the guard steps over it, and the memory below may be another test's stack, which
// would be overwritten without a fault. This is the gap the kernel keeps below a process's main
// stack; address space is all it costs.
inline constexpr std::size_t test_stack_guard_bytes = 1024 * 1024;

// How long a test process may live on after its event pipe closed before the runner takes it
// that a test cut the channel: a process that is ending closes its pipe a moment before it goes.
inline constexpr std::int64_t cut_channel_grace_ns = 500'000'000;

// Held by a test's own thread for its life (`stack_size` is the size its stack was created
// with): an alternate signal stack, and where the stack ends, for recognising an overflow.
// Does nothing outside a test process.
class TestThreadGuard {
public:
    explicit TestThreadGuard(std::size_t stack_size);
    ~TestThreadGuard();
    TestThreadGuard(const TestThreadGuard&) = delete;
    TestThreadGuard& operator=(const TestThreadGuard&) = delete;

private:
    char* stack_ = nullptr;
};

// ---- in the runner's process ------------------------------------------------------------

// What the supervisor reports, in the order the run's writer must see it.
class RunEvents {
public:
    virtual ~RunEvents() = default;
    // A test starts (only the first time it does: a test run again is not announced again).
    [[nodiscard]] virtual IoStatus test_start(Position position) = 0;
    [[nodiscard]] virtual IoStatus timeout(Position position) = 0;
    // A test ended in its process.
    [[nodiscard]] virtual IoStatus result(Position position, FinishedTest finished) = 0;
    // A test ended its process, or ran out of time. `message` says how; `output` is what it had
    // captured followed by its failure report (empty without capture: the report then went to
    // standard error). `expectation_applies` is false for a time limit, which no expected
    // failure excuses. Returns whether the failure stops the run (fail-fast).
    [[nodiscard]] virtual IoResult<bool> crashed(Position position, const std::string& message,
                                                 std::string output,
                                                 std::optional<Duration> execution_time,
                                                 bool expectation_applies) = 0;
    // A test process ended in a way that no test's result can show (a thread that a finished
    // test left behind crashed it): the run fails; `text` says why.
    [[nodiscard]] virtual IoStatus process_failure(const std::string& text) = 0;
};

// Runs `plan` (positions of the work list, in order) in the test process, sending its events
// through `sender`; `concurrency` 1 means the sequential schedule.
using ChildBody = std::function<void(std::span<const Position> plan, std::uint64_t concurrency,
                                     EventSender& sender)>;

struct SupervisedRun {
    std::vector<std::string> names;    // of the work list, for reports
    std::vector<SourceSite> sites;     // where each test is declared, for failure reports
    std::uint64_t concurrency = 1;
    bool no_capture = false;
    bool fail_fast = false;
    bool timed = false;                           // execution times are measured
    std::optional<std::uint64_t> time_limit_s;    // TARN_TEST_TIMEOUT
    // How long a test runs before a parallel schedule warns that it is still running.
    std::int64_t long_test_warning_ns = 0;
    // How many times each test runs again, in a fresh process, after it ended its process
    // (TARN_TEST_RETRIES); empty: never.
    std::vector<std::uint64_t> crash_retries;
    ChildBody body;
};

// Test processes that have sent everything and have been killed, with what they started, while
// the runner writes its report; collected when this goes (each within a deadline), so that the
// runner's process does not end before its test processes (a build tool may watch the
// process's group or its cgroup).
class FinishingProcesses {
public:
    void add(TestProcess process) { processes_.push_back(std::move(process)); }

private:
    std::vector<TestProcess> processes_;
};

struct SuperviseOutcome {
    enum class Kind { completed, stopped, interrupted, fork_failed };
    Kind kind = Kind::completed;
    // interrupted: the tests still running; fork_failed: the tests not yet finished.
    std::vector<Position> positions;
    int os_error = 0;  // fork_failed
    FinishingProcesses finishing;
};

// Runs every position of the work list under supervision. Returns when all are finished, when
// fail-fast stops the run, when SIGINT or SIGTERM interrupts it, or when no test process can be
// started; or the first output error of `events`.
[[nodiscard]] IoResult<SuperviseOutcome> supervise(const SupervisedRun& run, RunEvents& events);

// The plain-words description of a signal: "SIGSEGV: invalid memory reference".
[[nodiscard]] std::string describe_signal(int signal);

namespace seams {
// Makes every fork of a test process fail with `error` (0 restores real forks).
void fail_fork_with(int error);
// Makes the supervisor's next `times` waits for its test processes fail with `error` as poll
// would (0 restores real waits).
void fail_poll_with(int error, std::uint64_t times);
// Makes the crash handler of every test process started from now on fault (abort) as it begins
// its report: a second fault inside the handler.
void fault_in_crash_handler();
}  // namespace seams

}  // namespace tarn::supervise
