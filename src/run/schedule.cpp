// The sequential and the parallel schedule, and what they share: starting a test, waiting for
// results with interrupts watched and held events batched, and reporting each result.
#include "run/schedule.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "report/report.hpp"

namespace tarn {
namespace {

// Whether the thread that sent `delivery` is joined by the thread of the test it started.
bool joined_by_successor(const Delivery& delivery) {
    return delivery.next && delivery.next->joins_starter;
}

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> long_test_warning_ms{LONG_TEST_WARNING_SECONDS * 1000};

// How long a test process holds back events while its tests finish quickly.
constexpr auto batching_delay = std::chrono::milliseconds(2);
// How often a run in the runner's own process looks for an interrupt while it waits.
constexpr auto interrupt_look = std::chrono::milliseconds(50);

// Tests of the work list with their numbers, by index.
struct TestList {
    std::vector<const TestCase*> tests;
    std::vector<TestNumbers> numbers;

    void add(const TestCase* test, TestNumbers of) {
        tests.push_back(test);
        numbers.push_back(of);
    }
};

// What the schedules of one run share: the options, where events go, the channel that brings
// results back, and how the run ended.
class Schedule {
public:
    Schedule(const RunOptions& options, ScheduleEvents& events)
        : options_(options),
          events_(events),
          channel_(std::make_shared<ResultChannel>(events.finished_observer())) {}
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;

    // The tests, then (unless fail-fast or an interrupt stopped the run) the measured benchmarks
    // one after another.
    [[nodiscard]] IoStatus run_all(const TestList& tests, const TestList& benchmarks,
                                   std::uint64_t concurrency);
    [[nodiscard]] ScheduleEnd& end() { return end_; }

    [[nodiscard]] const RunOptions& options() const { return options_; }
    [[nodiscard]] ScheduleEvents& events() { return events_; }
    [[nodiscard]] const std::shared_ptr<ResultChannel>& channel() const { return channel_; }

    // Starts a test (see start_test); its thread passes its place on through `relay` if given.
    [[nodiscard]] std::optional<TestThread> start(TestNumbers numbers, const TestCase& test,
                                                  const std::shared_ptr<Relay>& relay = nullptr) {
        return start_test(options_, !options_.execute_tests, numbers, test, channel_, relay,
                          flush_held_);
    }
    // The next delivery; none when `deadline` passes first or an interrupt ends the wait.
    [[nodiscard]] std::optional<Delivery> wait(std::optional<Clock::time_point> deadline);
    // Joins the test's thread and reports its result; true when fail-fast stops the schedule.
    [[nodiscard]] IoResult<bool> finish(FinishedTest finished, std::optional<TestThread> thread);

private:
    std::optional<Delivery> wait_watching(std::optional<Clock::time_point> deadline);
    std::optional<FinishedTest> receive(std::optional<TestThread>& thread, Position position);
    IoStatus sequential(const TestList& tests);
    IoStatus measure(const TestList& benchmarks);

