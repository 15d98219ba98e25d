// Tests that crash, exit, hang or are killed, end to end: the crashing fixture runs under every
// format at one and at four threads; each crash, a SIGKILL from another process, and a test
// process that sends a truncated or corrupt record to the runner is one failed test with its
// reason, every other test is reported once as usual, the documents stay valid, and the status
// is 101. Under the address sanitizer too: a test process installs its own fatal-signal
// handlers over the sanitizer's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/child_process.hpp"
#include "support/junit_check.hpp"

namespace tarn::testing {
namespace {

// The filter "ok_" selects these tests in the crashing fixture. The crash cases derive their
// totals from the size of this list, but several later tests spell out "4 passed", so adding a
// test here means changing those texts too.
const std::vector<std::string> ok_tests = {"tests::ok_1", "tests::ok_2", "tests::ok_3",
                                           "tests::ok_4"};

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa". Callers mostly end the needle with a line break, which stops a name from
// matching a longer one that begins the same way.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// The stream closes when the function returns, so the bytes are on disk before the caller hands
// the path to another program. The path is valid only while the caller's TempDir exists.
std::string write_temp(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    // Binary mode keeps the bytes as the child wrote them, so the validators judge the real
    // output.
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    return path;
}

// Reads a JSON stream with Python's strict parser (no NaN, whole lines, valid UTF-8) and
// prints one "event name" line per test event and "suite event passed failed" for the summary.
constexpr const char* json_reader = R"(
import json, sys
def refuse(value): raise ValueError("not JSON: " + value)
data = open(sys.argv[1], "rb").read().decode("utf-8")
assert data.endswith("\n"), "the stream ends inside a line"
for line in data[:-1].split("\n"):
    event = json.loads(line, parse_constant=refuse)
    if event["type"] == "test":
        print(event["event"], event["name"])
    elif event["type"] == "suite" and event["event"] != "started":
        print("suite", event["event"], event["passed"], event["failed"])
)";

// Turns the stream into short lines that count_of can search, such as "failed
// tests::crash::aborts" or "suite failed 4 1". A malformed stream is recorded as a failure but
// does not stop the caller, which then gets the lines printed up to the bad one.
std::string read_json_events(const std::string& out) {
    TempDir dir;
    // Python puts the arguments after the script text into sys.argv from index 1, which is where
    // the script looks for the file.
    const ChildResult read = run_program("/usr/bin/python3", {"-c", json_reader,
                                                          write_temp(dir, "events.json", out)});
    EXPECT_EQ(read.exit_status, 0) << "the stream is not strict JSON lines:\n" << read.err << out;
    return read.out;
}

// Well-formed, and valid against the JUnit schema.
void expect_valid_junit(const std::string& out) {
    TempDir dir;
    const std::string path = write_temp(dir, "report.xml", out);
    // Attaches the whole document to any failure reported by the file check, whose temporary file
    // is gone by the time someone reads the message.
    SCOPED_TRACE(out);
    (void)expect_valid_junit_file(path);
}

struct CrashCase {
    // Becomes the last part of the GoogleTest name, so it must be unique and made of letters and
    // digits.
    std::string name;
    std::vector<std::string> selection;  // name filters besides "ok_"
    Env env;
    // When empty, the run is expected to succeed with status 0; otherwise with 101.
    std::vector<std::string> culprits;    // the tests reported failed
    // Must be the end of a line in the console formats, because it is searched for with a line
    // break after it. When empty, those checks are skipped.
    std::string message;                  // in each culprit's failure report
    // When empty, nothing is checked about captured output.
    std::string captured;                 // what a culprit printed before it crashed
    // The default lets most cases leave this member out. These tests count as passed, so they
    // raise the expected total.
    std::vector<std::string> also_passing = {};  // selected besides the ok_ tests
};

std::string case_name(const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; }
// GoogleTest finds this function through the namespace of CrashCase and uses it to show the
// parameter. Without it the struct would be shown as raw bytes.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class Crash : public ::testing::TestWithParam<CrashCase> {
protected:
    // Every run includes the ok_ tests beside the case's own selection, so each crash is also a
    // check that its neighbours keep their results. The filters add up: a test that matches one of
    // them runs.
    ChildResult run_format(const std::string& format, const std::string& threads) {
        const CrashCase& c = GetParam();
        std::vector<std::string> args = {"-Z", "unstable-options", "--format", format,
                                         "--test-threads", threads, "ok_"};
        args.insert(args.end(), c.selection.begin(), c.selection.end());
        // Works on a copy and adds one entry, so a setting of the case, such as the one-second
        // limit of HangWithTimeLimit, stays in force.
        Env env = c.env;
        env["TARN_UNSTABLE_FEATURES"] = "1";
        return run_program(fixture_executable("crashing"), args, env);
    }
};

