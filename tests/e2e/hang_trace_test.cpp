// A test stopped by its time limit with backtraces on: its report shows where its own thread
// stood, taken before the test process was ended, in every format, for each test stopped at
// once; a thread that cannot answer ends at the limit all the same, without a trace; without
// backtraces the report is what it always was.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/child_process.hpp"
#include "support/fixture_text.hpp"

namespace tarn::testing {
namespace {

const std::string fixture_source = "tests/fixtures/tables/hanging.cpp";

// "tests/fixtures/tables/hanging.cpp:{line}:" of the line marked "// at:{mark}", as a pattern.
std::string line_of(const std::string& mark) {
    const std::string location = location_in(fixture_source, "// at:" + mark);
    return std::regex_replace(location.substr(0, location.rfind(':') + 1), std::regex(R"(\.)"),
                              R"(\.)");
}

// The first lines of a report of a test stopped at a one-second limit.
std::string report_head(const std::string& test) {
    return "thread 'tests::" + test + "' (<tid>) panicked at " +
           location_in(fixture_source, test.substr(test.find("::") + 2) + ")") +
           ":\ntest exceeded the time limit of 1s and was stopped\n";
}

// The frame of `function` in a trace, with its source line.
std::regex frame_of(const std::string& function, const std::string& mark) {
    return std::regex("\n +[0-9]+: \\(anonymous namespace\\)::" + function + "\\(\\)\n +at " +
                      line_of(mark) + "[0-9]+\n");
}

// What each format gives as one test's failure report: the pretty section's body, the JSON
// failed event's "stdout", the JUnit test case's <system-out>; read by Python's parsers.
constexpr const char* report_reader = R"(
import json, sys, xml.etree.ElementTree as tree
form, path, name = sys.argv[1:]
data = open(path, encoding="utf-8").read()
if form == "json":
    for line in data.splitlines():
        event = json.loads(line)
        if event.get("name") == name and event.get("event") == "failed":
            sys.stdout.write(event["stdout"])
elif form == "junit":
    group, _, test = name.rpartition("::")
    for case in tree.fromstring(data).iter("testcase"):
        if case.get("classname") == group and case.get("name") == test:
            sys.stdout.write(case.find("system-out").text or "")
else:
    head = "---- " + name + " stdout ----\n"
    start = data.index(head) + len(head)
    following = [data.find("\n---- ", start) + 1, data.find("\nfailures:\n", start)]
    sys.stdout.write(data[start:min(end for end in following if end > 0)])
)";

std::string report_in(const std::string& format, const std::string& out, const std::string& name) {
    TempDir dir;
    const std::string path = dir.file("report");
    std::ofstream(path, std::ios::binary) << out;
    const ChildResult read =
        run_program("/usr/bin/python3", {"-c", report_reader, format, path, "tests::" + name});
    EXPECT_EQ(read.exit_status, 0) << read.err << out;
    return without_tids(read.out);
}

ChildResult run_hanging(const std::string& format, std::vector<std::string> filters,
                        Env env = {{"TARN_BACKTRACE", "1"}}) {
    std::vector<std::string> args = {"--format", format, "--test-threads", "4"};
    args.insert(args.end(), filters.begin(), filters.end());
    env["TARN_TEST_TIMEOUT"] = "1";
    return run_fixture_in_mode("hanging", false, std::move(args), std::move(env));
}

#ifdef TARN_THREAD_SANITIZED_BUILD
// The thread sanitizer's runtime delivers a signal to a thread blocked in read only once the
// call returns, which it never does.
constexpr bool blocked_reads_answer = false;
#else
constexpr bool blocked_reads_answer = true;
#endif

struct WhereCase {
    std::string test;
    std::string function;  // where the test's thread waits, its line marked with its name
    bool answers;          // whether the thread can answer where it waits
};

TEST(HangTrace, TheReportShowsWhereTheTestsThreadStoodInEveryFormat) {
    const std::vector<WhereCase> cases = {
        {"hangs::in_a_named_function", "hang_here", true},
        {"hangs::blocked_in_read", "wait_for_input", blocked_reads_answer},
    };
    for (const std::string format : {"pretty", "terse", "json", "junit"}) {
        SCOPED_TRACE(format);
        const ChildResult r =
            run_hanging(format, {"ok_", "hangs::in_a_named_function", "hangs::blocked_in_read"});
        EXPECT_EQ(r.exit_status, 101) << r.err;
        for (const WhereCase& c : cases) {
            SCOPED_TRACE(c.test);
            const std::string report = report_in(format == "terse" ? "pretty" : format, r.out, c.test);
            if (!c.answers) {
                EXPECT_EQ(report.rfind("\n" + report_head(c.test), 0), 0u) << report;
                EXPECT_EQ(report.find("stack backtrace:"), std::string::npos) << report;
                continue;
            }
            const std::string head = report_head(c.test) + "stack backtrace:\n   0: ";
            EXPECT_EQ(report.substr(0, head.size() + 1), "\n" + head) << report;
            EXPECT_TRUE(std::regex_search(report, frame_of(c.function, c.function))) << report;
            // Nothing of the handler that took the trace.
            EXPECT_EQ(report.find("on_trace_request"), std::string::npos) << report;
            EXPECT_EQ(report.find("note: run with"), std::string::npos) << report;
        }
    }
}

TEST(HangTrace, TestsStoppedTogetherEachShowTheirOwnThread) {
    const ChildResult r = run_hanging("pretty", {"together::"});
    EXPECT_EQ(r.exit_status, 101) << r.err;
    EXPECT_NE(r.out.find("0 passed; 3 failed;"), std::string::npos) << r.out;
    const std::vector<std::string> functions = {"hang_in_first", "hang_in_second", "hang_in_third"};
    const std::vector<std::string> tests = {"together::first", "together::second",
                                            "together::third"};
    for (std::size_t i = 0; i < tests.size(); ++i) {
        SCOPED_TRACE(tests[i]);
        const std::string report = report_in("pretty", r.out, tests[i]);
        EXPECT_EQ(report.rfind("\n" + report_head(tests[i]) + "stack backtrace:\n", 0), 0u) << report;
        for (std::size_t j = 0; j < functions.size(); ++j) {
            EXPECT_EQ(std::regex_search(report, frame_of(functions[j], functions[j])), i == j)
                << functions[j] << "\n" << report;
        }
    }
}

// Where no thread can be started for a test, the schedule's own thread runs it, and answers.
TEST(HangTrace, TheScheduleThreadAnswersForTheTestItRuns) {
    const ChildResult r = run_hanging("pretty", {"hangs::in_a_named_function"},
                                      {{"TARN_BACKTRACE", "1"}, {"TARN_MIN_STACK", "70000000000000"}});
    EXPECT_EQ(r.exit_status, 101) << r.err;
    const std::string report = report_in("pretty", r.out, "hangs::in_a_named_function");
    EXPECT_EQ(report.rfind("\n" + report_head("hangs::in_a_named_function") + "stack backtrace:\n", 0),
              0u)
        << report;
    EXPECT_TRUE(std::regex_search(report, frame_of("hang_here", "hang_here"))) << report;
}

// A thread with the signal blocked never answers: the test still ends at its limit, with the
// report it had before traces were taken, and the run goes on.
TEST(HangTrace, AThreadThatCannotAnswerEndsAtTheLimitWithoutATrace) {
    const ChildResult r = run_hanging("pretty", {"ok_", "hangs::with_every_signal_blocked"});
    EXPECT_EQ(r.exit_status, 101) << r.err;
    EXPECT_NE(r.out.find("test tests::ok_passes ... ok\n"), std::string::npos) << r.out;
    EXPECT_EQ(report_in("pretty", r.out, "hangs::with_every_signal_blocked"),
              "\n" + report_head("hangs::with_every_signal_blocked") + "\n");
}

TEST(HangTrace, WithoutBacktracesTheReportIsUnchanged) {
    for (const Env& env : {Env{{"TARN_BACKTRACE", std::nullopt}}, Env{{"TARN_BACKTRACE", "0"}}}) {
        SCOPED_TRACE(env.begin()->second.value_or("unset"));
        const ChildResult r = run_hanging("pretty", {"hangs::in_a_named_function"}, env);
        EXPECT_EQ(r.exit_status, 101) << r.err;
        EXPECT_EQ(report_in("pretty", r.out, "hangs::in_a_named_function"),
                  "\n" + report_head("hangs::in_a_named_function") +
                      "note: run with `TARN_BACKTRACE=1` environment variable to display a "
                      "backtrace\n\n");
    }
}

}  // namespace
}  // namespace tarn::testing