    const RunOptions& options_;
    ScheduleEvents& events_;
    const std::shared_ptr<ResultChannel> channel_;
    ScheduleEnd end_;
    // A test that runs on this thread keeps it from sending anything until it ends: what is
    // held goes out first, its own start among it.
    const std::function<void()> flush_held_ = [this] { events_.before_wait(); };
};

// Held events wait for the tests that finish within the batching delay after them, so that
// quick tests share one write; they go out once the oldest has waited that long, or before a
// longer wait, so the report never lags behind by more than the delay.
std::optional<Delivery> Schedule::wait(std::optional<Clock::time_point> deadline) {
    const std::optional<Clock::time_point> held = events_.holding_since();
    bool holding = held.has_value();
    const Clock::time_point due = held.value_or(Clock::time_point{}) + batching_delay;
    if (holding && Clock::now() >= due) {
        events_.before_wait();
        holding = false;
    }
    if (std::optional<Delivery> ready = channel_->try_receive()) return ready;
    if (holding) {
        if (!deadline || due < *deadline) {
            if (std::optional<Delivery> ready = channel_->receive_until(due)) return ready;
        }
        events_.before_wait();
    }
    return wait_watching(deadline);
}

// The blocking wait, in short slices when interrupts are watched: an interrupt ends it, and
// the schedule stops, leaving its tests running.
std::optional<Delivery> Schedule::wait_watching(std::optional<Clock::time_point> deadline) {
    if (!events_.watches_interrupts()) {
        if (deadline) return channel_->receive_until(*deadline);
        return channel_->receive();
    }
    for (;;) {
        Clock::time_point slice = Clock::now() + interrupt_look;
        if (deadline && *deadline < slice) slice = *deadline;
        if (std::optional<Delivery> ready = channel_->receive_until(slice)) return ready;
        if (events_.interrupted()) {
            end_.interrupted = true;
            return std::nullopt;
        }
        if (deadline && Clock::now() >= *deadline) return std::nullopt;
    }
}

// The next finished test; none when an interrupt came first (`thread` and `position`, the test
// waited for, are then left running).
std::optional<FinishedTest> Schedule::receive(std::optional<TestThread>& thread,
                                              Position position) {
    std::optional<Delivery> delivery = wait(std::nullopt);
    if (delivery) return std::move(delivery->finished);
    if (thread) thread->detach();
    end_.running.push_back(position);
    return std::nullopt;
}

IoResult<bool> Schedule::finish(FinishedTest finished, std::optional<TestThread> thread) {
    if (thread) finished.outcome = outcome_after_join(std::move(finished.outcome), thread->join());
    const bool failing = finished.outcome.is_failure();
    TARN_TRY(events_.result(std::move(finished)));
    return failing && options_.fail_fast;
}

IoStatus Schedule::sequential(const TestList& list) {
    for (std::size_t i = 0; i < list.tests.size(); ++i) {
        TARN_TRY(events_.test_start(list.numbers[i].position, list.tests[i]->desc));
        std::optional<TestThread> thread = start(list.numbers[i], *list.tests[i]);
        std::optional<FinishedTest> finished = receive(thread, list.numbers[i].position);
        if (!finished) return {};
        auto stop = finish(std::move(*finished), std::move(thread));
        if (!stop.ok()) return stop.error();
        if (stop.value()) {
            end_.stopped = true;
            return {};
        }
    }
    return {};
}

// Measured benchmarks run on this thread, whatever the options say about executing tests.
IoStatus Schedule::measure(const TestList& list) {
    for (std::size_t i = 0; i < list.tests.size(); ++i) {
        TARN_TRY(events_.test_start(list.numbers[i].position, list.tests[i]->desc));
        std::optional<TestThread> none =
            start_test(options_, false, list.numbers[i], *list.tests[i], channel_, nullptr,
                       flush_held_);
        std::optional<FinishedTest> finished = receive(none, list.numbers[i].position);
        if (!finished) return {};
        TARN_TRY(events_.result(std::move(*finished)));
    }
    return {};
}

// Up to `concurrency` tests at once. The runner's thread starts the first ones; after that
// each test's thread starts the next test as it finishes (see Relay), unless tests print
// straight to the output, where every start must be written before the test runs. However
// they were started, tests are announced in their order, each before its result.
class ParallelSchedule {
public:
    ParallelSchedule(Schedule& schedule, const TestList& list, std::uint64_t concurrency)
        : schedule_(schedule),
          events_(schedule.events()),
          list_(list),
          concurrency_(concurrency),
          relayed_(!schedule.options().no_capture),
          warning_age_(long_test_warning()),
          relay_(make_relay(schedule, list)),
          running_(list.numbers) {}