// Each case is run eight times, in four formats at two thread counts. Nearly all counts are
// compared for equality with one, since a crash could either lose a result or cause a test to be
// run and reported again.
TEST_P(Crash, IsOneFailedTestInEveryFormat) {
    const CrashCase& c = GetParam();
    const int expected_status = c.culprits.empty() ? 0 : 101;
    const std::size_t passed = ok_tests.size() + c.also_passing.size();
    // For TwoAtOnce this gives "4 passed; 2 failed;", and for KilledBesideAnotherTest "5 passed; 1
    // failed;", because the neighbour in also_passing is added to the four ok_ tests.
    const std::string counts = std::to_string(passed) +
                               " passed; " + std::to_string(c.culprits.size()) + " failed;";
    // The list holds character pointers, so each pass builds its own string. With one thread the
    // crash meets no other test in progress; with four, others may be running when the process
    // dies and must still get their own results.
    for (const std::string threads : {"1", "4"}) {
        SCOPED_TRACE("--test-threads " + threads);
        {
            const ChildResult r = run_format("pretty", threads);
            EXPECT_EQ(r.exit_status, expected_status) << r.out << r.err;
            for (const std::string& ok : ok_tests) {
                EXPECT_EQ(count_of(r.out, "test " + ok + " ... ok\n"), 1u) << ok << "\n" << r.out;
            }
            for (const std::string& culprit : c.culprits) {
                // The result line and the section header below it must both appear once per
                // culprit, so a crash can neither go unexplained nor be explained twice.
                EXPECT_EQ(count_of(r.out, "test " + culprit + " ... FAILED\n"), 1u) << r.out;
                EXPECT_EQ(count_of(r.out, "---- " + culprit + " stdout ----\n"), 1u) << r.out;
                EXPECT_NE(r.out.find("thread '"), std::string::npos) << r.out;
            }
            if (!c.message.empty()) {
                // Counted over the whole output, so a reason attached to an innocent test fails
                // the check as surely as a missing one. TwoAtOnce expects the text twice, once for
                // each culprit.
                EXPECT_EQ(count_of(r.out, c.message + "\n"), c.culprits.size()) << r.out;
            }
            if (!c.captured.empty()) {
                // The text must follow directly after a section header: what the test printed
                // before the crash was kept, and it comes ahead of the reason.
                EXPECT_NE(r.out.find("stdout ----\n" + c.captured), std::string::npos) << r.out;
            }
            EXPECT_NE(r.out.find(counts), std::string::npos) << r.out;
        }
        {
            // No result lines are checked here, only the reasons and the totals.
            const ChildResult r = run_format("terse", threads);
            EXPECT_EQ(r.exit_status, expected_status) << r.out << r.err;
            if (!c.message.empty()) {
                EXPECT_EQ(count_of(r.out, c.message + "\n"), c.culprits.size()) << r.out;
            }
            EXPECT_NE(r.out.find(counts), std::string::npos) << r.out;
        }
        {
            const ChildResult r = run_format("json", threads);
            EXPECT_EQ(r.exit_status, expected_status) << r.out << r.err;
            // Going through the strict parser first also proves that the crash left no
            // half-written line in the stream.
            const std::string events = read_json_events(r.out);
            for (const std::string& ok : ok_tests) {
                // A start event must not be repeated when the remaining tests are carried on after
                // a crash.
                EXPECT_EQ(count_of(events, "started " + ok + "\n"), 1u) << events;
                EXPECT_EQ(count_of(events, "ok " + ok + "\n"), 1u) << events;
            }
            for (const std::string& culprit : c.culprits) {
                EXPECT_EQ(count_of(events, "started " + culprit + "\n"), 1u) << events;
                EXPECT_EQ(count_of(events, "failed " + culprit + "\n"), 1u) << events;
                // Matches one complete event line. The class that excludes line breaks keeps the
                // match from running into the next event, and the inner replacement puts a
                // backslash before each special character of the message, so "exit(0)" is searched
                // for as "exit\(0\)" and not read as a group.
                const std::regex line("\\{ \"type\": \"test\", \"name\": \"" + culprit +
                                      "\", \"event\": \"failed\", \"stdout\": \"[^\\n]*" +
                                      std::regex_replace(c.message, std::regex(R"([()\\.+*?\[\]])"),
                                                         R"(\$&)") +
                                      "[^\\n]*\" \\}\n");
                EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
            }
            for (const std::string& other : c.also_passing) {
                EXPECT_EQ(count_of(events, "started " + other + "\n"), 1u) << events;
                EXPECT_EQ(count_of(events, "ok " + other + "\n"), 1u) << events;
            }
            // The script prints the passed and failed totals last, so a single null dereference
            // beside the ok_ tests must give "suite failed 4 1", and the case without culprits
            // "suite ok 5 0".
            EXPECT_EQ(count_of(events, std::string("suite ") +
                                           (c.culprits.empty() ? "ok " : "failed ") +
                                           std::to_string(passed) + " " +
                                           std::to_string(c.culprits.size()) + "\n"),
                      1u)
                << events;
        }
        {
            const ChildResult r = run_format("junit", threads);
            EXPECT_EQ(r.exit_status, expected_status) << r.out << r.err;
            expect_valid_junit(r.out);
            // The tests attribute counts passed and failed together: four ok_ tests and one
            // culprit must appear as failures="1" tests="5".
            const std::size_t tests = passed + c.culprits.size();
            EXPECT_NE(r.out.find("failures=\"" + std::to_string(c.culprits.size()) + "\" tests=\"" +
                                 std::to_string(tests) + "\""),
                      std::string::npos)
                << r.out;
            // The number of failure elements must agree with the attribute checked above, and the
            // number of testcase elements with the total, so neither can be right while the other
            // is wrong.
            EXPECT_EQ(count_of(r.out, "<failure type=\"assert\"/>"), c.culprits.size()) << r.out;
            EXPECT_EQ(count_of(r.out, "<testcase "), tests) << r.out;
        }
    }
}

