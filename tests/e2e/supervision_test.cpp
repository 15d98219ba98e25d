// Supervision against tests that attack it, end to end: the adversarial fixture's attacks each
// run as a child of this process, under a deadline so that a hang is a failure rather than a
// stuck suite. Every case checks the status, that each finished test is reported exactly once
// with the outcome of its first run, what the report says of the attack, and that nothing the
// tests started outlives the run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/processes.hpp"

namespace tarn::testing {
namespace {

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

struct Attack {
    std::string name;
    std::vector<std::string> selection;  // name filters
    Env env;
    std::vector<std::string> threads;    // each --test-threads value the attack runs with
    int status = 101;
    std::vector<std::string> passed;     // reported ok, once each
    std::vector<std::string> failed;     // reported FAILED, once each
    std::string in_stdout;               // what the report says of the attack
    std::string in_stderr;
    std::string run_once_file = {};      // a file of the directory that must hold one line
};

std::string attack_name(const ::testing::TestParamInfo<Attack>& info) { return info.param.name; }
void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

class Supervision : public ::testing::TestWithParam<Attack> {};

TEST_P(Supervision, ReportsEachFinishedTestOnceAndLeavesNothingBehind) {
    const Attack& attack = GetParam();
#ifdef TARN_SANITIZED_BUILD
    // Under a sanitizer, a fault on a thread that a test started leaves no crash record behind
    // (the sanitizer's runtime takes the signal first), and the leak checker changes the exit
    // status of a test's forked child.
    if (attack.name == "HandMadeDeathTest" || attack.name == "CrashOnALeftBehindThread" ||
        attack.name == "ExitOnALeftBehindThread") {
        GTEST_SKIP() << "the sanitizer's runtime changes how these processes end";
    }
#endif
    const AdoptOrphans adopt;
    for (const std::string& threads : attack.threads) {
        SCOPED_TRACE("--test-threads " + threads);
        TempDir dir;
        std::vector<std::string> args = {"-s", "KILL", "60", fixture_executable("adversarial"),
                                         "--test-threads", threads};
        args.insert(args.end(), attack.selection.begin(), attack.selection.end());
        Env env = attack.env;
        env["SUPERVISION_DIR"] = dir.path();
        const ChildResult r = run_program("/usr/bin/timeout", args, env);
        EXPECT_EQ(r.exit_status, attack.status) << r.out << r.err;
        for (const std::string& name : attack.passed) {
            EXPECT_EQ(count_of(r.out, "test tests::" + name + " ... ok\n"), 1u) << name << "\n" << r.out;
        }
        for (const std::string& name : attack.failed) {
            EXPECT_EQ(count_of(r.out, "test tests::" + name + " ... FAILED\n"), 1u) << name << "\n" << r.out;
        }
        const std::size_t tests = attack.passed.size() + attack.failed.size();
        EXPECT_EQ(count_of(r.out, "test tests::"), tests) << r.out;
        EXPECT_NE(r.out.find(std::to_string(attack.passed.size()) + " passed; " +
                             std::to_string(attack.failed.size()) + " failed;"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(attack.in_stdout), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(attack.in_stderr), std::string::npos) << r.err;
        if (!attack.run_once_file.empty()) {
            EXPECT_EQ(lines_of(dir.file(attack.run_once_file)).size(), 1u) << attack.run_once_file;
        }
        expect_all_gone(dir.file("pids"));
    }
}

const std::string segv = "test process killed by signal 11 (SIGSEGV: invalid memory reference) "
                         "while this test ran";

INSTANTIATE_TEST_SUITE_P(
    Attacks, Supervision,
    ::testing::Values(
        // Results still buffered in the test process when another test crashed were lost, and
        // their tests ran again: a first run's failure became a pass.
        Attack{"ResultBeforeACrash", {"first_run::"}, {}, {"1", "8"}, 101,
               {"first_run::b_appends"}, {"first_run::a_fails_once", "first_run::c_crashes"},
               segv, "", "appends"},
        // With threads refused, every test runs on the test process's schedule thread, which
        // then never got to send what it held: the crash took the finished results with it.
        Attack{"ResultBeforeACrashOnTheScheduleThread", {"first_run::"},
               {{"TARN_MIN_STACK", "70000000000000"}}, {"1", "8"}, 101, {"first_run::b_appends"},
               {"first_run::a_fails_once", "first_run::c_crashes"}, segv, "", "appends"},
        Attack{"ResultBeforeACrashUnderFailFastOnTheScheduleThread",
               {"-Z", "unstable-options", "--fail-fast", "first_run::b", "first_run::c"},
               {{"TARN_UNSTABLE_FEATURES", "1"}, {"TARN_MIN_STACK", "70000000000000"}}, {"4"}, 101,
               {"first_run::b_appends"}, {"first_run::c_crashes"}, segv, "", "appends"},
        Attack{"ResultBeforeACrashUnderFailFast",
               {"-Z", "unstable-options", "--fail-fast", "first_run::b", "first_run::c"},
               {{"TARN_UNSTABLE_FEATURES", "1"}}, {"1"}, 101, {"first_run::b_appends"},
               {"first_run::c_crashes"}, segv, "", "appends"},
        // A forked child of a test that aborts or exits is the child's business: its crash
        // record or exit hook is never taken for the test process's own.
        Attack{"HandMadeDeathTest", {"death_test::"}, {}, {"4"}, 101,
               {"death_test::a_child_aborts", "death_test::a_child_exits_with_3"},
               {"death_test::b_crashes_later"}, segv, ""},
        // A thread that a finished test left behind ends the process: the run fails, the test
        // that started it is named, and the tests it interrupted are reported once each.
        Attack{"CrashOnALeftBehindThread",
               {"left_behind::a_leaves_a_crashing_thread", "left_behind::b", "left_behind::c"}, {},
               {"4"}, 101,
               {"left_behind::a_leaves_a_crashing_thread", "left_behind::b_sleeps",
                "left_behind::c_sleeps"},
               {}, "test result: FAILED.",
               "error: test process killed by signal 11 (SIGSEGV: invalid memory reference) on a "
               "thread that tests::left_behind::a_leaves_a_crashing_thread left running after it "
               "finished\n"},
        Attack{"ExitOnALeftBehindThread",
               {"left_behind::a_leaves_an_exiting_thread", "left_behind::b", "left_behind::c"}, {},
               {"4"}, 101,
               {"left_behind::a_leaves_an_exiting_thread", "left_behind::b_sleeps",
                "left_behind::c_sleeps"},
               {}, "test result: FAILED.",
               "error: a thread that tests::left_behind::a_leaves_an_exiting_thread left running "
               "called exit(0) after the test finished\n"},
        Attack{"AlarmLeftBehind",
               {"left_behind::a_leaves_an_alarm", "left_behind::b", "left_behind::c"}, {}, {"4"},
               101,
               {"left_behind::a_leaves_an_alarm", "left_behind::b_sleeps", "left_behind::c_sleeps"},
               {}, "test result: FAILED.",
               "error: test process killed by signal 14 (SIGALRM: alarm clock) while "
               "tests::left_behind::b_sleeps, tests::left_behind::c_sleeps ran; none of them did "
               "so again when run alone\n"},
        // A test's thread blocked on standard input's lock does not hold the run's end.
        Attack{"ThreadBlockedOnStandardInput", {"stdin_reader::", "ok"}, {}, {"1", "4"}, 0,
               {"ok", "stdin_reader::blocks_in_fgets"}, {}, "test result: ok.", ""},
        Attack{"ThreadBlockedOnStandardInputInProcess",
               {"-Z", "unstable-options", "--force-run-in-process", "stdin_reader::", "ok"},
               {{"TARN_UNSTABLE_FEATURES", "1"}}, {"4"}, 0,
               {"ok", "stdin_reader::blocks_in_fgets"}, {}, "test result: ok.", ""},
        Attack{"ThreadBlockedOnStandardInputInAFailedRunInProcess",
               {"-Z", "unstable-options", "--force-run-in-process", "stdin_reader::",
                "first_run::a_fails_once"},
               {{"TARN_UNSTABLE_FEATURES", "1"}}, {"4"}, 101, {"stdin_reader::blocks_in_fgets"},
               {"first_run::a_fails_once"}, "test result: FAILED.", ""},
        // A test that puts /dev/null over every descriptor of the runner's channel is the one
        // failure; every other test is reported.
        Attack{"Dup2OverTheChannel", {"channel::cut_by_dup2", "ok", "first_run::b"}, {},
               {"1", "4"}, 101, {"ok", "first_run::b_appends"}, {"channel::cut_by_dup2"},
               "test cut the test process's channel to the runner while this test ran\n", ""},
        // A test that replaces its process by exec cuts the channel: the time limit, and the
        // runner's view of the process, hold all the same.
        Attack{"ExecReplacesTheTestProcess", {"channel::replaced_by_exec", "ok"},
               {{"TARN_TEST_TIMEOUT", "30"}}, {"1", "4"}, 101, {"ok"},
               {"channel::replaced_by_exec"},
               "test cut the test process's channel to the runner while this test ran\n", ""},
        // A crash while the test's forked helper lives on is the crash, at once; the helper
        // ends with the test process.
        Attack{"CrashBesideAForkedHelper", {"helper::forks_then_crashes", "ok"}, {}, {"1", "4"},
               101, {"ok"}, {"helper::forks_then_crashes"}, segv, ""},
        Attack{"CrashBesideAForkedHelperWithATimeLimit", {"helper::", "ok"},
               {{"TARN_TEST_TIMEOUT", "2"}}, {"4"}, 101, {"ok"},
               {"helper::forks_then_crashes", "helper::forks_then_hangs"}, segv, ""},
        // No thread can be had: the tests run on the schedule's thread, and the limit still
        // applies to the one that hangs there.
        Attack{"RefusedThreadsAndAHang", {"refused::"},
               {{"TARN_MIN_STACK", "70000000000000"}, {"TARN_TEST_TIMEOUT", "2"}}, {"1", "4"}, 101,
               {"refused::b_quick", "refused::c_quick"}, {"refused::a_hangs"},
               "test exceeded the time limit of 2s and was stopped\n", ""},
        // A test process that stopped itself is continued; no test pays for the stop.
        Attack{"StopSignal", {"stops::"}, {{"TARN_TEST_TIMEOUT", "2"}}, {"1", "4"}, 0,
               {"stops::a_raises_sigstop", "stops::b_quick", "stops::c_quick"}, {},
               "test result: ok.", ""},
        // No record names the culprit: the interrupted tests run again, each in a process of
        // its own, as many at once as the run's threads.
        Attack{"UnderscoreExitAmongSlowTests", {"unnamed::slow", "unnamed::underscore_exits"}, {},
               {"9"}, 101,
               {"unnamed::slow_1", "unnamed::slow_2", "unnamed::slow_3", "unnamed::slow_4",
                "unnamed::slow_5", "unnamed::slow_6", "unnamed::slow_7", "unnamed::slow_8"},
               {"unnamed::underscore_exits"},
               "test process exited with status 0 while this test ran\n", ""},
        Attack{"SigkillAmongSlowTests", {"unnamed::slow", "unnamed::raises_sigkill"}, {}, {"9"},
               101,
               {"unnamed::slow_1", "unnamed::slow_2", "unnamed::slow_3", "unnamed::slow_4",
                "unnamed::slow_5", "unnamed::slow_6", "unnamed::slow_7", "unnamed::slow_8"},
               {"unnamed::raises_sigkill"},
               "test process killed by signal 9 (SIGKILL: killed) while this test ran\n", ""}),
    attack_name);

// A test that makes the shared standard output non-blocking does not cut the report short, in a
// test process or in the runner's own, however slowly the reader takes it.
TEST(SupervisionOutput, ANonBlockingStandardOutputStillGetsTheWholeReport) {
    for (const std::string mode : {"supervised", "in process"}) {
        SCOPED_TRACE(mode);
        const std::string extra = mode == "supervised" ? "" : " -Z unstable-options --force-run-in-process";
        const ChildResult r = run_program(
            "/bin/bash",
            {"-c", "set -o pipefail; timeout -s KILL 60 \"$0\" --show-output" + extra +
                       " nonblocking:: | (sleep 1; cat)",
             fixture_executable("adversarial")},
            {{"TARN_UNSTABLE_FEATURES", "1"}});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(std::string(300000, 'x') + "\n"), std::string::npos);
        EXPECT_NE(r.out.find("test result: ok. 1 passed; 0 failed;"), std::string::npos)
            << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
    }
}

// SIGTERM while the report is written, once the tests have ended: the report and the JUnit file
// are finished, and the status is 101, in a test process or in the runner's own.
TEST(SupervisionOutput, AnInterruptWhileTheReportIsWrittenLetsItFinish) {
    for (const std::string mode : {"supervised", "in process"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string extra = mode == "supervised" ? "" : " -Z unstable-options --force-run-in-process";
        const ChildResult r = run_program(
            "/bin/bash",
            {"-c", "\"$0\" --show-output" + extra +
                       " prints_five_megabytes > >(sleep 2; cat) & runner=$!; sleep 1; "
                       "kill -TERM $runner; wait $runner; echo status $? >&2",
             fixture_executable("adversarial")},
            {{"TARN_UNSTABLE_FEATURES", "1"}, {"XML_OUTPUT_FILE", dir.file("report.xml")}});
        EXPECT_EQ(r.err, "status 101\n");
        EXPECT_NE(r.out.find(std::string(5 * 1024 * 1024, 'y') + "\n"), std::string::npos);
        EXPECT_NE(r.out.find("test result: ok. 1 passed; 0 failed;"), std::string::npos);
        const std::string xml = read_file(dir.file("report.xml"));
        EXPECT_EQ(count_of(xml, "</testsuites>\n"), 1u) << xml.substr(0, 200);
    }
}

// A test that takes all the memory there is, under a limit, beside eight others: the run ends
// every time, and each test is reported once. (The crash path allocates nothing; this run
// checks the whole of it. CrashReport.ASecondFaultInTheHandler… forces a fault into it.)
TEST(SupervisionMemory, ATestThatTakesAllMemoryNeverHangsTheRun) {
#ifdef TARN_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer's runtime cannot start under this address-space limit";
#endif
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const ChildResult r = run_program(
            "/bin/bash",
            {"-c", "ulimit -v 250000; exec timeout -s KILL 60 \"$0\" --test-threads 8 memory::",
             fixture_executable("adversarial")});
        ASSERT_NE(r.exit_status, 137) << "the run hung\n" << r.out << r.err;
        EXPECT_EQ(count_of(r.out, "test tests::memory::"), 9u) << r.out << r.err;
    }
}

// The suspects of an end that no record explains run again side by side, not one after another.
TEST(SupervisionSuspects, RunAgainAtTheThreadCount) {
    TempDir dir;
    const ChildResult r = run_program(
        "/usr/bin/timeout", {"-s", "KILL", "60", fixture_executable("adversarial"), "--test-threads",
                             "9", "unnamed::slow", "unnamed::raises_sigkill"},
        {{"SUPERVISION_DIR", dir.path()}});
    ASSERT_EQ(r.exit_status, 101) << r.out << r.err;
    // Each slow test notes its start and end once it has slept; the first runs were cut short.
    std::vector<std::pair<long long, long long>> runs;
    for (const std::string& line : lines_of(dir.file("slow"))) {
        std::istringstream fields(line);
        std::string name;
        long long start = 0;
        long long end = 0;
        fields >> name >> start >> end;
        runs.emplace_back(start, end);
    }
    ASSERT_EQ(runs.size(), 8u);
    std::size_t overlapping = 0;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].first < runs[0].second && runs[0].first < runs[i].second) ++overlapping;
    }
    EXPECT_EQ(overlapping, 7u) << "the suspects ran one after another";
}

