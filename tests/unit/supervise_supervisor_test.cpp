// The supervisor on its own: test processes whose bodies stand in for the run's schedules send
// what a schedule would, pass, fail, crash, exit or hang, and the supervisor's events and
// outcome say what it made of them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/capture.hpp"
#include "supervise/supervise.hpp"

namespace tarn::supervise {
namespace {

// What a test does in its process before it returns its outcome (none: it never returns).
using Behaviour = std::function<TestOutcome()>;

TestOutcome passes() { return TestOutcome::ok(); }
TestOutcome fails() { return TestOutcome::failed(); }
TestOutcome aborts() { std::abort(); }
TestOutcome exits_with_3() { std::exit(3); }
TestOutcome hangs() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// One line per event, in the order the supervisor reported them.
class RecordingEvents : public RunEvents {
public:
    std::vector<std::string> lines;

    IoStatus test_start(Position p) override { return note("start " + std::to_string(p.index)); }
    IoStatus timeout(Position p) override { return note("slow " + std::to_string(p.index)); }
    IoStatus result(Position p, FinishedTest finished) override {
        std::string line = "result " + std::to_string(p.index) +
                           (finished.outcome.is_failure() ? " failed" : " ok");
        for (const FailedAttempt& attempt : finished.outcome.earlier_failures) {
            line += "; earlier: " + attempt.message;
        }
        return note(line);
    }
    IoResult<bool> crashed(Position p, const std::string& message, std::string,
                           std::optional<Duration>, bool) override {
        lines.push_back("crashed " + std::to_string(p.index) + ": " + message);
        return false;
    }
    IoStatus process_failure(const std::string& text) override { return note("failure " + text); }

private:
    IoStatus note(std::string line) {
        lines.push_back(std::move(line));
        return {};
    }
};

// A run whose test processes run `behaviours[p]` for each position p they are given, one
// after another, sending what the sequential schedule sends.
SupervisedRun run_of(std::vector<Behaviour> behaviours) {
    SupervisedRun run;
    for (std::size_t p = 0; p < behaviours.size(); ++p) {
        run.names.push_back(std::string("t").append(std::to_string(p)));
        run.sites.push_back(SourceSite{"t.cpp", static_cast<std::uint32_t>(p + 1), 1});
    }
    run.body = [behaviours](std::span<const Position> plan, std::uint64_t, EventSender& sender) {
        for (const Position p : plan) {
            // The crash handler and the exit hooks name the test by the thread's position.
            set_current_test_position(p);
            sender.launching(p);
            sender.started(p);
            FinishedTest finished;
            finished.outcome = behaviours[p.index]();
            sender.result(p, finished);
            set_current_test_position(no_position);
        }
    };
    return run;
}

struct RunCase {
    std::string name;
    std::vector<Behaviour> behaviours;
    std::function<void(SupervisedRun&)> adjust;
    SuperviseOutcome::Kind kind;
    std::vector<std::string> lines;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class Supervisor : public ::testing::TestWithParam<RunCase> {};

TEST_P(Supervisor, ReportsWhatItsTestProcessesDid) {
    const RunCase& c = GetParam();
    SupervisedRun run = run_of(c.behaviours);
    if (c.adjust) c.adjust(run);
    RecordingEvents events;
    const IoResult<SuperviseOutcome> outcome = supervise(run, events);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value().kind, c.kind);
    EXPECT_EQ(events.lines, c.lines);
}

const std::string abort_message =
    "test process killed by signal 6 (SIGABRT: process abort signal) while this test ran";

INSTANTIATE_TEST_SUITE_P(
    Runs, Supervisor,
    ::testing::Values(
        RunCase{"EveryTestPasses", {passes, fails}, nullptr, SuperviseOutcome::Kind::completed,
                {"start 0", "result 0 ok", "start 1", "result 1 failed"}},
        // The tests after the crash run in a new process.
        RunCase{"ACrashEndsOneTestAndTheRestRunOn", {passes, aborts, passes}, nullptr,
                SuperviseOutcome::Kind::completed,
                {"start 0", "result 0 ok", "start 1", "crashed 1: " + abort_message, "start 2",
                 "result 2 ok"}},
        RunCase{"AnExitNamesItsTest", {exits_with_3, passes}, nullptr,
                SuperviseOutcome::Kind::completed,
                {"start 0", "crashed 0: test called exit(3) while tests were running", "start 1",
                 "result 1 ok"}},
        RunCase{"AHangEndsAtTheTimeLimit", {hangs, passes},
                [](SupervisedRun& run) { run.time_limit_s = 1; },
                SuperviseOutcome::Kind::completed,
                {"start 0", "crashed 0: test exceeded the time limit of 1s and was stopped",
                 "start 1", "result 1 ok"}},
        RunCase{"FailFastStopsAtTheFirstFailure", {fails, passes},
                [](SupervisedRun& run) { run.fail_fast = true; },
                SuperviseOutcome::Kind::stopped, {"start 0", "result 0 failed"}},
        RunCase{"ACrashedAttemptComesBeforeTheRetryThatPassed",
                {[mark = ::testing::TempDir() + "/supervisor_retry_" + std::to_string(::getpid())] {
                     // The first attempt leaves a mark and crashes; the retry finds it.
                     if (::mkdir(mark.c_str(), 0700) == 0) std::abort();
                     ::rmdir(mark.c_str());
                     return TestOutcome::ok();
                 }},
                [](SupervisedRun& run) { run.crash_retries = {1}; },
                SuperviseOutcome::Kind::completed,
                {"start 0", "result 0 ok; earlier: " + abort_message}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// A test's own thread sends its result at once, while its start may still wait in the buffer
// of the schedule's thread.
TEST(SupervisorOrder, AResultThatOvertakesItsStartIsReportedAfterIt) {
    SupervisedRun run = run_of({passes, passes});
    run.body = [](std::span<const Position> plan, std::uint64_t, EventSender& sender) {
        for (const Position p : plan) {
            sender.launching(p);
            sender.result(p, FinishedTest{});
            sender.started(p);
        }
    };
    RecordingEvents events;
    const IoResult<SuperviseOutcome> outcome = supervise(run, events);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value().kind, SuperviseOutcome::Kind::completed);
    EXPECT_EQ(events.lines,
              (std::vector<std::string>{"start 0", "result 0 ok", "start 1", "result 1 ok"}));
}

// Two tests run when their process is killed without a record; `again` says which of them,
// once each runs alone, kills its process again. One process at a time, so that the suspects
// run in order.
std::vector<std::string> suspects_run_alone(std::optional<std::uint32_t> again) {
    SupervisedRun run = run_of({passes, passes});
    run.body = [again](std::span<const Position> plan, std::uint64_t, EventSender& sender) {
        for (const Position p : plan) sender.launching(p);
        if (plan.size() > 1 || (again && plan.front().index == *again)) ::kill(::getpid(), SIGKILL);
        for (const Position p : plan) {
            sender.started(p);
            sender.result(p, FinishedTest{});
        }
    };
    RecordingEvents events;
    const IoResult<SuperviseOutcome> outcome = supervise(run, events);
    EXPECT_TRUE(outcome.ok() && outcome.value().kind == SuperviseOutcome::Kind::completed);
    return events.lines;
}

const std::string kill_message =
    "test process killed by signal 9 (SIGKILL: killed) while this test ran";

TEST(SupervisorSuspects, AnEndThatNoSuspectRepeatsAloneFailsTheRun) {
    EXPECT_EQ(suspects_run_alone(std::nullopt),
              (std::vector<std::string>{
                  "start 0", "result 0 ok", "start 1", "result 1 ok",
                  "failure test process killed by signal 9 (SIGKILL: killed) while t0, t1 ran; "
                  "none of them did so again when run alone"}));
}

TEST(SupervisorSuspects, TheSuspectThatRepeatsItAloneIsTheCulprit) {
    EXPECT_EQ(suspects_run_alone(1), (std::vector<std::string>{"start 0", "result 0 ok", "start 1",
                                                               "crashed 1: " + kill_message}));
}

TEST(SupervisorStart, AFailedForkLeavesEveryTestToTheRunnersProcess) {
    SupervisedRun run = run_of({passes, passes});
    RecordingEvents events;
    seams::fail_fork_with(EAGAIN);
    const IoResult<SuperviseOutcome> outcome = supervise(run, events);
    seams::fail_fork_with(0);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value().kind, SuperviseOutcome::Kind::fork_failed);
    EXPECT_EQ(outcome.value().os_error, EAGAIN);
    EXPECT_EQ(outcome.value().positions, (std::vector<Position>{Position{0}, Position{1}}));
    EXPECT_TRUE(events.lines.empty());
}

}  // namespace
}  // namespace tarn::supervise