// Shared by the crash cases and by later tests that expect the same reason, so a change of wording
// is made once.
const std::string segv = "test process killed by signal 11 (SIGSEGV: invalid memory reference) "
                         "while this test ran";

// The members are name, selection, environment, culprits, message, captured text and, in a few
// cases, further passing tests. TruncatedRecord shows that a process exiting with status 0 is
// still a failure if its test never finished. The cases beside another test check that only the
// culprit is blamed, and ExpectedCrashPasses has no culprit, so its run must exit with 0 and five
// passes.
INSTANTIATE_TEST_SUITE_P(
    Ways, Crash,
    ::testing::Values(
        CrashCase{"NullDereference", {"crash::null_dereference"}, {},
                  {"tests::crash::null_dereference"}, segv, "before the fault\n"},
        CrashCase{"Abort", {"crash::aborts"}, {}, {"tests::crash::aborts"},
                  "test process killed by signal 6 (SIGABRT: process abort signal) while this "
                  "test ran",
                  "before abort\n"},
        CrashCase{"StackOverflow", {"crash::overflows_its_stack"}, {},
                  {"tests::crash::overflows_its_stack"},
                  "thread 'tests::crash::overflows_its_stack' has overflowed its stack", ""},
        CrashCase{"Exit0", {"crash::exits_with_0"}, {}, {"tests::crash::exits_with_0"},
                  "test called exit(0) while tests were running", "before exit\n"},
        CrashCase{"QuickExit", {"crash::quick_exits_with_4"}, {}, {"tests::crash::quick_exits_with_4"},
                  "test called quick_exit(4) while tests were running", ""},
        CrashCase{"UnderscoreExit3", {"crash::underscore_exits_with_3"}, {},
                  {"tests::crash::underscore_exits_with_3"},
                  "test process exited with status 3 while this test ran", ""},
        CrashCase{"FaultOnAThreadTheTestStarted", {"crash::faults_on_its_thread"}, {},
                  {"tests::crash::faults_on_its_thread"}, segv, "starting a thread\n"},
        CrashCase{"StackOverflowOnAThreadTheTestStarted", {"crash::overflows_on_its_thread"}, {},
                  {"tests::crash::overflows_on_its_thread"},
                  "thread '<unnamed>' has overflowed its stack", ""},
        CrashCase{"ExitOnAThreadTheTestStarted", {"crash::exits_from_its_thread"}, {},
                  {"tests::crash::exits_from_its_thread"},
                  "test called exit(7) while tests were running", ""},
        CrashCase{"TwoAtOnce", {"crash::together_"}, {},
                  {"tests::crash::together_a", "tests::crash::together_b"}, segv, ""},
        CrashCase{"UnnamedCulpritBesideAnotherTest",
                  {"crash::underscore_exits_beside_another", "crash::runs_beside_an_underscore_exit"},
                  {},
                  {"tests::crash::underscore_exits_beside_another"},
                  "test process exited with status 3 while this test ran", "",
                  {"tests::crash::runs_beside_an_underscore_exit"}},
        CrashCase{"KilledFromOutside", {"crash::killed_from_outside"}, {},
                  {"tests::crash::killed_from_outside"},
                  "test process killed by signal 9 (SIGKILL: killed) while this test ran", ""},
        CrashCase{"KilledBesideAnotherTest",
                  {"crash::killed_beside_another", "crash::runs_beside_a_kill"}, {},
                  {"tests::crash::killed_beside_another"},
                  "test process killed by signal 9 (SIGKILL: killed) while this test ran", "",
                  {"tests::crash::runs_beside_a_kill"}},
        CrashCase{"TruncatedRecord", {"crash::sends_a_truncated_record"}, {},
                  {"tests::crash::sends_a_truncated_record"},
                  "test process exited with status 0 while this test ran", ""},
        CrashCase{"CorruptRecord", {"crash::sends_a_corrupt_record"}, {},
                  {"tests::crash::sends_a_corrupt_record"},
                  "test process sent a malformed event record while this test ran", ""},
        CrashCase{"HangWithTimeLimit", {"stuck::hangs"}, {{"TARN_TEST_TIMEOUT", "1"}},
                  {"tests::stuck::hangs"}, "test exceeded the time limit of 1s and was stopped", ""},
        CrashCase{"ExpectedCrashPasses", {"crash::expected_to_crash"}, {}, {}, "", "",
                  {"tests::crash::expected_to_crash"}}),
    case_name);

