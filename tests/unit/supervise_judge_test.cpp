// The supervisor's judgement of every way a test process can end, without a process: what it
// sent, how it ended and which of its tests were running decide the culprit, a late end, the
// suspects, or nothing at all.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "supervise/judge.hpp"

namespace tarn::supervise {
namespace {

// On Linux the low seven bits of a wait status hold the terminating signal, so the bare number is
// enough: SIGKILL gives 9, with the core-dump bit 0x80 clear.
int killed_by(int signal) { return signal; }         // a wait status: terminated by `signal`
// The exit status sits in the second byte and the low byte stays zero, which is what marks a
// normal exit: 7 becomes 0x700. The status must stay within 0 to 255.
int exited_with(int status) { return status << 8; }  // a wait status: exited with `status`

// The positions of the given indices in the work list.
std::vector<Position> at(const std::vector<std::uint32_t>& indices) {
    std::vector<Position> positions;
    // Order and duplicates are kept, and the verdict's positions are compared as whole vectors, so
    // {1, 2} and {2, 1} would not match.
    for (const std::uint32_t index : indices) positions.push_back(Position{index});
    return positions;
}

// Sets only what the rows vary; the other fields keep the frame's defaults. The position may also
// be no_position, for a crash that no test can be named for.
CrashFrame crash_of(Position position, int signal) {
    CrashFrame crash;
    crash.position = position;
    crash.signal = signal;
    return crash;
}

// The status is optional because a quick_exit record can come without one; the number in the
// message then has to come from the wait status.
ExitFrame exit_of(Position position, std::optional<std::int32_t> status, ExitCall call) {
    ExitFrame exit;
    exit.position = position;
    exit.status = status;
    exit.call = call;
    return exit;
}

// One row of the table: the first four fields are the name and the input to judge_end, the rest
// are the verdict it must return. The running tests are given apart from the finished flags, since
// a test can be unfinished without having been started.
struct EndCase {
    std::string name;
    ProcessEnd end;
    std::vector<bool> finished;         // by position
    std::vector<std::uint32_t> running;  // unfinished and running when it ended
    Verdict::Kind kind;
    std::vector<std::uint32_t> positions;
    std::string message;
    // Defaults to true, so only rows that expect false spell it out: the time limit, and the cut
    // channel with a single running test.
    bool expectation_applies = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class JudgeEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(JudgeEnd, NamesWhatEndedTheProcess) {
    const EndCase& c = GetParam();
    // The 3 is the time limit in seconds; it shows up only in the message of the time-limit row,
    // as "3s".
    const Verdict verdict = judge_end(c.end, c.finished, at(c.running), 3);
    EXPECT_EQ(verdict.kind, c.kind);
    EXPECT_EQ(verdict.positions, at(c.positions));
    // The whole text is compared, so rows that expect no message state an empty string.
    EXPECT_EQ(verdict.message, c.message);
    EXPECT_EQ(verdict.expectation_applies, c.expectation_applies);
}

// Applies the change to a default ProcessEnd, so a row names only the fields that matter to it.
// The change must take its argument by reference, or its edits would be lost with the copy.
ProcessEnd with(auto change) {
    ProcessEnd end;
    change(end);
    return end;
}

// Shared by the culprit, late-end and suspects rows for a segmentation fault: the kind and the
// positions differ there, the wording does not.
const std::string segv =
    "test process killed by signal 11 (SIGSEGV: invalid memory reference) while this test ran";

// Several rows set two causes at once to pin which one wins: the time limit over a crash record,
// and a malformed stream over a done flag. The row names become test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryEnd, JudgeEnd,
    ::testing::Values(
        EndCase{"DoneIsClean", with([](ProcessEnd& e) { e.done = true; e.progressed = true;
                                                        // Once the process has reported done after progress,
                                                        // the way it died no longer counts: even SIGKILL
                                                        // leaves the verdict clean.
                                                        e.wait_status = killed_by(SIGKILL); }),
                {true, true}, {}, Verdict::Kind::clean, {}, ""},
        EndCase{"DoneWithoutAnyResultWhileTestsRan",
                with([](ProcessEnd& e) { e.done = true; }), {false}, {0},
                Verdict::Kind::no_progress, {}, "a test process finished without running its tests"},
        EndCase{"TimeLimitComesFirst",
                with([](ProcessEnd& e) { e.timed_out = at({1, 2}); e.crash = crash_of(Position{0}, SIGSEGV); }),
                {false, false, false}, {0, 1, 2}, Verdict::Kind::timed_out, {1, 2},
                "test exceeded the time limit of 3s and was stopped", false},
        EndCase{"RunnerFailure", with([](ProcessEnd& e) { e.runner_failed = true; }), {false}, {0},
                Verdict::Kind::runner_failed, {}, ""},
        EndCase{"CrashRecordNamesARunningTest",
                with([](ProcessEnd& e) { e.crash = crash_of(Position{1}, SIGSEGV);
                                         // Both tests were running, so the wait status alone could
                                         // not choose between them; the record's position narrows
                                         // the blame to test 1.
                                         e.wait_status = killed_by(SIGSEGV); }),
                {false, false}, {0, 1}, Verdict::Kind::culprit, {1}, segv},
        EndCase{"CrashRecordNamesAFinishedTest",
                with([](ProcessEnd& e) { e.crash = crash_of(Position{0}, SIGSEGV);
                                         // Test 0 had already finished, so it is named as a late
                                         // end, and tests 1 and 2, which were still running, are
                                         // not blamed.
                                         e.wait_status = killed_by(SIGSEGV); }),
                {true, false, false}, {1, 2}, Verdict::Kind::late_end, {0}, segv},
        EndCase{"ExitRecordNamesARunningTest",
                with([](ProcessEnd& e) { e.exit = exit_of(Position{0}, 7, ExitCall::exit);
                                         e.wait_status = exited_with(7); }),
                {false, false}, {0, 1}, Verdict::Kind::culprit, {0},
                "test called exit(7) while tests were running"},
        EndCase{"QuickExitTakesItsStatusFromTheProcess",
                with([](ProcessEnd& e) { e.exit = exit_of(Position{0}, std::nullopt, ExitCall::quick_exit);
                                         // The record has no status, so the 4 in the message can
                                         // only come from the wait status, 4 << 8.
                                         e.wait_status = exited_with(4); }),
                {false}, {0}, Verdict::Kind::culprit, {0},
                "test called quick_exit(4) while tests were running"},
        EndCase{"ExitRecordNamesAFinishedTest",
                with([](ProcessEnd& e) { e.exit = exit_of(Position{0}, 0, ExitCall::exit);
                                         // A status of 0 is still an early end, because test 1 was
                                         // running when finished test 0 called exit.
                                         e.wait_status = exited_with(0); }),
                {true, false}, {1}, Verdict::Kind::late_end, {0},
                "test called exit(0) while tests were running"},
        EndCase{"RecordOfNoKnownTestFallsBackOnTheRunningTests",
                with([](ProcessEnd& e) { e.crash = crash_of(no_position, SIGSEGV);
                                         // With no position to blame, both running tests become
                                         // suspects, while the message still describes the signal.
                                         e.wait_status = killed_by(SIGSEGV); }),
                {false, false}, {0, 1}, Verdict::Kind::suspects, {0, 1}, segv},
        EndCase{"NoRecordOneRunningTest",
                with([](ProcessEnd& e) { e.wait_status = exited_with(3); }), {true, false}, {1},
                Verdict::Kind::culprit, {1}, "test process exited with status 3 while this test ran"},
        EndCase{"NoRecordSigkill",
                with([](ProcessEnd& e) { e.wait_status = killed_by(SIGKILL); }), {false}, {0},
                Verdict::Kind::culprit, {0},
                "test process killed by signal 9 (SIGKILL: killed) while this test ran"},
        EndCase{"NoRecordSeveralRunningTests",
                with([](ProcessEnd& e) { e.wait_status = killed_by(SIGALRM); }),
                {false, false, false}, {0, 2}, Verdict::Kind::suspects, {0, 2},
                "test process killed by signal 14 (SIGALRM: alarm clock) while this test ran"},
        EndCase{"MalformedStreamOneRunningTest",
                with([](ProcessEnd& e) { e.malformed = true; e.wait_status = killed_by(SIGKILL); }),
                {false}, {0}, Verdict::Kind::culprit, {0},
                "test process sent a malformed event record while this test ran"},
        EndCase{"MalformedThenDoneIsNotClean",
                with([](ProcessEnd& e) { e.malformed = true; e.done = true;
                                         // The done flag does not outweigh the malformed record.
                                         // With two tests running the message also drops "while
                                         // this test ran", which the row with one running test
                                         // has.
                                         e.wait_status = killed_by(SIGKILL); }),
                {false, false}, {0, 1}, Verdict::Kind::suspects, {0, 1},
                "test process sent a malformed event record"},
        EndCase{"ChannelCutOneRunningTest",
                with([](ProcessEnd& e) { e.channel_cut = true; e.wait_status = exited_with(0); }),
                {false}, {0}, Verdict::Kind::culprit, {0},
                "test cut the test process's channel to the runner while this test ran", false},
        EndCase{"ChannelCutSeveralRunningTests",
                with([](ProcessEnd& e) { e.channel_cut = true; e.wait_status = killed_by(SIGKILL); }),
                {false, false}, {0, 1}, Verdict::Kind::suspects, {0, 1},
                "test cut the test process's channel to the runner"},
        EndCase{"EndedBetweenTestsAfterProgress",
                with([](ProcessEnd& e) { e.progressed = true; e.wait_status = exited_with(0); }),
                {true, false}, {}, Verdict::Kind::clean, {}, ""},
        EndCase{"EndedBeforeAnyTest",
                with([](ProcessEnd& e) { e.wait_status = exited_with(1); }), {false}, {},
                Verdict::Kind::no_progress, {},
                "test process ended before running a test: test process exited with status 1 "
                "while this test ran"},
        EndCase{"NotCollected", with([](ProcessEnd&) {}), {false}, {0}, Verdict::Kind::culprit,
                {0}, "test process could not be collected while this test ran"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarn::supervise
