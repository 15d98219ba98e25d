// The test process's end of the event pipe, in this process: what goes out at once, what waits
// for the schedule to wait, what the shared slots say of each test, and how a cut channel shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "os/fd.hpp"
#include "supervise/event_codec.hpp"
#include "supervise/supervise.hpp"

namespace tarn::supervise {
namespace {

struct EventPipe {
    EventPipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read = Fd(ends[0]);
        write = Fd(ends[1]);
        (void)::fcntl(read.get(), F_SETFL, O_NONBLOCK);
    }
    // The frames that have arrived so far.
    std::vector<Frame> frames() {
        char chunk[4096];
        for (ssize_t got; (got = ::read(read.get(), chunk, sizeof chunk)) > 0;) {
            decoder.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
        }
        std::vector<Frame> out;
        for (DecodeStep step = decoder.next(); std::holds_alternative<Frame>(step);
             step = decoder.next()) {
            out.push_back(std::get<Frame>(std::move(step)));
        }
        return out;
    }
    Fd read;
    Fd write;
    FrameDecoder decoder;
};

ResultFrame result_frame(Position p) {
    ResultFrame frame;
    frame.position = p;
    return frame;
}

TEST(EventSender, AResultGoesOutAtOnceWhileStartsWaitForTheScheduleToWait) {
    EventPipe pipe;
    SlotTable slots(2);
    ASSERT_TRUE(slots.ok());
    EventSender sender(pipe.write.get(), -1, slots);
    const Position first{0};
    const Position second{1};

    EXPECT_FALSE(sender.holding_since().has_value());
    sender.launching(first);
    sender.started(first);
    EXPECT_TRUE(slots.running(first));
    EXPECT_TRUE(sender.holding_since().has_value());
    EXPECT_TRUE(pipe.frames().empty());

    sender.result(first, FinishedTest{});
    EXPECT_EQ(pipe.frames(), (std::vector<Frame>{result_frame(first)}));
    EXPECT_FALSE(slots.running(first));
    EXPECT_TRUE(slots.started(first));
    EXPECT_FALSE(slots.started(second));

    // A test that another test's thread started is running from its start frame on.
    sender.started(second);
    sender.warning(second);
    EXPECT_TRUE(slots.running(second));
    sender.before_wait();
    EXPECT_EQ(pipe.frames(),
              (std::vector<Frame>{StartedFrame{first}, StartedFrame{second}, WarningFrame{second}}));
    EXPECT_FALSE(sender.holding_since().has_value());

    std::fflush(stdout);
    sender.done();
    EXPECT_EQ(pipe.frames(), (std::vector<Frame>{DoneFrame{}}));
    EXPECT_FALSE(slots.cut(first));
}

// A test that fail-fast left running may finish once the process has sent everything.
TEST(EventSender, AResultAfterTheEndIsDropped) {
    EventPipe pipe;
    SlotTable slots(1);
    EventSender sender(pipe.write.get(), -1, slots);
    sender.launching(Position{0});
    std::fflush(stdout);
    sender.done();
    sender.result(Position{0}, FinishedTest{});
    EXPECT_EQ(pipe.frames(), (std::vector<Frame>{DoneFrame{}}));
}

TEST(EventSender, WhatTheTestsLeftInStandardOutputGoesOutBeforeTheEnd) {
    EventPipe pipe;
    SlotTable slots(1);
    EventSender sender(pipe.write.get(), -1, slots);
    std::fflush(stdout);
    std::fputs("left in the buffer", stdout);
    sender.done();
    EXPECT_EQ(pipe.frames(),
              (std::vector<Frame>{LeftoverFrame{"left in the buffer"}, DoneFrame{}}));
}

TEST(EventSender, ResultsSentOnAPipeThatATestReplacedAreMarkedCut) {
    EventPipe pipe;
    EventPipe elsewhere;
    SlotTable slots(2);
    EventSender sender(pipe.write.get(), -1, slots);
    sender.launching(Position{0});
    sender.result(Position{0}, FinishedTest{});
    // A test puts another pipe where the event pipe was.
    ASSERT_GE(::dup2(elsewhere.write.get(), pipe.write.get()), 0);
    std::fflush(stdout);
    sender.done();
    EXPECT_TRUE(slots.cut(Position{0}));
    EXPECT_FALSE(slots.cut(Position{1}));
}

TEST(SlotTable, ResetMakesATestWaitAgain) {
    SlotTable slots(1);
    const Position p{0};
    EXPECT_FALSE(slots.started(p));
    slots.mark_started(p);
    EXPECT_TRUE(slots.running(p));
    EXPECT_GT(slots.started_ns(p), 0);
    slots.mark_finished(p);
    EXPECT_FALSE(slots.running(p));
    slots.reset(p);
    EXPECT_FALSE(slots.started(p));
    EXPECT_FALSE(slots.running(p));
}

}  // namespace
}  // namespace tarn::supervise
