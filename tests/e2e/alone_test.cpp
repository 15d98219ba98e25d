// A run of one selected test, as CTest runs each discovered test, runs the test in the runner's
// own process; every way the test can end prints, byte for byte, what the same run prints
// supervised (TARN_LONE_TEST_SUPERVISED=1), and ends with the same status.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <regex>
#include <sstream>

#include "support/child_process.hpp"

namespace tarn::testing {
namespace {

// Thread ids and times differ from run to run; nothing else may.
std::string without_ids_and_times(const std::string& text) {
    const std::string out =
        std::regex_replace(text, std::regex(R"(finished in [0-9.]+s)"), "finished in Ts");
    return std::regex_replace(out, std::regex(R"(' \([0-9]+\) panicked)"), "' (N) panicked");
}

struct LoneCase {
    std::string fixture;
    std::string test;
    std::string message;  // in the report of both runs; empty for a passing test
    std::vector<std::string> extra_args = {};
    Env env = {};
};

ChildResult run_lone(const LoneCase& c, const std::string& format, bool supervised) {
    std::vector<std::string> args = {"--format", format};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    args.insert(args.end(), {"--exact", "--", c.test});
    Env env = c.env;
    env["TARN_LONE_TEST_SUPERVISED"] = supervised ? "1" : "0";
    return run_program(fixture_executable(c.fixture), args, env);
}

// Under a sanitizer a lone test runs supervised, whose own tests cover it.
#if defined(TARN_SANITIZED_BUILD)
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "under a sanitizer a lone test runs supervised"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

const std::string segv =
    "test process killed by signal 11 (SIGSEGV: invalid memory reference) while this test ran";

// Runs `c` alone and supervised in both formats that a lone test runs in: the two print the
// same and end with the same status, and a failing end names what failed, with status 101.
void expect_the_supervised_run(const LoneCase& c) {
    for (const std::string format : {"pretty", "terse"}) {
        SCOPED_TRACE(c.fixture + " " + c.test + " --format " + format);
        const ChildResult alone = run_lone(c, format, false);
        const ChildResult supervised = run_lone(c, format, true);
        EXPECT_EQ(alone.exit_status, supervised.exit_status);
        EXPECT_EQ(without_ids_and_times(alone.out), without_ids_and_times(supervised.out));
        EXPECT_EQ(without_ids_and_times(alone.err), without_ids_and_times(supervised.err));
        EXPECT_NE(alone.out.find("test result: "), std::string::npos) << alone.out;
        if (!c.message.empty()) {
            EXPECT_NE(alone.out.find(c.message), std::string::npos) << alone.out;
            EXPECT_EQ(alone.exit_status, 101) << alone.out;
        }
    }
}

TEST(LoneTest, EveryEndPrintsWhatItPrintsSupervised) {
    SKIP_WHEN_SANITIZED();
    const std::vector<LoneCase> cases = {
        {"ctest_failures", "tests::passes", ""},
        {"ctest_failures", "tests::fails_a_check", "assertion `left == right` failed"},
        {"ctest_failures", "tests::crashes", segv},
        {"ctest_failures", "tests::exits_with_0", "test called exit(0) while tests were running"},
        {"ctest_failures", "tests::underscore_exits_with_0",
         "test process exited with status 0 while this test ran"},
        {"ctest_failures", "tests::hangs", "test exceeded the time limit of 1s and was stopped",
         {}, {{"TARN_TEST_TIMEOUT", "1"}}},
        {"crashing", "tests::ok_1", ""},
        {"crashing", "tests::ok_2", "", {"--show-output"}},
        {"crashing", "tests::crash::null_dereference", segv},
        {"crashing", "tests::crash::aborts",
         "test process killed by signal 6 (SIGABRT: process abort signal) while this test ran"},
        {"crashing", "tests::crash::overflows_its_stack",
         "thread 'tests::crash::overflows_its_stack' has overflowed its stack"},
        {"crashing", "tests::crash::exits_with_0", "test called exit(0) while tests were running"},
        {"crashing", "tests::crash::quick_exits_with_4",
         "test called quick_exit(4) while tests were running"},
        {"crashing", "tests::crash::underscore_exits_with_3",
         "test process exited with status 3 while this test ran"},
        {"crashing", "tests::crash::faults_on_its_thread", segv},
        {"crashing", "tests::crash::overflows_on_its_thread",
         "thread '<unnamed>' has overflowed its stack"},
        {"crashing", "tests::crash::exits_from_its_thread",
         "test called exit(7) while tests were running"},
        {"crashing", "tests::crash::expected_to_crash", ""},
        {"failing", "tests::second_failure", "assertion `left != right` failed"},
        {"should_fail", "tests::passes_unexpectedly", "test did not panic as expected"},
        {"should_fail", "tests::message_missing", "out of range"},
        {"should_fail", "tests::non_text_payload", ""},
        {"skips", "tests::skips::skips_with_reason", ""},
        {"ignored", "tests::ignored_with_reason", "", {"--include-ignored"}},
        {"printing", "tests::prints_and_fails", "", {"--show-output"}},
    };
    for (const LoneCase& c : cases) expect_the_supervised_run(c);
}

// A test that replaces its process with another program ends a test process, and so would end
// a lone run with that program's status and no report (a pass, for status 0). The program runs
// in a copy of the process instead, and the run reports the end as a supervised run does:
// whatever the program prints, its status or signal, or, for one that lives on, the cut
// channel. An exec that fails returns to the test, and a child's exec is the child's own.
TEST(LoneTest, AReplacedProcessIsReportedAsSupervised) {
    SKIP_WHEN_SANITIZED();
    const std::string exited = "test process exited with status ";
    const std::vector<LoneCase> cases = {
        {"replacing", "tests::with_true", exited + "0 while this test ran"},
        {"replacing", "tests::with_a_status_of_3", exited + "3 while this test ran"},
        {"replacing", "tests::through_the_path_printing", exited + "0 while this test ran"},
        {"replacing", "tests::through_execve", exited + "5 while this test ran"},
        {"replacing", "tests::through_execv", exited + "6 while this test ran"},
        {"replacing", "tests::through_execvp", exited + "7 while this test ran"},
        {"replacing", "tests::through_execvpe", exited + "8 while this test ran"},
        {"replacing", "tests::through_execle", exited + "9 while this test ran"},
        {"replacing", "tests::through_execveat", exited + "10 while this test ran"},
        {"replacing", "tests::through_fexecve", exited + "11 while this test ran"},
        {"replacing", "tests::with_a_program_that_crashes", segv},
        {"replacing", "tests::from_another_thread", exited + "0 while this test ran"},
        {"replacing", "tests::with_a_program_that_lives_on",
         "test cut the test process's channel to the runner while this test ran"},
        {"replacing", "tests::fails_and_goes_on", ""},
        {"replacing", "tests::in_a_child_it_forked", ""},
    };
    for (const LoneCase& c : cases) expect_the_supervised_run(c);
    const ChildResult printing =
        run_lone({"replacing", "tests::through_the_path_printing", ""}, "pretty", false);
    EXPECT_NE(printing.out.find("from the new image\n"), std::string::npos) << printing.out;
}

// An end that nothing in the process sees (a SIGKILL) needs a second process to be reported:
// run alone, the test's process ends of that signal, without a report; the run still fails.
// That the two ways differ here also shows that the lone test did not run in a test process.
TEST(LoneTest, AnEndThatNothingSeesEndsTheProcessOfItsSignal) {
    SKIP_WHEN_SANITIZED();
    const LoneCase c{"crashing", "tests::crash::killed_from_outside", ""};
    const ChildResult alone = run_lone(c, "pretty", false);
    EXPECT_EQ(alone.signal, SIGKILL) << alone.out;
    EXPECT_EQ(alone.out.find("test result: "), std::string::npos) << alone.out;
    const ChildResult supervised = run_lone(c, "pretty", true);
    EXPECT_EQ(supervised.exit_status, 101) << supervised.out;
    EXPECT_NE(supervised.out.find("test process killed by signal 9"), std::string::npos)
        << supervised.out;
}

// What a lone test started ends with its run, as a test process's group ends with it, however
// the test ended: the run would otherwise not end for a build tool that reads its output.
TEST(LoneTest, WhatTheTestStartedEndsWithTheRun) {
    SKIP_WHEN_SANITIZED();
    struct Case {
        std::string test;
        Env env;
        int status;
    };
    const std::vector<Case> cases = {
        {"tests::leaves_a_child::and_passes", {}, 0},
        {"tests::helper::forks_then_crashes", {}, 101},
        {"tests::helper::forks_then_hangs", {{"TARN_TEST_TIMEOUT", "1"}}, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        TempDir dir;
        Env env = c.env;
        env["SUPERVISION_DIR"] = dir.path();
        const ChildResult r =
            run_program(fixture_executable("adversarial"), {"--exact", "--", c.test}, env);
        EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
        std::istringstream pids(read_file(dir.file("pids")));
        std::size_t count = 0;
        for (pid_t pid = 0; pids >> pid; ++count) {
            EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " outlived the run";
        }
        EXPECT_GE(count, 1u);
    }
}

// The thread of a test that runs one at a time starts on the runner's processor, and may then
// run on any the runner may; the runner's thread is kept to one only while no test code runs.
// So it goes for a lone test, for one in a test process and for one in the runner's process,
// and for each test of a run on one thread. A crash replayed from the lone test's thread counts
// the processors the run started with, so its report has the same layout.
TEST(LoneTest, TheTestMayRunOnEveryProcessorTheRunnerMay) {
    const std::string counted = "processors: 2\nmain thread's processors: 2\n";
    const std::vector<std::string> lone = {"--exact", "--", "tests::processors::counts_them"};
    const std::vector<std::string> one_thread = {"--test-threads", "1", "processors::"};
    const auto in_process = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"-Z", "unstable-options", "--force-run-in-process"});
        return args;
    };
    struct Way {
        std::string name;
        std::vector<std::string> args;
        std::string supervised = "0";
    };
    const std::vector<Way> ways = {
        {"alone", lone},
        {"supervised", lone, "1"},
        {"in process", in_process(lone)},
        {"on one thread", one_thread},
        {"on one thread in process", in_process(one_thread)},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ChildSpec child;
        child.program = fixture_executable("adversarial");
        child.args = way.args;
        child.args.insert(child.args.begin(), "--show-output");
        child.env["TARN_LONE_TEST_SUPERVISED"] = way.supervised;
        child.env["TARN_UNSTABLE_FEATURES"] = "1";
        child.cpus = "0,1";
        const ChildResult r = run_child(child);
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("counts_them stdout ----\n" + counted), std::string::npos) << r.out;
        if (way.name.starts_with("on one thread")) {
            EXPECT_NE(r.out.find("counts_them_again stdout ----\n" + counted), std::string::npos)
                << r.out;
        }
    }
    SKIP_WHEN_SANITIZED();
    std::vector<ChildResult> runs;
    for (const bool supervised : {false, true}) {
        ChildSpec crash;
        crash.program = fixture_executable("crashing");
        crash.args = {"--exact", "--", "tests::crash::null_dereference"};
        crash.env["TARN_LONE_TEST_SUPERVISED"] = supervised ? "1" : "0";
        crash.cpus = "0,1";
        runs.push_back(run_child(crash));
    }
    EXPECT_EQ(runs[0].exit_status, 101) << runs[0].out << runs[0].err;
    EXPECT_NE(runs[0].out.find("\ntest tests::crash::null_dereference ... FAILED\n"),
              std::string::npos)
        << runs[0].out;
    EXPECT_EQ(without_ids_and_times(runs[0].out), without_ids_and_times(runs[1].out));
}

// What a lone run cannot replay exactly runs supervised, as before: JSON, a second test, a
// measured benchmark.
TEST(LoneTest, OtherRunsStaySupervised) {
    const std::vector<std::vector<std::string>> runs = {
        {"--format", "json", "-Z", "unstable-options", "--exact", "--",
         "tests::crash::underscore_exits_with_3"},
        {"--exact", "--", "tests::crash::underscore_exits_with_3", "tests::ok_3"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[1]);
        const ChildResult r =
            run_program(fixture_executable("crashing"), args, {{"TARN_UNSTABLE_FEATURES", "1"}});
        EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
        EXPECT_NE(r.out.find("test process exited with status 3 while this test ran"),
                  std::string::npos)
            << r.out;
    }
}

}  // namespace
}  // namespace tarn::testing