    [[nodiscard]] IoStatus run() {
        for (;;) {
            TARN_TRY(start_up_to_concurrency());
            if (running_.empty()) return {};
            auto ready = wait_for_ready();
            if (!ready.ok()) return ready.error();
            if (!ready.value()) {
                leave_interrupted();
                return {};
            }
            auto stop = report_next();
            if (!stop.ok()) return stop.error();
            if (stop.value()) {
                leave_stopped();
                return {};
            }
        }
    }

private:
    static std::shared_ptr<Relay> make_relay(Schedule& schedule, const TestList& list) {
        const RunOptions& options = schedule.options();
        const Relay::Settings settings{options.time_options, !options.execute_tests,
                                       options.fail_fast};
        return std::make_shared<Relay>(
            settings, list.tests, list.numbers,
            [&events = schedule.events()](Position position) { events.launching(position); },
            schedule.channel());
    }

    IoStatus start_up_to_concurrency() {
        while (running_.count() < concurrency_) {
            const std::optional<std::size_t> index = relay_->claim();
            if (!index) return {};
            TARN_TRY(start_here(*index));
        }
        return {};
    }

    IoStatus start_here(std::size_t index) {
        // Tests that print straight to the output may only run once their start is
        // written; only this thread starts them then, so the starts stay in order.
        if (!relayed_) TARN_TRY(events_.test_start(position_of(index), list_.tests[index]->desc));
        running_.started(index, schedule_.start(list_.numbers[index], *list_.tests[index],
                                                relayed_ ? relay_ : nullptr));
        return announce_in_order();
    }

    IoStatus announce_in_order() {
        while (const std::optional<std::size_t> index =
                   running_.announce_next(Clock::now() + warning_age_)) {
            // Without the relay, start_here has written the start already.
            if (relayed_) {
                TARN_TRY(events_.test_start(position_of(*index), list_.tests[*index]->desc));
            }
        }
        return {};
    }

    // Waits until a result can be reported, warning of the tests that run long meanwhile;
    // false when an interrupt came first.
    IoResult<bool> wait_for_ready() {
        while (!running_.has_ready()) {
            std::optional<Delivery> delivery = schedule_.wait(running_.next_due());
            if (schedule_.end().interrupted) return false;
            for (const std::size_t index : running_.take_overdue(Clock::now())) {
                TARN_TRY(events_.timeout(position_of(index), list_.tests[index]->desc));
            }
            if (delivery) running_.arrived(std::move(*delivery));
        }
        return true;
    }

    // Reports the next result, then takes on the test that its thread started next; true when
    // fail-fast stops the schedule.
    IoResult<bool> report_next() {
        auto [delivery, thread] = running_.take_ready();
        auto stop = schedule_.finish(std::move(delivery.finished), std::move(thread));
        if (!stop.ok() || stop.value() || !delivery.next) return stop;
        Handover& next = *delivery.next;
        if (!next.started) {
            TARN_TRY(start_here(next.index));
            return false;
        }
        running_.started(next.index, std::move(next.thread));
        TARN_TRY(announce_in_order());
        return false;
    }

    void leave_interrupted() {
        relay_->close();
        for (const Position position : running_.leave_running()) {
            schedule_.end().running.push_back(position);
        }
    }

    // Tests still running are left behind; the channel and the relay outlive them.
    void leave_stopped() {
        relay_->close();
        (void)running_.leave_running();
        schedule_.end().stopped = true;
    }

    [[nodiscard]] Position position_of(std::size_t index) const {
        return list_.numbers[index].position;
    }

