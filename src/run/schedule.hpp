// Schedules: how the tests of a work list run, one after another or many at once, in the
// runner's process or in a test process, and where their events go.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/io.hpp"
#include "core/results.hpp"
#include "options/options.hpp"
#include "run/run.hpp"

namespace tarn {

// Where a schedule's events go: the run's writer in this process, or the pipe to the runner's
// process from a test process. Tests go by their positions in the work list.
class ScheduleEvents {
public:
    virtual ~ScheduleEvents() = default;
    [[nodiscard]] virtual IoStatus test_start(Position position, const TestDescriptor& desc) = 0;
    [[nodiscard]] virtual IoStatus timeout(Position position, TestDescriptor desc) = 0;
    [[nodiscard]] virtual IoStatus result(FinishedTest finished) = 0;
    // Since when the oldest event held back has waited, to go out together with the events
    // after it; none when nothing is held.
    [[nodiscard]] virtual std::optional<std::chrono::steady_clock::time_point> holding_since()
        const {
        return std::nullopt;
    }
    // The schedule is about to wait for long: held events go out now.
    virtual void before_wait() {}
    // A test is about to start, on whichever thread starts it; it is announced later, by
    // test_start on the runner's thread. Must be safe to call from any thread.
    virtual void launching(Position /*position*/) {}
    // What sees each finished test on its own thread, as soon as it has finished; none when
    // `result` is enough. Outlives the schedule: tests that fail-fast left behind still call it.
    [[nodiscard]] virtual ResultChannel::Observer finished_observer() { return {}; }
    // Whether SIGINT or SIGTERM has stopped the run; only a run in the runner's own process
    // watches for them (a test process is stopped by its runner).
    [[nodiscard]] virtual bool watches_interrupts() const { return false; }
    [[nodiscard]] virtual bool interrupted() const { return false; }
};

// How a schedule of positions ended besides finishing them.
struct ScheduleEnd {
    bool stopped = false;                 // fail-fast
    bool interrupted = false;             // SIGINT or SIGTERM
    std::vector<Position> running;   // when interrupted
};

// Runs the given positions of the work list: the tests, up to `concurrency` at once, then
// (unless fail-fast or an interrupt stopped the run) the measured benchmarks one after another.
[[nodiscard]] IoResult<ScheduleEnd> run_positions(const RunOptions& options, const WorkList& work,
                                                  std::span<const Position> positions,
                                                  std::uint64_t concurrency,
                                                  ScheduleEvents& events);

// The bookkeeping of a parallel schedule: one record per test that has started, or whose result
// has arrived, and that is not yet reported. Tests may start out of order and on any thread;
// they are announced in their order, and a result is reported only once its test is announced.
// Tests are known by their index in the schedule's tests and by their position.
class RunningTests {
public:
    using Clock = std::chrono::steady_clock;

    // `numbers` are the schedule's, by index; they outlive this.
    explicit RunningTests(const std::vector<TestNumbers>& numbers) : numbers_(numbers) {}

    // The test at `index` has started, with its own thread unless it runs or ran elsewhere.
    void started(std::size_t index, std::optional<TestThread> thread);
    // The next test in order, when it has started: it counts as announced from now on, and is
    // overdue at `due` if its result has not arrived by then. None when it has not started.
    [[nodiscard]] std::optional<std::size_t> announce_next(Clock::time_point due);
    // A result, of a test announced or not yet announced (even not yet known to have started).
    void arrived(Delivery delivery);
    // Whether a result waits to be reported.
    [[nodiscard]] bool has_ready() const { return !ready_.empty(); }
    // The next result to report, in the order announced tests' results arrived, with the test's
    // thread; its record goes. Only when has_ready().
    [[nodiscard]] std::pair<Delivery, std::optional<TestThread>> take_ready();
    // When the next announced test becomes overdue; none when no announced test can be.
    [[nodiscard]] std::optional<Clock::time_point> next_due() const;
    // The indexes of announced tests overdue at `now` and not yet reported, oldest first; each
    // is returned once.
    [[nodiscard]] std::vector<std::size_t> take_overdue(Clock::time_point now);
    // Tests that have started and are not yet reported.
    [[nodiscard]] std::size_t count() const { return started_; }
    [[nodiscard]] bool empty() const { return started_ == 0; }
    // Leaves the started tests running: their threads are detached. Returns their positions,
    // in ascending order.
    std::vector<Position> leave_running();

private:
    struct Record {
        std::optional<std::size_t> index;  // none until the test is known to have started
        std::optional<TestThread> thread;
        bool announced = false;
        std::optional<Delivery> result;
    };
    struct Due {
        Position position;
        Clock::time_point at;
    };

    const std::vector<TestNumbers>& numbers_;
    std::map<Position, Record> records_;  // by position
    std::deque<Position> ready_;          // announced tests whose results wait
    std::deque<Due> due_;                      // announced tests, in order, so by due time
    std::size_t next_to_announce_ = 0;         // index
    std::size_t started_ = 0;
};

}  // namespace tarn