// ---- the rest of a crash's report ---------------------------------------------------------

ChildResult run_crashing(std::vector<std::string> args, Env env = {}) {
    // Adds neither a format nor the unstable setting, unlike run_format. A caller that passes -Z
    // unstable-options must supply the environment entry itself.
    return run_program(fixture_executable("crashing"), std::move(args), std::move(env));
}

TEST(CrashReport, BacktraceStartsWhereTheSignalStruck) {
    const ChildResult r = run_crashing({"crash::aborts"}, {{"TARN_BACKTRACE", "1"}});
    EXPECT_EQ(r.exit_status, 101) << r.err;
    // Frame 0 has to follow the reason line directly, with nothing printed in between.
    EXPECT_NE(r.out.find("while this test ran\nstack backtrace:\n   0: "), std::string::npos) << r.out;
    // The trace must reach from the function that raised the signal to the test that called it, so
    // both frames are looked for.
    EXPECT_NE(r.out.find(": abort\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": tests::crash::aborts()\n"), std::string::npos) << r.out;
    // The handler's own frame must be left out, since it would say nothing about the crash.
    EXPECT_EQ(r.out.find("on_fatal_signal"), std::string::npos) << r.out;
    // The hint about asking for a backtrace has no place in a report that already contains one.
    EXPECT_EQ(r.out.find("note: run with"), std::string::npos) << r.out;
}

// A fault inside the crash handler (here an abort as it begins its report) ends the process at
// once, of the first signal, instead of waiting for an end that never comes: the report names
// the first crash, and the time limit never has to step in.
TEST(CrashReport, ASecondFaultInTheHandlerEndsTheProcessOfTheFirstSignal) {
    for (const std::string threads : {"1", "4"}) {
        SCOPED_TRACE("--test-threads " + threads);
        // The first variable makes the handler fault while it reports. The limit of five seconds
        // is a backstop: if the process hung instead of ending, the run would still finish and the
        // check for the time-limit text would fail.
        const ChildResult r = run_crashing({"--test-threads", threads, "ok_", "crash::null_dereference"},
                                           {{"TARN_FIXTURE_HANDLER_FAULT", "1"}, {"TARN_TEST_TIMEOUT", "5"}});
        EXPECT_EQ(r.exit_status, 101) << r.err;
        EXPECT_EQ(count_of(r.out, "test tests::crash::null_dereference ... FAILED\n"), 1u) << r.out;
        // The reason must name signal 11 from the test's own fault, not signal 6 from the abort
        // inside the handler.
        EXPECT_EQ(count_of(r.out, segv + "\n"), 1u) << r.out;
        EXPECT_EQ(r.out.find("exceeded the time limit"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("4 passed; 1 failed;"), std::string::npos) << r.out;
    }
}

TEST(CrashReport, LogFileHasAFailedLine) {
    TempDir dir;
    const std::string log = dir.file("run.log");
    // With two threads the order of the log lines can vary, so they are counted below instead of
    // compared as a whole file.
    const ChildResult r = run_crashing({"--logfile", log, "--test-threads", "2", "ok_",
                                        "crash::exits_with_0"});
    EXPECT_EQ(r.exit_status, 101) << r.err;
    const std::string lines = read_file(log);
    EXPECT_EQ(count_of(lines, "failed tests::crash::exits_with_0\n"), 1u) << lines;
    for (const std::string& ok : ok_tests) EXPECT_EQ(count_of(lines, "ok " + ok + "\n"), 1u) << lines;
}

TEST(CrashReport, WithoutCaptureTheReportGoesToStandardError) {
    const ChildResult r = run_crashing({"--no-capture", "ok_", "crash::underscore_exits_with_3"});
    EXPECT_EQ(r.exit_status, 101) << r.err;
    // With capturing off there is no section to hold the reason, so it must be found on standard
    // error.
    EXPECT_NE(r.err.find("test process exited with status 3 while this test ran\n"),
              std::string::npos)
        << r.err;
    // The output of a passing test now goes straight to standard output, which shows that
    // capturing really was off.
    EXPECT_NE(r.out.find("ok 2 prints\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 passed; 1 failed;"), std::string::npos) << r.out;
}

TEST(CrashReport, FailFastStopsAtTheCrash) {
    // A single thread is needed here: with more, other tests could already be running when the
    // crash stops the run, and the totals would vary.
    const ChildResult r = run_crashing({"-Z", "unstable-options", "--fail-fast", "--test-threads", "1",
                                        "ok_", "crash::aborts"},
                                       {{"TARN_UNSTABLE_FEATURES", "1"}});
    EXPECT_EQ(r.exit_status, 101) << r.err;
    // tests::crash::aborts sorts first: nothing runs after it.
    EXPECT_NE(r.out.find("0 passed; 1 failed;"), std::string::npos) << r.out;
    // The totals alone would not show a test that was started and then dropped, so its name must
    // be absent as well.
    EXPECT_EQ(r.out.find("tests::ok_1"), std::string::npos) << r.out;
}

TEST(CrashReport, InProcessRunDiesWithTheCrash) {
    const ChildResult r = run_crashing({"-Z", "unstable-options", "--force-run-in-process",
                                        "crash::aborts"},
                                       {{"TARN_UNSTABLE_FEATURES", "1"}});
    // There is no separate test process in this mode, so the abort kills the runner itself. The
    // child is therefore expected to end by a signal and has no exit status to check.
    EXPECT_EQ(r.signal, SIGABRT) << r.out << r.err;
    // A runner that died with the test cannot have printed a summary.
    EXPECT_EQ(r.out.find("test result"), std::string::npos) << r.out;
}

TEST(CrashReport, NoTestProcessMeansOneWarningAndARunInProcess) {
    // Makes starting a test process fail with error 11, the temporary lack of resources named in
    // the warning below.
    const ChildResult r = run_crashing({"ok_"}, {{"TARN_FIXTURE_FORK_ERROR", "11"}});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Equality proves that the warning comes once for the whole run and not once for each of the
    // four tests.
    EXPECT_EQ(r.err,
              "warning: cannot start a test process (Resource temporarily unavailable (os error "
              "11)); running the tests in this process\n");
    EXPECT_NE(r.out.find("4 passed; 0 failed;"), std::string::npos) << r.out;
}

// ---- a host program's own handlers ------------------------------------------------------

// A program that installed fatal-signal handlers before handing over to the runner still has
// them run, after the test process's record is out: the report names the crash as ever, even
// when the host's handler ends the process with a status of its own (it ran after the record,
// or there would be none), or never returns.
struct HostHandlerCase {
    // Both the filter and the last part of the full name: "segv" selects tests::segv and is
    // expected in its result line.
    std::string test;
    std::string message;
    std::string marker;  // what the host's handler writes on standard error
};

TEST(CrashReport, TheHostProgramsHandlersRunAfterTheRecord) {
    const std::vector<HostHandlerCase> cases = {
        {"segv", segv, "host handler ran: SIGSEGV\n"},
        {"aborts", "test process killed by signal 6 (SIGABRT: process abort signal) while this test ran",
         "host handler ran: SIGABRT\n"},
        {"bus", "test process killed by signal 7 (SIGBUS: access to undefined memory) while this test ran",
         "host handler ran: SIGBUS\n"},
    };
    for (const HostHandlerCase& c : cases) {
        for (const std::string threads : {"1", "4"}) {
            SCOPED_TRACE(c.test + " at --test-threads " + threads);
            // A handler that never returns could block the run for good, so timeout kills it after
            // 60 seconds. If the runner ends in time, timeout passes on its status, which makes
            // 101 the runner's own value; a kill would give a different one.
            const ChildResult r = run_program(
                "/usr/bin/timeout", {"-s", "KILL", "60", fixture_executable("host_handlers"),
                                     "--test-threads", threads, "ok", c.test});
            EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
            EXPECT_EQ(count_of(r.out, "test tests::ok ... ok\n"), 1u) << r.out;
            EXPECT_EQ(count_of(r.out, "test tests::" + c.test + " ... FAILED\n"), 1u) << r.out;
            EXPECT_EQ(count_of(r.out, c.message + "\n"), 1u) << r.out;
            // The marker proves that the host's handler really ran, and the count that it ran
            // once. The reason checked above shows that running it did not cost the runner its
            // record of the crash.
            EXPECT_EQ(count_of(r.err, c.marker), 1u) << r.err;
            EXPECT_NE(r.out.find("1 passed; 1 failed;"), std::string::npos) << r.out;
        }
    }
}

// ---- runs without a crash -----------------------------------------------------------------

// Run times, test times, measured benchmarks and thread ids differ from run to run; nothing
// else may.
std::string without_times(const std::string& text) {
    // Each replacement keeps the text around the number, so a missing label or a changed unit
    // still shows up as a difference.
    std::string out = std::regex_replace(text, std::regex(R"(finished in [0-9.]+s)"), "finished in Ts");
    // Covers the measured value and its spread together: "1,234 ns/iter (+/- 56)" becomes "N
    // ns/iter".
    out = std::regex_replace(out, std::regex(R"([0-9,]+ ns/iter \(\+/- [0-9,]+\))"), "N ns/iter");
    // The pattern contains a closing parenthesis followed by a quote, which would end a plain raw
    // string, hence the delimiter re. The captured key is put back, so median and deviation cannot
    // be confused.
    out = std::regex_replace(out, std::regex(R"re("(median|deviation)": [0-9]+)re"), "\"$1\": N");
    // The character class allows an exponent, since a very short time may be written as 1.2e-05.
    out = std::regex_replace(out, std::regex(R"("exec_time": [0-9.e+-]+)"), "\"exec_time\": T");
    out = std::regex_replace(out, std::regex(R"(time="[0-9.]+")"), "time=\"T\"");
    // The number in parentheses is the thread id, which differs between any two processes.
    return std::regex_replace(out, std::regex(R"(' \([0-9]+\) panicked)"), "' (N) panicked");
}

// The in-process run serves as the reference, so no approved files are needed. This holds only for
// fixtures that do not crash, because a crash would end the reference run itself.
TEST(WithoutACrash, EveryFormatPrintsWhatAnInProcessRunPrints) {
    // The first element of each entry is the fixture, and the rest are its extra arguments.
    const std::vector<std::vector<std::string>> runs = {
        {"failing"}, {"should_fail"}, {"printing", "--show-output"}, {"printing", "--no-capture"},
        {"ignored", "--include-ignored"}, {"fail_fast", "--fail-fast"}, {"benchmarks", "--bench"}};
    const Env env = {{"TARN_UNSTABLE_FEATURES", "1"}};
    for (const std::string format : {"pretty", "terse", "json", "junit"}) {
        for (const std::vector<std::string>& run : runs) {
            SCOPED_TRACE(format + " " + run.front() + (run.size() > 1 ? " " + run[1] : ""));
            // One thread for both runs, so that differences in scheduling cannot look like
            // differences in output.
            std::vector<std::string> args = {"-Z", "unstable-options", "--test-threads", "1",
                                             "--format", format};
            // Starts at the second element, because the first is the program's name and would
            // otherwise act as a test filter.
            args.insert(args.end(), run.begin() + 1, run.end());
            const ChildResult supervised = run_program(fixture_executable(run.front()), args, env);
            // The only difference between the two runs, so whatever the comparisons find comes
            // from supervision.
            args.push_back("--force-run-in-process");
            const ChildResult alone = run_program(fixture_executable(run.front()), args, env);
            // The statuses are compared with each other and not with a constant, since some of the
            // fixtures fail and others pass.
            EXPECT_EQ(supervised.exit_status, alone.exit_status);
            EXPECT_EQ(without_times(supervised.out), without_times(alone.out));
            EXPECT_EQ(without_times(supervised.err), without_times(alone.err));
        }
    }
}

// ---- the time-limit setting ---------------------------------------------------------------

TEST(TimeLimitSetting, MalformedValuesStopBeforeAnyTest) {
    // Zero, a negative number, a fraction, an empty value, a word and a sign without digits. The
    // empty value counts as set and wrong, not as unset.
    for (const std::string value : {"0", "-1", "1.5", "", "ten", "+"}) {
        SCOPED_TRACE("TARN_TEST_TIMEOUT=" + value);
        const ChildResult r = run_crashing({"ok_"}, {{"TARN_TEST_TIMEOUT", value}});
        EXPECT_EQ(r.exit_status, 101);
        // No output at all means that the setting is checked before the run prints its heading,
        // not when the first test starts.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("panicked at"), std::string::npos) << r.err;
        // The value must be repeated exactly as it was given, between backquotes: for "1.5" the
        // text begins "TARN_TEST_TIMEOUT is `1.5`".
        EXPECT_NE(r.err.find("TARN_TEST_TIMEOUT is `" + value +
                             "`, should be a positive number of seconds.\n"),
                  std::string::npos)
            << r.err;
    }
}

// A limit too large for a deadline on the clock says so and names the largest it takes, whether
// or not its digits fit in 64 bits; the largest itself is accepted, and no test reaches it.
TEST(TimeLimitSetting, TooLargeValuesNameTheLargestAccepted) {
    // The first value does not fit in 64 bits, the second is the largest that does, and the third
    // is 2 to the power of 32, just one above the accepted maximum. All three must give the same
    // message, though the first already fails while its digits are read.
    for (const std::string value : {"99999999999999999999", "18446744073709551615", "4294967296"}) {
        SCOPED_TRACE("TARN_TEST_TIMEOUT=" + value);
        const ChildResult r = run_crashing({"ok_"}, {{"TARN_TEST_TIMEOUT", value}});
        EXPECT_EQ(r.exit_status, 101);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("TARN_TEST_TIMEOUT is `" + value +
                             "`, too large; the largest accepted is 4294967295 seconds.\n"),
                  std::string::npos)
            << r.err;
    }
    // The other side of the boundary: one less than the last refused value must run normally.
    const ChildResult largest = run_crashing({"ok_"}, {{"TARN_TEST_TIMEOUT", "4294967295"}});
    EXPECT_EQ(largest.exit_status, 0) << largest.err;
}

TEST(TimeLimitSetting, APlusSignIsAccepted) {
    // The counterpart of the lone "+" refused above: a sign is allowed once digits follow it.
    const ChildResult r = run_crashing({"ok_"}, {{"TARN_TEST_TIMEOUT", "+30"}});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("4 passed; 0 failed;"), std::string::npos) << r.out;
}

// ---- interrupts ---------------------------------------------------------------------------

// Supervised, and in the runner's own process.
const std::vector<bool> both_ways = {false, true};

// With one thread the four ok_ tests finish before stuck::hangs begins, so the state at the moment
// of the signal is the same in each run and the callers can check exact totals.
ChildResult run_interrupted(const std::string& format, int signal, bool in_process) {
    ChildSpec child;
    child.program = fixture_executable("crashing");
    child.args = {"-Z", "unstable-options", "--format", format, "--test-threads", "1", "ok_",
                  "stuck::hangs"};
    if (in_process) child.args.push_back("--force-run-in-process");
    child.env = {{"TARN_UNSTABLE_FEATURES", "1"}};
    // The signal waits for this line on standard error, so it arrives while the hanging test is
    // running. A fixed delay could strike during start-up or in an earlier test.
    child.signal_after_stderr = "hanging\n";
    child.signal_to_send = signal;
    return run_child(child);
}

// An interrupted run is never a green one: every format's summary says it failed.
TEST(Interrupt, JunitDocumentOfTheFinishedTestsStaysValid) {
    for (const bool in_process : both_ways) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(in_process ? "in process" : "supervised");
            const ChildResult r = run_interrupted("junit", signal, in_process);
            EXPECT_EQ(r.exit_status, 101) << r.err;
            expect_valid_junit(r.out);
            // The unfinished test has no result, so the document must not mention it even by name.
            EXPECT_EQ(r.out.find("hangs"), std::string::npos) << r.out;
            // The document is whole: one line, ending the outermost element.
            EXPECT_EQ(count_of(r.out, "</testsuites>"), 1u) << r.out;
            // The ok_ tests ran before the hang, one at a time: each finished and is in it.
            for (const std::string& ok : ok_tests) {
                // Reduces "tests::ok_1" to "ok_1", because JUnit puts the module path into the
                // classname attribute and only the last part into the name.
                const std::string name = ok.substr(ok.rfind(':') + 1);
                EXPECT_EQ(count_of(r.out, "<testcase classname=\"tests\" name=\"" + name + "\""), 1u)
                    << r.out;
            }
            // With each ok_ test found once above, a total of four leaves no room for any other
            // entry.
            EXPECT_EQ(count_of(r.out, "<testcase "), ok_tests.size()) << r.out;
            // The interruption is counted as an error and not as a failure: no test failed, yet a
            // reader of the document must not take the run for a good one.
            EXPECT_NE(r.out.find("<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"1\" "
                                 "failures=\"0\""),
                      std::string::npos)
                << r.out;
        }
    }
}

