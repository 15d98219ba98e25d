// The parallel schedule's bookkeeping: tests start in any order and on any thread, results
// arrive in any order, and still every test is announced in its order and reported after its
// announcement; long-running tests are warned of once; an interrupt lists what still runs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "run/schedule.hpp"

namespace tarn {
namespace {

using Clock = RunningTests::Clock;
using std::chrono::seconds;

const Clock::time_point t0{};

Delivery result_of(std::uint32_t position) {
    Delivery delivery;
    delivery.position = Position{position};
    delivery.finished.desc.name = "test " + std::to_string(position);
    return delivery;
}

std::vector<std::uint32_t> indexes_of(const std::vector<Position>& positions) {
    std::vector<std::uint32_t> indexes;
    for (const Position position : positions) indexes.push_back(position.index);
    return indexes;
}

// Every index announce_next gives now, in order.
std::vector<std::size_t> announce_all(RunningTests& running, Clock::time_point due = t0) {
    std::vector<std::size_t> announced;
    while (const std::optional<std::size_t> index = running.announce_next(due)) {
        announced.push_back(*index);
    }
    return announced;
}

// The positions of every result ready now, in the order they are reported.
std::vector<std::uint32_t> report_all(RunningTests& running) {
    std::vector<std::uint32_t> reported;
    while (running.has_ready()) reported.push_back(running.take_ready().first.position.index);
    return reported;
}

// Positions that are not the indexes, as in a test process's share of the work list, and
// selection numbers that are neither.
const std::vector<TestNumbers> numbers = {{Position{10}, SelectionNumber{3}},
                                          {Position{11}, SelectionNumber{0}},
                                          {Position{12}, SelectionNumber{2}},
                                          {Position{13}, SelectionNumber{1}}};

TEST(RunningTests, AnnouncesInOrderOnlyWhatHasStarted) {
    RunningTests running(numbers);
    EXPECT_EQ(announce_all(running), std::vector<std::size_t>{});
    running.started(1, std::nullopt);
    running.started(2, std::nullopt);
    EXPECT_EQ(announce_all(running), std::vector<std::size_t>{}) << "index 0 has not started";
    running.started(0, std::nullopt);
    EXPECT_EQ(announce_all(running), (std::vector<std::size_t>{0, 1, 2}));
    running.started(3, std::nullopt);
    EXPECT_EQ(announce_all(running), std::vector<std::size_t>{3});
    EXPECT_EQ(announce_all(running), std::vector<std::size_t>{}) << "each is announced once";
    EXPECT_EQ(running.count(), 4u);
}

TEST(RunningTests, AResultWaitsForItsTestsAnnouncement) {
    RunningTests running(numbers);
    running.started(1, std::nullopt);
    running.arrived(result_of(11));
    EXPECT_FALSE(running.has_ready()) << "index 1 cannot be announced before index 0";
    running.started(0, std::nullopt);
    (void)announce_all(running);
    running.arrived(result_of(10));
    EXPECT_EQ(report_all(running), (std::vector<std::uint32_t>{11, 10}))
        << "results go out in the order they became reportable";
    EXPECT_TRUE(running.empty());
}

// A test's thread may start the next test and that test's result may overtake the handover:
// the result then comes before the runner knows its test has started.
TEST(RunningTests, AResultBeforeItsTestIsKnownToHaveStartedWaitsAndDoesNotCount) {
    RunningTests running(numbers);
    running.started(0, std::nullopt);
    (void)announce_all(running);
    running.arrived(result_of(11));
    EXPECT_EQ(running.count(), 1u) << "a result alone is no running test";
    EXPECT_EQ(indexes_of(running.leave_running()), std::vector<std::uint32_t>{10})
        << "nor is it left running: its test has ended";

    RunningTests again(numbers);
    again.started(0, std::nullopt);
    (void)announce_all(again);
    again.arrived(result_of(11));
    again.arrived(result_of(10));
    EXPECT_EQ(report_all(again), std::vector<std::uint32_t>{10});
    again.started(1, std::nullopt);
    EXPECT_EQ(announce_all(again), std::vector<std::size_t>{1});
    EXPECT_EQ(report_all(again), std::vector<std::uint32_t>{11});
    EXPECT_TRUE(again.empty());
}

TEST(RunningTests, OverdueTestsAreWarnedOfOnceOldestFirstUnlessReported) {
    RunningTests running(numbers);
    EXPECT_EQ(running.next_due(), std::nullopt);
    running.started(0, std::nullopt);
    running.started(1, std::nullopt);
    (void)announce_all(running, t0 + seconds(1));
    running.started(2, std::nullopt);
    (void)announce_all(running, t0 + seconds(2));
    running.started(3, std::nullopt);  // started, not announced: never overdue yet
    EXPECT_EQ(running.next_due(), t0 + seconds(1));
    EXPECT_EQ(running.take_overdue(t0), std::vector<std::size_t>{});

    running.arrived(result_of(10));
    (void)report_all(running);
    EXPECT_EQ(running.take_overdue(t0 + seconds(1)), std::vector<std::size_t>{1})
        << "the reported test is not warned of";
    EXPECT_EQ(running.next_due(), t0 + seconds(2));
    EXPECT_EQ(running.take_overdue(t0 + seconds(5)), std::vector<std::size_t>{2})
        << "index 3 was never announced";
    EXPECT_EQ(running.take_overdue(t0 + seconds(9)), std::vector<std::size_t>{})
        << "each is warned of once";
    EXPECT_EQ(running.next_due(), std::nullopt);
}

TEST(RunningTests, LeftRunningAreTheStartedTestsInPositionOrder) {
    RunningTests running(numbers);
    running.started(3, std::nullopt);
    running.started(0, std::nullopt);
    (void)announce_all(running);
    running.started(2, std::nullopt);
    running.arrived(result_of(12));  // finished, not yet reported: still listed
    EXPECT_EQ(indexes_of(running.leave_running()), (std::vector<std::uint32_t>{10, 12, 13}));
    EXPECT_TRUE(running.empty());
}

}  // namespace
}  // namespace tarn