// A result reaches the report as soon as its test has finished, whatever else runs: the failed
// test's line is on standard output while the test beside it still hangs (which the line
// itself releases), in a test process and in the runner's own, at 2 and at 8 threads.
TEST(SupervisionLatency, AFinishedTestIsReportedWhileAnotherHangs) {
    for (const bool in_process : {false, true}) {
        for (const std::string threads : {"2", "8"}) {
            SCOPED_TRACE((in_process ? "in process" : "supervised") + std::string(" at ") + threads);
            TempDir dir;
            const std::string release = dir.file("release");
            ChildSpec child;
            child.program = fixture_executable("result_latency");
            child.args = {"--test-threads", threads};
            if (in_process) child.args.insert(child.args.end(), {"-Z", "unstable-options", "--force-run-in-process"});
            child.env = {{"LATENCY_RELEASE", release}, {"TARN_UNSTABLE_FEATURES", "1"}};
            bool released = false;
            bool hang_was_running = false;
            child.on_output = [&](pid_t, const std::string& out, const std::string& err) {
                if (released || out.find("test tests::b_throws ... FAILED\n") == std::string::npos) return;
                released = true;
                hang_was_running = err.find("gave up waiting") == std::string::npos;
                std::ofstream(release) << "";
            };
            const ChildResult r = run_child(child);
            EXPECT_TRUE(released) << r.out;
            EXPECT_TRUE(hang_was_running) << "the result came only once the hang had ended\n" << r.out;
            EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
            EXPECT_NE(r.out.find("1 passed; 1 failed;"), std::string::npos) << r.out;
        }
    }
}

// The runner killed from outside takes its test process, and what that started, with it.
TEST(SupervisionRunnerKilled, TestProcessAndItsHelperEndWithTheRunner) {
    const AdoptOrphans adopt;
    TempDir dir;
    ChildSpec child;
    child.program = fixture_executable("adversarial");
    child.args = {"helper::forks_then_hangs"};
    // A lone test runs in the runner's process, which leaves nothing to end what it started
    // once the runner is killed: the guarantee is a test process's.
    child.env = {{"SUPERVISION_DIR", dir.path()}, {"TARN_LONE_TEST_SUPERVISED", "1"}};
    child.signal_after_stderr = "running\n";
    child.signal_to_send = SIGKILL;
    const ChildResult r = run_child(child);
    EXPECT_EQ(r.signal, SIGKILL) << r.out << r.err;
    // The test process and its helper.
    ASSERT_EQ(lines_of(dir.file("pids")).size(), 2u);
    expect_all_gone(dir.file("pids"));
}

}  // namespace
}  // namespace tarn::testing
