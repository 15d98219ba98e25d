// The supervised run of a work list, its fallback to the runner's own process, and how each
// stops on SIGINT or SIGTERM.
#include "run/supervised.hpp"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "core/settings.hpp"
#include "core/sink.hpp"
#include "run/alone.hpp"
#include "run/schedule.hpp"
#include "supervise/descriptors.hpp"

namespace tarn {
namespace {

using Clock = std::chrono::steady_clock;

// The events of a run in this process, straight to the report.
class LocalEvents final : public ScheduleEvents {
public:
    LocalEvents(RunReport& report, const supervise::InterruptWatch& interrupts)
        : report_(report), interrupts_(interrupts) {}
    bool watches_interrupts() const override { return true; }
    bool interrupted() const override { return interrupts_.received(); }
    IoStatus test_start(Position, const TestDescriptor& desc) override {
        return report_.handle(event::TestStart{desc});
    }
    IoStatus timeout(Position, TestDescriptor desc) override {
        return report_.handle(event::Timeout{std::move(desc)});
    }
    IoStatus result(FinishedTest finished) override {
        return report_.handle(event::Result{std::move(finished)});
    }

private:
    RunReport& report_;
    const supervise::InterruptWatch& interrupts_;
};

// The events of a test process, which knows its tests by their positions in the work list, as
// its runner does.
class ChildEvents final : public ScheduleEvents {
public:
    explicit ChildEvents(supervise::EventSender& sender) : sender_(sender) {}
    IoStatus test_start(Position position, const TestDescriptor&) override {
        sender_.started(position);
        return {};
    }
    IoStatus timeout(Position position, TestDescriptor) override {
        sender_.warning(position);
        return {};
    }
    // The test's own thread has sent it already (finished_observer).
    IoStatus result(FinishedTest) override { return {}; }
    ResultChannel::Observer finished_observer() override {
        return [&sender = sender_](Position position, const FinishedTest& finished) {
            sender.result(position, finished);
        };
    }
    std::optional<Clock::time_point> holding_since() const override {
        const std::optional<std::int64_t> since = sender_.holding_since();
        if (!since) return std::nullopt;
        // The monotonic clock is the steady clock's.
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(*since)));
    }
    void before_wait() override { sender_.before_wait(); }
    void launching(Position position) override { sender_.launching(position); }

private:
    supervise::EventSender& sender_;
};

// The runner's view of a supervised run: frames from the test processes become run events.
class SupervisedEvents final : public supervise::RunEvents {
public:
    SupervisedEvents(const RunOptions& options, const WorkList& work, RunReport& report)
        : options_(options), work_(work), report_(report) {}

    IoStatus test_start(Position position) override {
        return report_.handle(event::TestStart{work_.items[position.index].desc});
    }
    IoStatus timeout(Position position) override {
        return report_.handle(event::Timeout{work_.items[position.index].desc});
    }
    IoStatus result(Position position, FinishedTest finished) override {
        finished.test_id = work_.test_ids[position.index];
        finished.desc = work_.items[position.index].desc;
        return report_.handle(event::Result{std::move(finished)});
    }
    IoResult<bool> crashed(Position position, const std::string& message, std::string output,
                           std::optional<Duration> execution_time,
                           bool expectation_applies) override {
        FinishedTest finished;
        finished.test_id = work_.test_ids[position.index];
        finished.desc = work_.items[position.index].desc;
        finished.outcome =
            expectation_applies
                ? decide_outcome(finished.desc, FailurePayload{message, "std::string"},
                                 options_.time_options, execution_time)
                : TestOutcome::failed();
        finished.execution_time = execution_time;
        finished.captured_output = std::move(output);
        const bool failing = finished.outcome.is_failure();
        TARN_TRY(report_.handle(event::Result{std::move(finished)}));
        return failing && options_.fail_fast;
    }
    IoStatus process_failure(const std::string& text) override {
        report_.tally().process_failures.push_back(text);
        FdSink err(STDERR_FILENO);
        return err.write("error: " + text + "\n");
    }

private:
    const RunOptions& options_;
    const WorkList& work_;
    RunReport& report_;
};