    Schedule& schedule_;
    ScheduleEvents& events_;
    const TestList& list_;
    const std::uint64_t concurrency_;
    const bool relayed_;
    const std::chrono::milliseconds warning_age_;
    const std::shared_ptr<Relay> relay_;
    RunningTests running_;
};

IoStatus Schedule::run_all(const TestList& tests, const TestList& benchmarks,
                           std::uint64_t concurrency) {
    if (concurrency == 1) {
        TARN_TRY(sequential(tests));
    } else {
        TARN_TRY(ParallelSchedule(*this, tests, concurrency).run());
    }
    if (!options_.run_benchmarks || end_.stopped || end_.interrupted) return {};
    return measure(benchmarks);
}

// While a schedule runs one test at a time (it has one, or one thread), only the runner's thread
// waits for the test that runs: the test's thread starts on the runner's processor and wakes
// the runner there (start_test_threads_here).
class OneAtATimeStartsHere {
public:
    explicit OneAtATimeStartsHere(bool one_at_a_time) : set_(one_at_a_time) {
        if (set_) start_test_threads_here(true);
    }
    ~OneAtATimeStartsHere() {
        if (set_) start_test_threads_here(false);
    }
    OneAtATimeStartsHere(const OneAtATimeStartsHere&) = delete;
    OneAtATimeStartsHere& operator=(const OneAtATimeStartsHere&) = delete;

private:
    bool set_;
};

}  // namespace

void RunningTests::started(std::size_t index, std::optional<TestThread> thread) {
    Record& record = records_[numbers_[index].position];
    record.index = index;
    // A result can come before the start that its test's starter sent: it may already say
    // that another thread joins this one.
    if (!record.result || !joined_by_successor(*record.result)) record.thread = std::move(thread);
    ++started_;
}

std::optional<std::size_t> RunningTests::announce_next(Clock::time_point due) {
    if (next_to_announce_ == numbers_.size()) return std::nullopt;
    const Position position = numbers_[next_to_announce_].position;
    const auto found = records_.find(position);
    if (found == records_.end() || !found->second.index) return std::nullopt;
    Record& record = found->second;
    record.announced = true;
    due_.push_back({position, due});
    if (record.result) ready_.push_back(position);
    return next_to_announce_++;
}

void RunningTests::arrived(Delivery delivery) {
    const Position position = delivery.position;
    Record& record = records_[position];
    if (joined_by_successor(delivery)) record.thread.reset();
    record.result = std::move(delivery);
    if (record.announced) ready_.push_back(position);
}

std::pair<Delivery, std::optional<TestThread>> RunningTests::take_ready() {
    const auto found = records_.find(ready_.front());
    ready_.pop_front();
    std::pair<Delivery, std::optional<TestThread>> taken{std::move(*found->second.result),
                                                         std::move(found->second.thread)};
    records_.erase(found);
    --started_;
    return taken;
}

std::optional<RunningTests::Clock::time_point> RunningTests::next_due() const {
    if (due_.empty()) return std::nullopt;
    return due_.front().at;
}

std::vector<std::size_t> RunningTests::take_overdue(Clock::time_point now) {
    std::vector<std::size_t> overdue;
    while (!due_.empty() && due_.front().at <= now) {
        const auto found = records_.find(due_.front().position);
        due_.pop_front();
        if (found != records_.end()) overdue.push_back(*found->second.index);
    }
    return overdue;
}

std::vector<Position> RunningTests::leave_running() {
    std::vector<Position> left;
    for (auto& [position, record] : records_) {
        // A result that came before its test was known to have started: that test has ended.
        if (!record.index) continue;
        if (record.thread) record.thread->detach();
        left.push_back(position);
    }
    records_.clear();
    ready_.clear();
    started_ = 0;
    return left;
}

IoResult<ScheduleEnd> run_positions(const RunOptions& options, const WorkList& work,
                                    std::span<const Position> positions,
                                    std::uint64_t concurrency, ScheduleEvents& events) {
    const OneAtATimeStartsHere starts_here(positions.size() == 1 || concurrency == 1);
    TestList tests;
    TestList benchmarks;
    for (const Position p : positions) {
        (p.index >= work.test_count ? benchmarks : tests)
            .add(&work.items[p.index], TestNumbers{p, work.test_ids[p.index]});
    }
    Schedule schedule(options, events);
    TARN_TRY(schedule.run_all(tests, benchmarks, concurrency));
    return schedule.end();
}

std::chrono::milliseconds long_test_warning() {
    return std::chrono::milliseconds(long_test_warning_ms.load());
}

namespace seams {
void set_long_test_warning(std::chrono::milliseconds age) { long_test_warning_ms.store(age.count()); }
}  // namespace seams

}  // namespace tarn
