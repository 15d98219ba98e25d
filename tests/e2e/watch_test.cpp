// The runner's wait for its test processes, end to end: a wait that fails ends the run with a
// runner error instead of watching for good, in every format and at one and four threads, and a
// wait that a signal cuts short changes nothing. The failures come from the crashing fixture's
// seam into the runner's poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "support/child_process.hpp"

namespace tarn::testing {
namespace {

// The crashing fixture under a deadline, so that a runner that waits for good fails the test
// rather than the suite.
ChildResult run_crashing(std::vector<std::string> args, Env env) {
    args.insert(args.begin(), {"-s", "KILL", "60", fixture_executable("crashing"), "-Z",
                               "unstable-options"});
    env["TARN_UNSTABLE_FEATURES"] = "1";
    // The seam is the supervisor's: a lone test, which runs without one, runs supervised here.
    env["TARN_LONE_TEST_SUPERVISED"] = "1";
    return run_program("/usr/bin/timeout", std::move(args), std::move(env));
}

TEST(FailedWait, EndsTheRunWithARunnerErrorInsteadOfWaitingForAHangingTest) {
    struct Error {
        const char* number;
        const char* description;
    };
    const Error errors[] = {{"14", "Bad address (os error 14)"},
                            {"22", "Invalid argument (os error 22)"},
                            {"12", "Cannot allocate memory (os error 12)"}};
    // What each format has written when the first wait fails: its head, and no test.
    struct Format {
        const char* name;
        const char* head;
    };
    const Format formats[] = {
        {"pretty", "\nrunning 1 test\n"},
        {"terse", "\nrunning 1 test\n"},
        {"json", "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"},
        {"junit", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
    };
    for (const Error& error : errors) {
        for (const Format& format : formats) {
            for (const char* threads : {"1", "4"}) {
                SCOPED_TRACE(std::string(error.number) + " " + format.name + " " + threads);
                // The test hangs: only the runner's error can end the run.
                const ChildResult r =
                    run_crashing({"--format", format.name, "--test-threads", threads, "stuck::hangs"},
                                 {{"TARN_FIXTURE_POLL_ERROR", error.number}});
                EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
                EXPECT_EQ(r.out, format.head);
                // The hanging test may have said that it runs before its process was ended.
                const std::regex expected(
                    "(hanging\n)?\nthread 'main' \\([0-9]+\\) panicked at "
                    "src/supervise/supervisor\\.cpp:[0-9]+:[0-9]+:\n"
                    "failed to watch the test processes: " +
                    std::regex_replace(error.description, std::regex(R"([()])"), R"(\$&)") +
                    "\nnote: run with `TARN_BACKTRACE=1` environment variable to display a "
                    "backtrace\n");
                EXPECT_TRUE(std::regex_match(r.err, expected)) << r.err;
            }
        }
    }
}

// Run and test times differ from run to run, and so does the order in which tests that run at
// once finish (`in_any_order`); nothing else may. Each line, and each JUnit test case, is one
// entry.
std::vector<std::string> comparable(const std::string& text, bool in_any_order) {
    std::string out = std::regex_replace(text, std::regex(R"(finished in [0-9.]+s)"), "finished in Ts");
    out = std::regex_replace(out, std::regex(R"("exec_time": [0-9.e+-]+)"), "\"exec_time\": T");
    out = std::regex_replace(out, std::regex(R"(time="[0-9.]+")"), "time=\"T\"");
    out = std::regex_replace(out, std::regex("><(testcase|system-out)"), ">\n<$1");
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    if (in_any_order) std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(InterruptedWait, ChangesNothingInAnyFormat) {
    for (const char* format : {"pretty", "terse", "json", "junit"}) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(format) + " " + threads);
            const std::vector<std::string> args = {"--format", format, "--test-threads", threads,
                                                   "ok_"};
            const ChildResult plain = run_crashing(args, {});
            const ChildResult interrupted = run_crashing(
                args, {{"TARN_FIXTURE_POLL_ERROR", "4"}, {"TARN_FIXTURE_POLL_ERROR_TIMES", "5"}});
            EXPECT_EQ(plain.exit_status, 0) << plain.err;
            EXPECT_EQ(interrupted.exit_status, 0) << interrupted.err;
            const bool in_any_order = std::string(threads) != "1";
            EXPECT_EQ(comparable(interrupted.out, in_any_order), comparable(plain.out, in_any_order));
            EXPECT_EQ(interrupted.err, plain.err);
        }
    }
}

}  // namespace
}  // namespace tarn::testing
