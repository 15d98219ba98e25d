// The runner's core, end to end: the real executable and fixture tables run as child processes.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/approved.hpp"
#include "support/approved_scenario.hpp"
#include "support/child_process.hpp"
#include "support/fixture_text.hpp"
#include "support/scenario_name.hpp"

namespace tarn::testing {
namespace {

// Goes with `-Z unstable-options`: the tests below that pass that option set this variable as
// well.
const Env unstable = {{"TARN_UNSTABLE_FEATURES", "1"}};

#if defined(__SANITIZE_ADDRESS__)
// GCC tells of the sanitizer by a predefined macro, Clang through __has_feature; a compiler with
// neither gets false. A constant instead of a macro lets the stack test below ask in an ordinary
// `if`.
constexpr bool built_with_address_sanitizer = true;
#elif defined(__has_feature)
constexpr bool built_with_address_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool built_with_address_sanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
// Kept apart from the address sanitizer's constant because the two are separate build modes; the
// stack test makes the same exception for either.
constexpr bool built_with_thread_sanitizer = true;
#elif defined(__has_feature)
constexpr bool built_with_thread_sanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool built_with_thread_sanitizer = false;
#endif

// Turns the fixture's name into the path of its executable. Arguments and environment are taken by
// value and moved on, so callers can pass braced lists or reuse an Env of their own.
ChildResult run_fixture(const std::string& fixture, std::vector<std::string> args, Env env = {}) {
    return run_program(fixture_executable(fixture), std::move(args), std::move(env));
}

// The search goes on one byte after the last match, so overlapping matches count: `aa` is found
// twice in `aaa`. An empty needle would match at each position and give size + 1.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// ---- approved outputs ---------------------------------------------------------------------

using Scenario = ApprovedScenario;

// Holds no state: program, arguments, environment and expected status come with the parameter.
class SpineScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(SpineScenario, MatchesApprovedOutput) { expect_matches_approved(GetParam(), "spine_"); }

// Five of these scenarios ask for one thread, so that results come in table order and can be held
// against a saved text; default_run needs no such option, having a single test. The last field is
// the expected exit status, 101 where the run fails.
INSTANTIATE_TEST_SUITE_P(
    Runs, SpineScenario,
    ::testing::Values(
        Scenario{"default_run", models_executable(), {}, {}, 0},
        Scenario{"failing_sequential", fixture_executable("failing"), {"--test-threads", "1"}, {}, 101},
        Scenario{"should_fail", fixture_executable("should_fail"), {"--test-threads", "1"}, {}, 101},
        Scenario{"ignored", fixture_executable("ignored"), {"--test-threads", "1"}, {}, 0},
        Scenario{"printing_show_output", fixture_executable("printing"),
                 {"--test-threads", "1", "--show-output"}, {}, 101},
        Scenario{"fail_fast_sequential", fixture_executable("fail_fast"),
                 {"-Z", "unstable-options", "--fail-fast", "--test-threads", "1"}, unstable, 101},
        Scenario{"spawn_refused_for_resources", fixture_executable("spawning"), {},
                 {{"TARN_FIXTURE_SPAWN_ERROR", "11"}}, 101}),
    scenario_test_name);

// ---- the failure report -------------------------------------------------------------------

TEST(FailureReport, NamesTheFailingCheckAndHoldsOneMessage) {
    const ChildResult result = run_fixture("failing", {"--test-threads", "1"});
    EXPECT_EQ(result.exit_status, 101);
    // The location is looked up by the text of the check, so the check may move within the fixture
    // without a change here. The text itself must stay as it is in the source.
    const std::string first = location_in("tests/fixtures/tables/failing.cpp",
                                          "TARN_ASSERT_EQ((image + patch - 1) / patch, 27u)");
    const std::string second =
        location_in("tests/fixtures/tables/failing.cpp", "TARN_ASSERT_NE(1, 1)");
    // The search starts at the parenthesis that closes the thread id, so the id, which varies from
    // run to run, need not be masked.
    EXPECT_NE(result.out.find(") panicked at " + first + ":\n"
                              "assertion `left == right` failed\n  left: 28\n right: 27\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("panicked at " + second + ":\n"
                              "assertion `left != right` failed\n  left: 1\n right: 1\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("thread 'tests::rounds_the_grid_up' ("), std::string::npos);
    EXPECT_EQ(count_of(result.out, "assertion `left == right` failed"), 1u)
        << "the first failing check ends the test";
    // The two locations above prove at least two reports in this output, yet the note may appear
    // only once.
    EXPECT_EQ(count_of(result.out,
                       "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n"),
              1u)
        << "the note comes once per process";
    // With capture on, the reports travel in the standard output with the results.
    EXPECT_EQ(result.err, "");
}

TEST(FailureReport, BacktraceSettingGivesAStackTraceInsteadOfTheNote) {
    // The argument `rounds` is a name filter that picks the test tests::rounds_the_grid_up.
    const ChildResult result =
        run_fixture("failing", {"--test-threads", "1", "rounds"}, {{"TARN_BACKTRACE", "1"}});
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.out.find("stack backtrace:\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("tests::rounds_the_grid_up()"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("note: run with"), std::string::npos);

    // The value 0 means off and is not taken as merely set: the trace is gone and the note is
    // back.
    const ChildResult off =
        run_fixture("failing", {"--test-threads", "1", "rounds"}, {{"TARN_BACKTRACE", "0"}});
    EXPECT_EQ(off.out.find("stack backtrace:"), std::string::npos);
    EXPECT_NE(off.out.find("note: run with `TARN_BACKTRACE=1`"), std::string::npos);
}

TEST(FailureReport, BacktraceStartsAtTheFailingCheckWithItsFileAndLine) {
    const ChildResult result =
        run_fixture("failing", {"--test-threads", "1", "rounds"}, {{"TARN_BACKTRACE", "1"}});
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.out.find("stack backtrace:\n"
                              "   0: tests::rounds_the_grid_up()\n"
                              "             at tests/fixtures/tables/failing.cpp:13:"),
              std::string::npos)
        << result.out;
    // The runner's own functions in the fixture are named from the symbol table, not left
    // unknown (frames of system libraries without symbols may still be).
    std::istringstream lines(result.out);
    // A line is wrong only if it has both the unknown mark and the fixture's path.
    for (std::string line; std::getline(lines, line);) {
        const bool unknown_in_fixture = line.find("<unknown> at ") != std::string::npos &&
                                        line.find(fixture_executable("failing")) != std::string::npos;
        EXPECT_FALSE(unknown_in_fixture) << line;
    }
}

TEST(FailureReport, TheDwarfReaderIsLoadedOnlyForATrace) {
    // The dynamic loader's own log names every library it loads.
    const std::string loaded = "file=libdw.so.1";
    // LD_DEBUG makes the loader write its log to standard error, so that is the stream searched,
    // and it is not expected to be empty. The trace is switched off explicitly, so the result does
    // not hang on a default.
    const ChildResult plain = run_fixture("failing", {"--test-threads", "1", "rounds"},
                                          {{"LD_DEBUG", "files"}, {"TARN_BACKTRACE", "0"}});
    EXPECT_EQ(plain.exit_status, 101);
    EXPECT_EQ(plain.err.find(loaded), std::string::npos) << "a run without a trace loads it";

    // The counterpart gives the first half its meaning: it proves that the searched text does
    // appear in the log when the library is loaded. Without it, a misspelled name would pass
    // unnoticed.
    const ChildResult traced = run_fixture("failing", {"--test-threads", "1", "rounds"},
                                           {{"LD_DEBUG", "files"}, {"TARN_BACKTRACE", "1"}});
    EXPECT_EQ(traced.exit_status, 101);
    EXPECT_NE(traced.err.find(loaded), std::string::npos) << traced.err;
}

TEST(FailureReport, WithoutTheDwarfReaderTheTraceStillNamesItsFrames) {
    // A libdw.so.1 without the reader's functions comes first on the library path.
    const ChildResult result =
        run_fixture("failing", {"--test-threads", "1", "rounds"},
                    {{"TARN_BACKTRACE", "1"},
                     {"LD_LIBRARY_PATH", std::string(TARN_FIXTURE_DIR) + "/no-dwarf-reader"}});
    // A reader that cannot be used does not change the outcome: the run ends with the status of a
    // failed test, not with a crash.
    EXPECT_EQ(result.exit_status, 101);
    // Frame 1 follows frame 0 directly, with no `at` line between them, so the function's name is
    // found without the reader while its source line is not.
    EXPECT_NE(result.out.find("stack backtrace:\n   0: tests::rounds_the_grid_up()\n   1: "),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("             at "), std::string::npos) << "no source lines";
}

// ---- capture ------------------------------------------------------------------------------

TEST(Capture, EverythingATestPrintsLandsInItsOwnOutput) {
    // Four threads for four tests let them run side by side, so output that went to the wrong test
    // would show.
    const ChildResult result =
        run_fixture("printing", {"--test-threads", "4", "--show-output"});
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err, "") << "nothing reaches standard error while capture is on";
    const std::string threads_block = "---- tests::prints_from_threads stdout ----\n";
    const std::size_t block = result.out.find(threads_block);
    ASSERT_NE(block, std::string::npos) << result.out;
    // The block ends at the first blank line. The length takes in the first of the two line feeds,
    // so that the last printed line can still be matched with its line end. If no blank line
    // follows, npos + 1 wraps to 0 and the length, 0 - block, becomes so large that substr takes
    // all the rest.
    const std::size_t block_end = result.out.find("\n\n", block);
    const std::string own = result.out.substr(block, block_end + 1 - block);
    for (const char* text : {"from a started thread\n", "from a thread it started\n", "to std::clog\n"}) {
        EXPECT_NE(own.find(text), std::string::npos) << text << " in\n" << result.out;
        // Found in the test's own block and once in the whole report: together this means it shows
        // up nowhere else.
        EXPECT_EQ(count_of(result.out, text), 1u) << text;
    }
    for (const char* text : {"tarn::println line\n", "std::cout line\n", "passing output\n",
                             "to std::cerr\n"}) {
        EXPECT_EQ(count_of(result.out, text), 1u) << text << " in\n" << result.out;
    }
    // If the header were missing, find would give npos, the largest value, and the comparison
    // would fail too.
    EXPECT_LT(result.out.find("running 4 tests"), result.out.find("tarn::println line"));
}

TEST(Capture, NoCaptureLetsOutputThrough) {
    const ChildResult result = run_fixture("printing", {"--test-threads", "1", "--no-capture"});
    EXPECT_EQ(result.exit_status, 101);
    // Without capture each stream keeps its own way: what was written to std::cerr and the failure
    // report come out on standard error, ordinary output on standard output.
    EXPECT_NE(result.err.find("to std::cerr\n"), std::string::npos);
    EXPECT_NE(result.err.find("from a thread it started\n"), std::string::npos);
    EXPECT_NE(result.err.find("panicked at tests/fixtures/tables/printing.cpp"), std::string::npos);
    EXPECT_NE(result.out.find("from a started thread\n"), std::string::npos);
    EXPECT_EQ(result.out.find("---- tests::prints_and_fails stdout ----"), std::string::npos)
        << "the failures section has nothing to show: the record carries no output";
}

TEST(Capture, TerminateWritesTheCapturedBytesFirst) {
    // In one process the end of the test is the end of the runner, so SIGABRT is seen here as the
    // signal that ended the child.
    const ChildResult result =
        run_fixture("terminating", {"-Z", "unstable-options", "--force-run-in-process"}, unstable);
    EXPECT_EQ(result.signal, SIGABRT);
    // The bytes are still held by the capture when terminate is called; if they were not written
    // out before the abort, they would be lost with the process.
    EXPECT_NE(result.out.find("printed before the end\nand through tarn::println\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("terminate called"), std::string::npos) << result.err;
}

TEST(Capture, OutputLargerThanAPipeReachesTheReportWhole) {
    const ChildResult result =
        run_fixture("large_output", {"-Z", "unstable-options", "--format", "json", "--show-output"},
                    unstable);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The block is already in its JSON form: 999 letters and a line feed escaped as two characters
    // stand for 1,000 printed bytes. 300 of them are 300,000 bytes, well above the 65,536 that a
    // Linux pipe holds by default.
    std::string block(999, 'x');
    block += "\\n";
    std::string printed;
    for (int i = 0; i < 300; ++i) printed += block;
    const std::string line = "{ \"type\": \"test\", \"name\": \"tests::prints_a_lot\", \"event\": "
                             "\"ok\", \"stdout\": \"" + printed + "\" }\n";
    EXPECT_NE(result.out.find(line), std::string::npos) << "the result line is cut or split";
    // The four lines are the start of the suite, the start of the test, its result and the end of
    // the suite. The printed line feeds are escaped and so add none.
    EXPECT_EQ(count_of(result.out, "\n"), 4u) << "one line per event, nothing else";
}

// A failing test that prints 30,000 lines (3 MB) is carried through the capture and every
// report format in pieces: the bytes must come out exactly as if handled whole. The report of
// the same test printing nothing shows where the lines belong, and each format's form of one
// line is spelled out here, so that a cut between pieces going wrong shows as a difference.
struct LargeOutputCase {
    // Also the last part of the test's name, so it is limited to letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // In the report of the empty run, `marker` stands where the report of the large run has
    // `replacement` followed by the printed lines, each in the form `line`.
    std::string marker;
    // Equal to `marker` where output leaves the surrounding text as it is; for JUnit it differs,
    // since the empty CDATA section disappears once there are lines.
    std::string replacement;
    // Holds the escaping of the format and its form of the line end, so that repeating it gives
    // the expected bytes without any separator.
    std::string line;
};

// googletest finds this overload by the argument's type and shows the case's name instead of a
// dump of the struct.
void PrintTo(const LargeOutputCase& c, std::ostream* out) { *out << c.name; }

class LargeOutput : public ::testing::TestWithParam<LargeOutputCase> {};

TEST_P(LargeOutput, ReachesTheReportExactlyAsPrinted) {
    const LargeOutputCase& c = GetParam();
    constexpr int lines = 30000;
    Env env = unstable;
    env["PRINTING_LINES"] = "0";
    // The reference run: same test, same arguments, no lines. The second run changes nothing but
    // the count.
    const ChildResult empty = run_fixture("printing_lines", c.args, env);
    env["PRINTING_LINES"] = std::to_string(lines);
    const ChildResult large = run_fixture("printing_lines", c.args, env);
    // 101 is the expected status for both, as the test fails after printing; any other status
    // would make the comparison meaningless.
    ASSERT_EQ(empty.exit_status, 101) << empty.err;
    ASSERT_EQ(large.exit_status, 101) << large.err;

    const std::size_t at = empty.out.find(c.marker);
    ASSERT_NE(at, std::string::npos) << escaped(empty.out);
    // A second marker would leave open where the lines belong, since the text is put together at
    // the first one.
    ASSERT_EQ(empty.out.find(c.marker, at + 1), std::string::npos) << "one place only";
    std::string printed = c.replacement;
    for (int i = 0; i < lines; ++i) printed += c.line;
    // Must stop the test, not just note the failure: on a shorter report the substr below would
    // start behind the end and throw.
    ASSERT_GT(large.out.size(), at + printed.size());
    // Compared as a truth value, so that a difference does not print two strings of 3 MB each.
    EXPECT_TRUE(large.out.compare(at, printed.size(), printed) == 0)
        << "the printed lines are not shown exactly, from byte " << at;
    // Around the lines the two reports differ only in what varies from run to run.
    const std::string around =
        large.out.substr(0, at) + c.marker + large.out.substr(at + printed.size());
    // Putting the marker back in place of the lines must give the empty run's report again, so
    // text lost or added before or after the lines shows here.
    EXPECT_EQ(mask_varying(around), mask_varying(empty.out));
}

// Each piece is awkward for some format: `]]>` ends a CDATA section, `<?` and `&` have a meaning
// in XML, quotes and the tab need escapes in JSON, and the two bytes \xC3\xA9 are one UTF-8
// character that a cut could split.
const std::string printed_line = "line ]]> <? & \"quoted\" \xC3\xA9 \t";
// Fills the line to a round size: the text above has 27 bytes, so 99 - 27 = 72 dots, and with the
// line feed a line is 100 bytes. 30,000 lines make 3,000,000. It reads the size of printed_line
// and so has to be defined after it.
const std::string dots(99 - printed_line.size(), '.');

// Pretty and terse show the bytes unchanged. JSON escapes quotes, tab and line feed but leaves the
// two-byte character alone. JUnit breaks `]]>` and `<?` over neighbouring CDATA sections and
// writes the line feed between sections as a character reference.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, LargeOutput,
    ::testing::Values(
        LargeOutputCase{"pretty", {}, "---- tests::prints_lines_then_fails stdout ----\n",
                        "---- tests::prints_lines_then_fails stdout ----\n",
                        printed_line + dots + "\n"},
        LargeOutputCase{"terse", {"-q"}, "---- tests::prints_lines_then_fails stdout ----\n",
                        "---- tests::prints_lines_then_fails stdout ----\n",
                        printed_line + dots + "\n"},
        LargeOutputCase{"json", {"-Z", "unstable-options", "--format", "json"}, "\"stdout\": \"",
                        "\"stdout\": \"",
                        "line ]]> <? & \\\"quoted\\\" \xC3\xA9 \\t" + dots + "\\n"},
        // The failure report begins with a line feed, which meets the last printed one: the
        // section between them is empty and dropped.
        LargeOutputCase{"junit", {"-Z", "unstable-options", "--format", "junit"},
                        "<system-out><![CDATA[]]>", "<system-out>",
                        "<![CDATA[line ]]]]><![CDATA[> <]]><![CDATA[? & \"quoted\" \xC3\xA9 \t" +
                            dots + "]]>&#xA;"}),
    [](const ::testing::TestParamInfo<LargeOutputCase>& info) {
        return std::string(info.param.name);
    });

// ---- schedules ----------------------------------------------------------------------------

TEST(Schedule, ParallelResultsArriveInFinishingOrder) {
    // tests::slow stands first in the table, so the other order in the report can come only from
    // running both at once.
    const ChildResult result = run_fixture("timing", {"--test-threads", "2"});
    EXPECT_EQ(result.exit_status, 0);
    const std::size_t quick = result.out.find("test tests::slower_quick ... ok\n");
    const std::size_t slow = result.out.find("test tests::slow ... ok\n");
    ASSERT_NE(quick, std::string::npos) << result.out;
    // Both lines must be there before they are compared: a missing one would be npos, and `quick <
    // npos` would hold without proving anything.
    ASSERT_NE(slow, std::string::npos) << result.out;
    EXPECT_LT(quick, slow) << result.out;
}

TEST(Schedule, SequentialKeepsTableOrder) {
    const ChildResult result = run_fixture("timing", {"--test-threads", "1"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_LT(result.out.find("test tests::slow ... ok\n"),
              result.out.find("test tests::slower_quick ... ok\n"))
        << result.out;
}

TEST(Schedule, LongTestIsWarnedExactlyOnceAndOnlyInParallel) {
    // Shortens the wait to 150 ms in the fixture; the text of the warning keeps its 60 seconds
    // regardless.
    const Env shortened = {{"TARN_FIXTURE_WARNING_MS", "150"}};
    const std::string warning = "test tests::slow has been running for over 60 seconds\n";
    const ChildResult parallel = run_fixture("timing", {"--test-threads", "2"}, shortened);
    EXPECT_EQ(parallel.exit_status, 0);
    EXPECT_EQ(count_of(parallel.out, warning), 1u) << parallel.out;
    // Counted again without the test's name, so that a warning about any other test would be
    // noticed.
    EXPECT_EQ(count_of(parallel.out, "has been running"), 1u) << parallel.out;
    EXPECT_LT(parallel.out.find(warning), parallel.out.find("test tests::slow ... ok"));

    // The wait is just as short here, so the missing warning is due to running one test at a time.
    const ChildResult sequential = run_fixture("timing", {"--test-threads", "1"}, shortened);
    EXPECT_EQ(count_of(sequential.out, "has been running"), 0u) << sequential.out;
}

TEST(Schedule, FailFastInParallelLeavesRunningTestsBehind) {
    // c_runs_long sleeps for an hour: the run can only end because it is abandoned.
    const ChildResult result = run_fixture(
        "fail_fast", {"-Z", "unstable-options", "--fail-fast", "--test-threads", "3"}, unstable);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.out.find("test tests::b_fails ... FAILED\n"), std::string::npos) << result.out;
    // The abandoned test gets no result line, while the summary below is still printed.
    EXPECT_EQ(result.out.find("c_runs_long ..."), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\ntest result: FAILED."), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
}

TEST(Schedule, TasksetToOneProcessorRunsSequentially) {
    // The first processor this process may use: processor 0 need not be one of them.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Has to succeed before the loop, which would otherwise search a set that was never filled in.
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
    ChildSpec child;
    child.program = fixture_executable("timing");
    // No thread option is given, so the thread count has to follow from this single processor.
    // That slow is reported before slower_quick shows the tests ran one at a time.
    child.cpus = std::to_string(first);
    const ChildResult result = run_child(child);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_LT(result.out.find("test tests::slow ... ok\n"),
              result.out.find("test tests::slower_quick ... ok\n"))
        << result.out;
}

// Runs the timing fixture inside a new cgroup v1 cpu group with the given quota.
std::optional<ChildResult> run_in_cpu_quota(const std::string& quota_us) {
    // The process id keeps test processes that run at the same time from sharing a group.
    const std::string group = "/sys/fs/cgroup/cpu/tarn-test-" + std::to_string(::getpid());
    // No cgroup v1 cpu directory, missing rights or a group of that name already there all end
    // here; the empty result lets the caller skip.
    if (::mkdir(group.c_str(), 0755) != 0) return std::nullopt;
    std::optional<ChildResult> result;
    {
        std::ofstream quota(group + "/cpu.cfs_quota_us");
        std::ofstream period(group + "/cpu.cfs_period_us");
        // The quota is counted against this period: 150000 out of 100000 microseconds is 1.5
        // processors, 200000 is 2.
        period << "100000";
        period.close();
        quota << quota_us;
        quota.close();
        // Looked at after closing, when the buffered values have really been written; a file that
        // did not open fails here as well. The run is then left out, but the group is still
        // removed below.
        if (quota.good() && period.good()) {
            ChildSpec child;
            child.program = "/bin/sh";
            // The shell puts its own process into the group and then becomes the fixture by exec,
            // which keeps the process id. The runner is thus inside the group from its first
            // instruction and finds the quota in force.
            child.args = {"-c", "echo $$ > " + group + "/cgroup.procs && exec " +
                                   fixture_executable("timing")};
            // The child has to be over before the rmdir below, as a group that still holds a
            // process cannot be removed.
            result = run_child(child);
        }
    }
    ::rmdir(group.c_str());
    return result;
}

TEST(Schedule, CgroupQuotaLowersTheThreadCount) {
    // With only two processors, the quota of 2 further down would give the same thread count as no
    // quota at all.
    if (::sysconf(_SC_NPROCESSORS_ONLN) < 3) GTEST_SKIP() << "needs at least 3 processors";
    const auto fractional = run_in_cpu_quota("150000");  // 1.5 processors: one at a time
    if (!fractional) GTEST_SKIP() << "cannot create a cpu cgroup here (needs cgroup v1 cpu, root)";
    EXPECT_EQ(fractional->exit_status, 0) << fractional->err;
    EXPECT_LT(fractional->out.find("test tests::slow ... ok\n"),
              fractional->out.find("test tests::slower_quick ... ok\n"))
        << fractional->out;
    // Two whole processors let both tests run at once, so the quick one is reported first. The
    // group could be created a moment ago, so a failure now is an error and no reason to skip.
    const auto two = run_in_cpu_quota("200000");
    ASSERT_TRUE(two.has_value());
    EXPECT_LT(two->out.find("test tests::slower_quick ... ok\n"),
              two->out.find("test tests::slow ... ok\n"))
        << two->out;
}

// ---- thread count setting -------------------------------------------------------------------

// The report names the place in the runner that found the problem: the line of the call that
// stops the runner (the column differs between compilers).
std::string mask_runner_column(std::string text) {
    // Keeps path and line and replaces the number behind them: `src/run/threads.cpp:12:5:` becomes
    // `src/run/threads.cpp:12:<col>:`. Only files one directory below src, named in lower-case
    // letters and underscores, are matched.
    static const std::regex column("(panicked at src/[a-z_]+/[a-z_]+\\.cpp:[0-9]+):[0-9]+:");
    return std::regex_replace(text, column, "$1:<col>:");
}

TEST(ThreadCountSetting, BadValuesStopTheProcessBeforeAnyOutput) {
    // The location ends in line and column; the cut at the last colon drops the column, to which
    // the expected text then adds the mask.
    std::string where = location_in("src/run/threads.cpp", "runner_failure(");
    where = where.substr(0, where.rfind(':'));
    // Among them are zero, a negative number, a word, a number after a space, and 2 to the power
    // of 64, one more than 64 bits can hold.
    for (const char* value : {"0", "-1", "abc", "", " 4", "18446744073709551616"}) {
        const ChildResult result = run_fixture("timing", {}, {{"TARN_TEST_THREADS", value}});
        EXPECT_EQ(result.exit_status, 101) << value;
        EXPECT_EQ(result.out, "") << value;
        // The whole of standard error is compared, so the message has to be the only thing written
        // there.
        EXPECT_EQ(mask_runner_column(mask_thread_ids(result.err)),
                  "\nthread 'main' (<tid>) panicked at " + where + ":<col>:\nTARN_TEST_THREADS is `" +
                      value + "`, should be a positive integer.\n"
                      "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n")
            << value;
    }
}

TEST(ThreadCountSetting, PlusSignIsAcceptedAndTheOptionWins) {
    // The order proves the value is used: quick before slow needs two threads. The text `slow ...
    // ok` does not match inside `slower_quick ... ok`, so the two searches cannot be confused.
    const ChildResult plus = run_fixture("timing", {}, {{"TARN_TEST_THREADS", "+2"}});
    EXPECT_EQ(plus.exit_status, 0) << plus.err;
    EXPECT_LT(plus.out.find("slower_quick ... ok"), plus.out.find("slow ... ok")) << plus.out;
    // Table order again, so the number after the sign counts and not merely some default.
    const ChildResult one = run_fixture("timing", {}, {{"TARN_TEST_THREADS", "+1"}});
    EXPECT_LT(one.out.find("slow ... ok"), one.out.find("slower_quick ... ok")) << one.out;
    const ChildResult option_given =
        run_fixture("timing", {"--test-threads", "2"}, {{"TARN_TEST_THREADS", "abc"}});
    EXPECT_EQ(option_given.exit_status, 0) << "the setting is not read when the option is given";
    const ChildResult listing = run_fixture("timing", {"--list"}, {{"TARN_TEST_THREADS", "abc"}});
    EXPECT_EQ(listing.exit_status, 0) << "a listing never reads the setting";
}

// ---- thread creation ------------------------------------------------------------------------

TEST(ThreadCreation, ThreadIsNamedAfterTheTestCutToTheSystemLimit) {
    const ChildResult result =
        run_fixture("threads", {"names_its_thread", "--show-output", "--test-threads", "2"});
    EXPECT_EQ(result.exit_status, 0);
    // Linux allows 15 bytes for a thread's name, and `tests::names_it` is exactly 15 long. The
    // runner's own record, checked next, keeps the full name.
    EXPECT_NE(result.out.find("os name: tests::names_it\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("runtime name: tests::names_its_thread_after_the_test\n"),
              std::string::npos)
        << result.out;
}

TEST(ThreadCreation, MinimumStackSettingEnlargesTheTestsStack) {
    // 16777216 bytes are 16 MiB, enough for the test's 4 MiB of frames; the plus sign is accepted
    // here too.
    const ChildResult enlarged =
        run_fixture("threads", {"deep_stack"}, {{"TARN_MIN_STACK", "+16777216"}});
    EXPECT_EQ(enlarged.exit_status, 0) << enlarged.out << enlarged.err;
    const ChildResult default_stack = run_fixture("threads", {"deep_stack"});
    EXPECT_NE(default_stack.exit_status, 0) << "4 MiB of frames overflow the 2 MiB default";
    // The same size written with a unit. Were it understood, the test would pass as in the first
    // run, so its failure shows that the default stack was used.
    const ChildResult disregarded =
        run_fixture("threads", {"deep_stack"}, {{"TARN_MIN_STACK", "16 MiB"}});
    EXPECT_NE(disregarded.exit_status, 0) << "a value that is not a byte count is disregarded";
    // A stack below the system minimum is raised to it rather than refused. (The address and
    // thread sanitizers' own frames need more than that minimum, so there the test itself
    // overflows.)
    const ChildResult tiny = run_fixture("threads", {"names_its_thread"}, {{"TARN_MIN_STACK", "1"}});
    // Holds in sanitizer builds as well, since it asks only that the thread could be created and
    // not that the test got through.
    EXPECT_EQ(tiny.err.find("failed to spawn thread"), std::string::npos) << tiny.err;
    if (!built_with_address_sanitizer && !built_with_thread_sanitizer) {
        EXPECT_EQ(tiny.exit_status, 0) << tiny.err;
    }
}

TEST(ThreadCreation, ResourceRefusalRunsTheTestOnTheRunnersThread) {
    const ChildResult result = run_fixture("spawning", {}, {{"TARN_FIXTURE_SPAWN_ERROR", "11"}});
    EXPECT_EQ(result.exit_status, 101);
    // The test's output and its failure report stand directly one after the other and both name
    // the main thread, which shows where the test ran and that its result was still recorded.
    EXPECT_NE(result.out.find("running on 'main'\n\nthread 'main' ("), std::string::npos)
        << "output and report still captured:\n" << result.out;
    EXPECT_EQ(result.err, "");
}

TEST(ThreadCreation, OtherErrorsStopTheProcess) {
    // Unlike error 11 in the test above, error 1 does not lead to a second try on the runner's
    // thread.
    const ChildResult result = run_fixture("spawning", {}, {{"TARN_FIXTURE_SPAWN_ERROR", "1"}});
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.err.find("\nthread 'main' ("), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(":\nfailed to spawn thread to run test: Operation not permitted "
                              "(os error 1)\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("running on"), std::string::npos);
    // The runner's own failure in its test process is not blamed on the test.
    EXPECT_EQ(result.out.find("FAILED"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("test result"), std::string::npos) << result.out;
}

// ---- benchmarks ---------------------------------------------------------------------------

TEST(Benchmarks, RunOnceAsTestsWithoutBench) {
    const ChildResult result = run_fixture("benchmarks", {"--test-threads", "1", "--show-output"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("test tests::counts_once ... ok\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("test tests::sums_a_small_vector ... ok\n"), std::string::npos);
    EXPECT_NE(result.out.find("iterations: 1\n"), std::string::npos) << result.out;
    // One plain test and two benchmarks make 3 passed; run this way, the benchmarks count as tests
    // and none as measured.
    EXPECT_NE(result.out.find("3 passed; 0 failed; 0 ignored; 0 measured;"), std::string::npos);
}

TEST(Benchmarks, BenchMeasuresThemAfterTheTestsPaddedToTheLongestName) {
    // `tests::counts_once` has 18 bytes, so 26 - 18 = 8 spaces fill it up, and one more separates
    // the name from the dots. The pattern keeps these two parts as separate strings.
    const ChildResult result = run_fixture("benchmarks", {"--bench"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The ignored test comes first, then the benchmarks in table order, names padded to the
    // longest benchmark name ("tests::sums_a_small_vector", 26 bytes).
    static const std::regex expected(
        "\nrunning 3 tests\n"
        "test tests::plain_test \\.\\.\\. ignored\n"
        "test tests::counts_once" "        " " \\.\\.\\. bench: +[0-9,]+ ns/iter \\(\\+/- [0-9,]+\\)\n"
        "test tests::sums_a_small_vector \\.\\.\\. bench: +[0-9,]+ ns/iter \\(\\+/- [0-9,]+\\)\n"
        "\ntest result: ok\\. 0 passed; 0 failed; 1 ignored; 2 measured; 0 filtered out; "
        "finished in [0-9]+\\.[0-9]{2}s\n\n");
    // regex_match has to cover the output from the first byte to the last, so an additional line
    // fails it; only the figures and the time are left open.
    EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out;
}

TEST(Benchmarks, ListingNamesTheirKind) {
    const ChildResult result = run_fixture("benchmarks", {"--list"});
    EXPECT_EQ(result.exit_status, 0);
    // The listing keeps table order, with the plain test between the two benchmarks, whereas the
    // measured run above moves it to the front.
    EXPECT_EQ(result.out,
              "tests::counts_once: benchmark\ntests::plain_test: test\n"
              "tests::sums_a_small_vector: benchmark\n\n1 test, 2 benchmarks\n");
}

// ---- the real executable ------------------------------------------------------------------

TEST(ModelsExecutable, DefaultRunPassesAndSaysSo) {
    ChildSpec child;
    child.program = models_executable();
    const ChildResult result = run_child(child);
    EXPECT_EQ(result.exit_status, 0);
    // Only the run time is masked; the blank lines at both ends are part of what is compared.
    EXPECT_EQ(mask_run_time(result.out),
              "\nrunning 1 test\ntest tests::patch_grid_uses_valid_convolution_extent ... ok\n\n"
              "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in <secs>s\n\n");
    EXPECT_EQ(result.err, "");
}

// The listing's location fields are the span of the test's name in its declaration.
TEST(ModelsExecutable, DescriptorHoldsTheSpanOfTheTestsName) {
    ChildSpec child;
    child.program = models_executable();
    child.args = {"-Z", "unstable-options", "--list", "--format", "json"};
    child.env = unstable;
    const ChildResult result = run_child(child);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    static const std::regex fields(
        "\"source_path\": \"([^\"]+)\", \"start_line\": ([0-9]+), \"start_col\": ([0-9]+), "
        "\"end_line\": ([0-9]+), \"end_col\": ([0-9]+) \\}");
    std::smatch match;
    // Stops the test if the fields are missing, as the conversions below would throw on empty
    // matches.
    ASSERT_TRUE(std::regex_search(result.out, match, fields)) << result.out;
    EXPECT_EQ(match[1], "crates/tarn-models/src/lib.cpp");
    const std::size_t line = std::stoul(match[2]);
    const std::size_t start = std::stoul(match[3]);
    // The name lies on one line, which is what allows the single substr below.
    EXPECT_EQ(std::stoul(match[4]), line);
    const std::size_t end = std::stoul(match[5]);

    std::istringstream source(read_file(source_path("crates/tarn-models/src/lib.cpp")));
    std::string text;
    // Lines are counted from 1, so reading `line` times leaves that very line in `text`.
    for (std::size_t i = 0; i < line; ++i) std::getline(source, text);
    // Guards the substr calls, which throw when they start behind the end of the line.
    ASSERT_GE(text.size(), end - 1);
    // Columns count from 1 and the end column is the one after the name. `TARN_TEST(` takes 10
    // characters, so the name starts in column 11 and, being 40 long, ends before column 51.
    EXPECT_EQ(text.substr(start - 1, end - start), "patch_grid_uses_valid_convolution_extent");
    EXPECT_EQ(end - start, 40u);
    EXPECT_EQ(text.substr(0, start - 1), "TARN_TEST(") << "the declaration itself, not a use";
}

}  // namespace
}  // namespace tarn::testing