TEST(Interrupt, ConsoleSummaryNamesTheTestStillRunning) {
    for (const bool in_process : both_ways) {
        for (const std::string format : {"pretty", "terse"}) {
            SCOPED_TRACE(in_process ? "in process" : "supervised");
            const ChildResult r = run_interrupted(format, SIGINT, in_process);
            EXPECT_EQ(r.exit_status, 101) << r.err;
            // The verdict is FAILED although no test failed, since the interruption alone decides
            // it.
            EXPECT_NE(r.out.find("test result: FAILED. 4 passed; 0 failed;"), std::string::npos) << r.out;
            const std::string last = "run interrupted; tests still running: tests::stuck::hangs\n";
            // Fatal, because the subtraction in the next line would wrap around if the output were
            // shorter than the expected text.
            ASSERT_GE(r.out.size(), last.size()) << r.out;
            // Compares the very end of the output, so nothing may be printed after the line that
            // names the running test.
            EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
        }
    }
}

TEST(Interrupt, JsonStreamEndsWithWholeLines) {
    for (const bool in_process : both_ways) {
        SCOPED_TRACE(in_process ? "in process" : "supervised");
        const ChildResult r = run_interrupted("json", SIGINT, in_process);
        EXPECT_EQ(r.exit_status, 101) << r.err;
        const std::string events = read_json_events(r.out);
        // Its start was already in the stream when the signal came, and the next check makes sure
        // that no success is made up for it afterwards.
        EXPECT_EQ(count_of(events, "started tests::stuck::hangs\n"), 1u) << events;
        EXPECT_EQ(events.find("ok tests::stuck::hangs"), std::string::npos) << events;
        for (const std::string& ok : ok_tests) EXPECT_EQ(count_of(events, "ok " + ok + "\n"), 1u) << events;
        // The totals are the same as in the console summary: four passed and none failed, under a
        // failed suite.
        EXPECT_EQ(count_of(events, "suite failed 4 0\n"), 1u) << events;
    }
}

// The runner's process ends after its test process, never before: a build tool that waits for
// the process, its group or its cgroup must find nothing of the run left. This process takes in
// the runner's orphans, so a test process left behind would show up here as a child.
TEST(TestProcess, HasEndedWhenTheRunnerEnds) {
    // Fatal, because without this setting an orphan would go to another process and the check
    // below would pass without having tested anything.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Whether a leftover process is still there depends on timing, so a single good run would
    // prove little.
    for (int run = 0; run < 20; ++run) {
        ChildSpec child;
        child.program = fixture_executable("trivial_table");
        child.env = {{"TRIVIAL_TESTS", "3"}};
        const ChildResult result = run_child(child);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        // Cleared so that the value read after waitpid cannot stem from an earlier call.
        errno = 0;
        // With WNOHANG a return of 0 would mean a child that is still running, and a process id
        // one that has ended but was left unreaped. Only -1 with ECHILD means there is no child at
        // all, which also requires that run_child has already waited for the runner itself.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a test process outlived the runner";
        EXPECT_EQ(errno, ECHILD);
    }
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace tarn::testing
