// Death checks end to end: the death fixture runs as a child process, supervised and in one
// process, with capture on and off, sharded, and stopped at its time limit.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/fixture_text.hpp"

namespace tarn::testing {
namespace {

// The tests find a check by a piece of its source text in this fixture, not by a line number, so
// the snippets passed to location_of have to follow the fixture's wording.
const char* const fixture_source = "tests/fixtures/tables/death.cpp";
const std::string note =
    "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n";

// Only in_process sets the flag handed to run_fixture_in_mode; no_capture runs like supervised
// with one more argument.
enum class Mode { supervised, in_process, no_capture };

// The arguments are taken by value because --no-capture is put in front of them; the caller's
// filters keep their order behind it.
ChildResult run_death(std::vector<std::string> args, Mode mode, Env env = {}) {
    if (mode == Mode::no_capture) args.insert(args.begin(), "--no-capture");
    return run_fixture_in_mode("death", mode == Mode::in_process, std::move(args), std::move(env));
}

std::string location_of(const std::string& code) { return location_in(fixture_source, code); }

struct FailingCase {
    // Serves both as the --exact filter and as the thread name expected in the report, each time
    // behind the prefix.
    const char* test;  // under tests::death
    // The start of the macro call, long enough to tell it from similar ones: `abort_with("other`
    // and `abort_with("second` differ only in the string.
    const char* code;
    // Everything after the location line, without the last line feed, which the test adds before
    // the note.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailingCase; a failing parameter is then shown by its test name.
void PrintTo(const FailingCase& c, std::ostream* out) { *out << c.test; }

// Dying is not enough to pass: missing_substring and second_of_two both end by signal 6, an
// accepted end, and fail only because the expected words are not on standard error. In
// wrong_signal the end itself is refused, since signal 15 is neither status 2 nor signal 6.
const FailingCase failing_cases[] = {
    {"statement_returns", "TARN_ASSERT_DEATH(std::fputs",
     "assertion `statement dies` failed\n"
     " statement: std::fputs(\"said\\n\", stderr)\n"
     "  expected: killed by a signal or exited with a status other than 0, with \"said\" on "
     "standard error\n"
     "    actual: statement returned\n"
     "    stderr: \"said\\n\""},
    {"exits_with_zero", "TARN_ASSERT_DEATH(exit_quietly(0)",
     "assertion `statement dies` failed\n"
     " statement: exit_quietly(0)\n"
     "  expected: killed by a signal or exited with a status other than 0\n"
     "    actual: exited with status 0\n"
     "    stderr: \"\""},
    {"wrong_signal", "TARN_ASSERT_EXIT(std::raise(SIGTERM), tarn::exited(2)",
     "assertion `statement ends the process` failed: for 2\n"
     " statement: std::raise(SIGTERM)\n"
     "  expected: exited with status 2 or killed by signal 6 (SIGABRT)\n"
     "    actual: killed by signal 15 (SIGTERM)\n"
     "    stderr: \"\""},
    {"missing_substring", "TARN_ASSERT_DEATH(abort_with(\"other",
     "assertion `statement dies` failed\n"
     " statement: abort_with(\"other words\\n\")\n"
     "  expected: killed by a signal or exited with a status other than 0, with \"grid is "
     "empty\" on standard error\n"
     "    actual: killed by signal 6 (SIGABRT)\n"
     "    stderr: \"other words\\n\""},
    {"second_of_two", "TARN_ASSERT_DEATH(abort_with(\"second",
     "assertion `statement dies` failed\n"
     " statement: abort_with(\"second\\n\")\n"
     "  expected: killed by a signal or exited with a status other than 0, with \"first\" on "
     "standard error\n"
     "    actual: killed by signal 6 (SIGABRT)\n"
     "    stderr: \"second\\n\""},
};

class FailedDeathCheck : public ::testing::TestWithParam<FailingCase> {};

TEST_P(FailedDeathCheck, SaysHowTheProcessEndedAndQuotesItsErrorOutput) {
    const FailingCase& c = GetParam();
    const std::string test = std::string("tests::death::") + c.test;
    // The report is matched as one unbroken piece, from the blank line before it to the note, so
    // extra or reordered lines inside it fail the test.
    const std::string report = "\nthread '" + test + "' (<tid>) panicked at " +
                               location_of(c.code) + ":\n" + c.message + "\n" + note;
    for (const Mode mode : {Mode::supervised, Mode::in_process, Mode::no_capture}) {
        const ChildResult result = run_death({"--exact", test}, mode);
        EXPECT_EQ(result.exit_status, 101);
        // Without capture the report goes straight to standard error.
        const std::string& where = mode == Mode::no_capture ? result.err : result.out;
        // Thread ids differ from run to run, so they are masked before the search. The number
        // printed on failure is the mode: 0 supervised, 1 in_process, 2 no_capture.
        EXPECT_NE(without_tids(where).find(report), std::string::npos)
            << static_cast<int>(mode) << "\n" << result.out << result.err;
    }
}

// A new row in failing_cases is run in all three modes without further code.
INSTANTIATE_TEST_SUITE_P(Death, FailedDeathCheck, ::testing::ValuesIn(failing_cases));

TEST(Death, ChecksThatGoOnReportEachAndCount) {
    // Both checks below are looked for in the output of a single run, which shows that the first
    // failure did not end the test.
    const ChildResult result = run_death({"--exact", "tests::death::checks_go_on"}, Mode::supervised);
    const std::string out = without_tids(result.out);
    EXPECT_NE(out.find(location_of("TARN_CHECK_DEATH(exit_quietly(0)") +
                       ":\nassertion `statement dies` failed\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(location_of("TARN_CHECK_EXIT(exit_quietly(5)") +
                       ":\nassertion `statement ends the process` failed\n"
                       " statement: exit_quietly(5)\n"
                       "  expected: exited with status 4\n"
                       "    actual: exited with status 5\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("2 checks failed\n"), std::string::npos) << out;
}

TEST(Death, OnAThreadTheTestStartedItFailsUnrun) {
    const ChildResult result =
        run_death({"--exact", "tests::death::on_another_thread"}, Mode::supervised);
    EXPECT_EQ(result.exit_status, 101);
    // The thread is not the test's own, so the report names it '<unnamed>', and the reason for not
    // running stands where the process's end would.
    EXPECT_NE(without_tids(result.out)
                  .find("\nthread '<unnamed>' (<tid>) panicked at " +
                        location_of("TARN_CHECK_DEATH(std::abort()") +
                        ":\nassertion `statement dies` failed\n statement: std::abort()\n"
                        "    actual: not run: a death check runs on its test's own thread\n"),
              std::string::npos)
        << result.out;
}

TEST(Death, ExpectedEndsPassInEveryModeAndInParallel) {
    for (const Mode mode : {Mode::supervised, Mode::in_process, Mode::no_capture}) {
        // Without --exact the filter matches part of a name and picks two tests; four threads
        // leave room for both to run at once.
        const ChildResult result =
            run_death({"--test-threads", "4", "dies_"}, mode);
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("test result: ok. 2 passed;"), std::string::npos) << result.out;
    }
}

// Every shard of a sharded run judges its own death checks.
TEST(Death, ShardsRunTheirOwnDeathChecks) {
    const TempDir dir;
    int passed = 0;
    for (const char* index : {"0", "1"}) {
        const ChildResult result = run_death(
            {"dies_"}, Mode::supervised,
            {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", index},
             {"TEST_SHARD_STATUS_FILE", dir.file("status")}});
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        if (result.out.find("1 passed;") != std::string::npos) ++passed;
    }
    // Each shard must pass exactly one of the two tests: a split of two and none would leave the
    // count at 0.
    EXPECT_EQ(passed, 2);
}

// Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH counts as gone; a
// failure such as EPERM means it is still there, and so does an ended process that nobody has
// reaped yet.
bool process_gone(pid_t pid) {
    // Orphans are reaped by the system; give it time, without depending on how much.
    for (int i = 0; i < 200; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reached after 200 waits of 50 ms, about 10 seconds; a process that goes sooner ends the wait
    // early.
    return false;
}

TEST(Death, ATestStoppedAtItsTimeLimitLeavesNoProcessBehind) {
    const TempDir dir;
    const std::string pid_file = dir.file("pid");
    const ChildResult result =
        run_death({"--exact", "tests::death::hangs"}, Mode::supervised,
                  {{"TARN_TEST_TIMEOUT", "1"}, {"DEATH_FIXTURE_PID_FILE", pid_file}});
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.out.find("test exceeded the time limit of 1s and was stopped"),
              std::string::npos)
        << result.out;
    const std::string text = read_file(pid_file);
    // An empty file must stop the test here, because std::stol throws on empty text and there
    // would be no process to look for.
    ASSERT_FALSE(text.empty()) << "the statement never ran";
    EXPECT_TRUE(process_gone(static_cast<pid_t>(std::stol(text))))
        << "the fresh process of the death check is still there";
}

}  // namespace
}  // namespace tarn::testing