// Whether running the work list runs any test code at all: ignored tests are answered
// without it.
bool runs_test_code(const RunOptions& options, const WorkList& work) {
    for (std::size_t p = 0; p < work.items.size(); ++p) {
        if (p >= work.test_count) return true;
        if (options.execute_tests && !work.items[p].desc.ignore) return true;
    }
    return false;
}

// What the supervisor needs to know of the work list and the options; its test processes run
// their plans with the usual schedules.
supervise::SupervisedRun supervised_run(const RunOptions& options, const WorkList& work) {
    supervise::SupervisedRun supervised;
    for (const TestCase& test : work.items) {
        supervised.names.push_back(test.desc.name);
        supervised.sites.push_back({test.desc.source_file.c_str(),
                                    static_cast<std::uint32_t>(test.desc.start_line),
                                    static_cast<std::uint32_t>(test.desc.start_column)});
        // A test expected to fail may fail by ending its process: that is no reason to rerun it.
        const bool expected = test.desc.failure_expectation.kind != FailureExpectation::Kind::no;
        supervised.crash_retries.push_back(expected ? 0 : test_retries());
    }
    supervised.concurrency = effective_thread_count(options);
    supervised.no_capture = options.no_capture;
    supervised.fail_fast = options.fail_fast;
    supervised.timed = options.time_options.has_value();
    supervised.time_limit_s = options.test_timeout;
    supervised.long_test_warning_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(long_test_warning()).count();
    supervised.body = [&options, &work](std::span<const Position> plan,
                                        std::uint64_t concurrency, supervise::EventSender& sender) {
        alone::replay_in_test_process(sender);
        ChildEvents events(sender);
        (void)run_positions(options, work, plan, concurrency, events);
    };
    return supervised;
}

// Runs the work list in test processes. Returns the positions left to run in this process: those
// not finished when no test process could be started (after a warning), else none.
IoResult<std::vector<Position>> run_supervised(const RunOptions& options, const WorkList& work,
                                               RunReport& report, WorkListEnd& end) {
    SupervisedEvents events(options, work, report);
    auto supervised = supervise::supervise(supervised_run(options, work), events);
    if (!supervised.ok()) return supervised.error();
    supervise::SuperviseOutcome& outcome = supervised.value();
    end.finishing = std::move(outcome.finishing);
    using Kind = supervise::SuperviseOutcome::Kind;
    if (outcome.kind == Kind::interrupted) {
        end.interrupted = true;
        end.still_running = std::move(outcome.positions);
    }
    if (outcome.kind != Kind::fork_failed) return std::vector<Position>();
    FdSink err(STDERR_FILENO);
    (void)err.write("warning: cannot start a test process (" +
                    IoError::from_errno(outcome.os_error).description() +
                    "); running the tests in this process\n");
    return std::move(outcome.positions);
}

// Runs the given positions in this process. SIGINT and SIGTERM stop it as they stop a
// supervised run: the report is written with what has finished, and names what still runs.
IoStatus run_here(const RunOptions& options, const WorkList& work,
                  std::span<const Position> positions, RunReport& report, WorkListEnd& end) {
    end.interrupts = std::make_unique<supervise::InterruptWatch>();
    LocalEvents events(report, *end.interrupts);
    auto ran = run_positions(options, work, positions, effective_thread_count(options), events);
    if (!ran.ok()) return ran.error();
    if (ran.value().interrupted) {
        end.interrupted = true;
        end.still_running = std::move(ran.value().running);
    }
    return {};
}

}  // namespace

IoResult<WorkListEnd> run_work_list(const RunOptions& options, const WorkList& work,
                                    RunReport& report) {
    WorkListEnd end;
    std::vector<Position> here;
    std::unique_ptr<alone::Guard> alone = alone::arm(options, work.items, work.test_count);
    if (!alone && !options.force_run_in_process && runs_test_code(options, work)) {
        auto left = run_supervised(options, work, report, end);
        if (!left.ok()) return left.error();
        here = std::move(left.value());
    } else {
        here = all_positions(work);
    }
    if (!here.empty()) TARN_TRY(run_here(options, work, here, report, end));
    alone.reset();  // the lone test's result is in
    return end;
}

}  // namespace tarn
