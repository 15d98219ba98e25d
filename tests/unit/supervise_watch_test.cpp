// The supervisor's wait for its test processes: which poll failures end a run and which are
// looked past, and that a run whose wait fails ends with a runner error even while a test hangs.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "os/fd.hpp"
#include "supervise/readiness.hpp"
#include "supervise/supervise.hpp"

namespace tarn::supervise {
namespace {

constexpr std::uint64_t every_time = UINT64_MAX;

// Real polls again once a test is over.
class WaitTest : public ::testing::Test {
protected:
    void TearDown() override { seams::fail_poll_with(0, 0); }
};

struct ReadablePipe {
    ReadablePipe() {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        read = Fd(ends[0]);
        write = Fd(ends[1]);
        EXPECT_EQ(::write(write.get(), "x", 1), 1);
    }
    Fd read;
    Fd write;
};

TEST_F(WaitTest, OnlyASignalIsLookedPast) {
    struct Case {
        int forced;
        int returned;
    };
    const Case cases[] = {{EINTR, 0}, {EFAULT, EFAULT}, {EINVAL, EINVAL}, {ENOMEM, ENOMEM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forced);
        seams::fail_poll_with(c.forced, 1);
        ReadablePipe pipe;
        pollfd fds[] = {{pipe.read.get(), POLLIN, 0}};
        EXPECT_EQ(wait_for_ready(fds, 0), c.returned);
        // The failure was the one poll's: the next one sees the pipe.
        EXPECT_EQ(wait_for_ready(fds, 0), 0);
        EXPECT_TRUE(fds[0].revents & POLLIN);
    }
}

TEST_F(WaitTest, AFailureLastsAsManyWaitsAsAsked) {
    seams::fail_poll_with(ENOMEM, 3);
    pollfd none[] = {{-1, POLLIN, 0}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wait_for_ready(none, 0), ENOMEM) << i;
    EXPECT_EQ(wait_for_ready(none, 0), 0);
}

TEST_F(WaitTest, ARealFailureIsReturned) {
    // More descriptors than the process may have open: the kernel refuses the poll.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<pollfd> fds(limit.rlim_cur + 1, pollfd{-1, POLLIN, 0});
    EXPECT_EQ(wait_for_ready(fds, 0), EINVAL);
}

// A run's events, none of which a hanging test sends.
class NoEvents : public RunEvents {
public:
    IoStatus test_start(Position) override { return {}; }
    IoStatus timeout(Position) override { return {}; }
    IoStatus result(Position, FinishedTest) override { return {}; }
    IoResult<bool> crashed(Position, const std::string&, std::string,
                           std::optional<Duration>, bool) override {
        return false;
    }
    IoStatus process_failure(const std::string&) override { return {}; }
};

TEST_F(WaitTest, ARunWhoseWaitFailsEndsWithARunnerErrorWhileItsTestHangs) {
    SupervisedRun run;
    run.names = {"hangs"};
    run.sites = {SourceSite{}};
    run.body = [](std::span<const Position>, std::uint64_t, EventSender&) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    EXPECT_EXIT(
        {
            // A runner that watches on for good dies of the alarm instead.
            ::alarm(60);
            seams::fail_poll_with(EINVAL, every_time);
            NoEvents events;
            (void)supervise(run, events);
        },
        ::testing::ExitedWithCode(101),
        "failed to watch the test processes: Invalid argument \\(os error 22\\)");
}

}  // namespace
}  // namespace tarn::supervise
