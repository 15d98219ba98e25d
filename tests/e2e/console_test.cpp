// Console reports end to end: the real executable and fixture tables run as child processes;
// standard output and standard error are compared byte for byte with the approved files
// tests/approved/console_{scenario}.out and .err, with run and test times masked.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/approved.hpp"
#include "support/approved_scenario.hpp"
#include "support/child_process.hpp"
#include "support/scenario_name.hpp"

namespace tarn::testing {
namespace {


// The base is taken by value, so the shared constants passed in stay unchanged. An entry of more
// replaces one of the same name and is added otherwise: time_thresholds and fallback_terminal have
// four names each and none in common, so merging them gives eight.
Env merged(Env base, const Env& more) {
    for (const auto& [name, value] : more) base[name] = value;
    return base;
}

// Goes with the rows that pass -Z unstable-options and set no thresholds. time_thresholds already
// carries the same entry, so the timing rows need no merge with this one.
const Env unstable = {{"TARN_UNSTABLE_FEATURES", "1"}};
// A terminal type that no database holds, with the fallback that supplies the built-in
// 8-colour description: coloured output that looks the same on every machine.
const Env fallback_terminal = {{"TERM", "tarn-no-such-terminal"},
                               {"TERMINFO", "/nonexistent"},
                               {"TERMINFO_DIRS", "/nonexistent"},
                               {"MSYSCON", "mintty.exe"}};
// console_times: the unit test is always critical, the integration test always warned, the doc
// test never coloured.
const Env time_thresholds = {{"TARN_UNSTABLE_FEATURES", "1"},
                             {"TARN_TEST_TIME_UNIT", "1,2"},
                             {"TARN_TEST_TIME_INTEGRATION", "1,100000000"},
                             {"TARN_TEST_TIME_DOCTEST", "100000000,200000000"}};

// One test thread keeps the tests in a fixed order, which a byte comparison of several result
// lines needs. With this option a test over its critical limit is only reported: the rows that use
// it expect status 0.
const std::vector<std::string> report_time = {"-Z", "unstable-options", "--report-time",
                                              "--test-threads", "1"};
// Differs from report_time in one option, yet the rows that use it expect status 101 under the
// same thresholds, because here the test over its critical limit counts as a failure.
const std::vector<std::string> ensure_time = {"-Z", "unstable-options", "--ensure-time",
                                              "--test-threads", "1"};

// The left side is copied, so report_time and ensure_time can be extended row by row without
// changing. A braced list cannot be an operand of +, which is why callers spell out the vector
// type on the right. Both operands are standard types, so the operator is found only by code
// inside this namespace.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- approved outputs ---------------------------------------------------------------------

using Scenario = ApprovedScenario;

// Holds no state of its own: the whole scenario comes from the parameter, and each row of the
// table becomes a separately named test that can be run alone.
class ConsoleScenario : public ::testing::TestWithParam<Scenario> {};

// The prefix keeps these approved files apart from those of other suites: the row default_run is
// compared with console_default_run.out and console_default_run.err.
TEST_P(ConsoleScenario, MatchesApprovedOutput) { expect_matches_approved(GetParam(), "console_"); }

// Each row gives the scenario name, the program, its arguments, the environment entries and the
// expected exit status, which is 101 when a test fails. Names must be unique, since GoogleTest
// refuses duplicate test names. The table is built on the first call and lives to the end of the
// process, so returning a reference is enough.
const std::vector<Scenario>& scenarios() {
    // Rows that run several tests with differing results pass --test-threads 1, because parallel
    // results could arrive in another order and break the byte comparison. failing_alone_parallel
    // leaves it out and selects a single test, so the order is still fixed.
    static const std::vector<Scenario> rows = {
        // pretty
        {"default_run", models_executable(), {}, {}, 0},
        {"sequential", models_executable(), {"--test-threads", "1"}, {}, 0},
        {"no_match", models_executable(), {"no_such_test"}, {}, 0},
        {"show_output", models_executable(), {"--show-output"}, {}, 0},
        {"bench_alone", models_executable(), {"--bench"}, {}, 0},
        {"shuffle_seed", models_executable(), {"-Z", "unstable-options", "--shuffle-seed", "7"},
         unstable, 0},
        {"failing_alone_parallel", fixture_executable("failing"), {"rounds_the_grid_up"}, {}, 101},
        {"ignored_with_reason", fixture_executable("ignored"), {"ignored_with_reason"}, {}, 0},
        {"no_capture_sequential", fixture_executable("printing"),
         {"--test-threads", "1", "--no-capture", "--exact", "tests::prints_and_passes"}, {}, 0},
        // terse
        {"terse_default_run", models_executable(), {"-q"}, {}, 0},
        {"terse_format_option", models_executable(), {"--format", "terse"}, {}, 0},
        {"terse_no_match", models_executable(), {"-q", "no_such_test"}, {}, 0},
        {"terse_bench_alone", models_executable(), {"-q", "--bench"}, {}, 0},
        {"terse_two_hundred", fixture_executable("many"), {"-q", "tests::pass_"}, {}, 0},
        {"terse_three_then_fail", fixture_executable("many"),
         {"-q", "--test-threads", "1", "three_then_fail"}, {}, 101},
        {"terse_fail_first", fixture_executable("many"),
         {"-q", "--test-threads", "1", "fail_first"}, {}, 101},
        {"terse_failing", fixture_executable("failing"), {"-q", "--test-threads", "1"}, {}, 101},
        {"terse_ignored", fixture_executable("ignored"), {"-q", "--test-threads", "1"}, {}, 0},
        {"terse_ignored_with_reason", fixture_executable("ignored"), {"-q", "ignored_with_reason"},
         {}, 0},
        {"terse_ignored_plain", fixture_executable("ignored"),
         {"-q", "--exact", "tests::ignored_plain"}, {}, 0},
        {"terse_show_output", fixture_executable("printing"),
         {"-q", "--test-threads", "1", "--show-output"}, {}, 101},
        // listings
        {"list", models_executable(), {"--list"}, {}, 0},
        {"list_terse", models_executable(), {"--list", "-q"}, {}, 0},
        {"list_junit", models_executable(),
         {"--list", "-Z", "unstable-options", "--format", "junit"}, unstable, 0},
        {"list_nothing", models_executable(), {"--list", "no_such_test"}, {}, 0},
        {"list_three", fixture_executable("ignored"), {"--list"}, {}, 0},
        // execution times
        {"report_time", fixture_executable("console_times"), report_time, time_thresholds, 0},
        {"report_time_colored", fixture_executable("console_times"),
         report_time + std::vector<std::string>{"--color", "always"},
         merged(time_thresholds, fallback_terminal), 0},
        {"ensure_time_colored", fixture_executable("console_times"),
         ensure_time + std::vector<std::string>{"--color", "always"},
         merged(time_thresholds, fallback_terminal), 101},
        {"terse_ensure_time", fixture_executable("console_times"),
         ensure_time + std::vector<std::string>{"-q"}, time_thresholds, 101},
        // colour
        {"color_always", models_executable(), {"--color", "always"}, fallback_terminal, 0},
        {"color_auto_to_pipe", models_executable(), {"--color", "auto"}, fallback_terminal, 0},
        {"color_always_without_term", models_executable(), {"--color", "always"},
         {{"TERM", std::nullopt}, {"MSYSCON", "mintty.exe"}}, 0},
        {"color_always_failing", fixture_executable("failing"),
         {"--color", "always", "--test-threads", "1"}, fallback_terminal, 101},
        {"terse_color_always", fixture_executable("many"),
         {"-q", "--color", "always", "--test-threads", "1", "fail_first"}, fallback_terminal, 101},
        {"terse_color_ignored", fixture_executable("ignored"),
         {"-q", "--color", "always", "ignored_with_reason"}, fallback_terminal, 0},
    };
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Runs, ConsoleScenario, ::testing::ValuesIn(scenarios()),
                         scenario_test_name);

// ---- log files ----------------------------------------------------------------------------

struct LogScenario {
    // Used only as the trace text that tells which row a failed check belongs to.
    const char* reason;
    std::string program;
    std::vector<std::string> args;  // the --logfile option is added
    Env env;
    int status;
    // Compared with the whole file, so it must contain every line break, including the last. An
    // empty string demands an empty file.
    std::string log;  // with test times masked
};

// A run writes the result, a space and the full test name for each test, while a listing writes
// "test" in place of the result. An ignore reason follows "ignored: ", and measured times follow
// the name, as in "ok tests::b_warned <<secs>s>" after masking.
TEST(ConsoleLogFile, OneLinePerResultOrListedTest) {
    const std::string grid = "tests::patch_grid_uses_valid_convolution_extent";
    const std::vector<LogScenario> rows = {
        {"a default run", models_executable(), {}, {}, 0, "ok " + grid + "\n"},
        {"a listing", models_executable(), {"--list"}, {}, 0, "test " + grid + "\n"},
        {"a listing of nothing leaves the file empty", models_executable(),
         {"--list", "no_such_test"}, {}, 0, ""},
        {"a benchmark run ignores the test", models_executable(), {"--bench"}, {}, 0,
         "ignored " + grid + "\n"},
        {"failures in result order", fixture_executable("failing"), {"--test-threads", "1"}, {},
         101,
         "ok tests::adds_small_numbers\nfailed tests::rounds_the_grid_up\n"
         "failed tests::second_failure\n"},
        {"ignored with and without a reason", fixture_executable("ignored"),
         {"--test-threads", "1"}, {}, 0,
         "ignored tests::ignored_plain\nignored: needs the model weights "
         "tests::ignored_with_reason\nok tests::runs\n"},
        {"times and time failures, also in the terse format", fixture_executable("console_times"),
         ensure_time + std::vector<std::string>{"-q"}, time_thresholds, 101,
         "failed (time limit exceeded) tests::a_critical <<secs>s>\n"
         "ok tests::b_warned <<secs>s>\nok tests::c_quick <<secs>s>\n"},
    };
    for (const LogScenario& row : rows) {
        SCOPED_TRACE(row.reason);
        // Created inside the loop so that no row can see the log file of the row before.
        TempDir dir;
        const std::string path = dir.file("tests.log");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the child opens it. The old line is there to prove that the child
        // truncates the file: if it appended, the comparison with row.log would fail.
        std::ofstream(path) << "left over from an earlier run\n";
        const ChildResult result =
            run_program(row.program, row.args + std::vector<std::string>{"--logfile", path}, row.env);
        EXPECT_EQ(result.exit_status, row.status);
        // The warning carries no line break, and equality also rules out anything else on standard
        // error, even in the rows whose tests fail.
        EXPECT_EQ(result.err, "warning: `--logfile` is deprecated");
        EXPECT_EQ(mask_test_times(read_file(path)), row.log);
        // The earlier content must not turn up on standard output either.
        EXPECT_EQ(result.out.find("left over"), std::string::npos);
    }
}

TEST(ConsoleLogFile, UncreatableLogFileStopsBeforeAnyOutput) {
    TempDir dir;
    // The directory "missing" is never created, so opening the log file fails with error 2
    // whatever the user's permissions are.
    const std::string path = dir.file("missing/tests.log");
    const std::string warning = "warning: `--logfile` is deprecated";

    const ChildResult ran = run_program(models_executable(), {"--logfile", path}, {});
    EXPECT_EQ(ran.exit_status, 101);
    EXPECT_EQ(ran.out, "");
    // Since the warning has no line break, the error text follows it directly on the same line.
    // This check is fatal because the next one means little if the message has another shape.
    ASSERT_TRUE(ran.err.starts_with(warning + "error: ")) << escaped(ran.err);
    EXPECT_TRUE(ran.err.ends_with("No such file or directory (os error 2)\n")) << escaped(ran.err);

    // A listing opens its log file on a path of its own, with a fixed error prefix, so the
    // complete text can be compared here. The run above is checked only at its start and end.
    const ChildResult listed = run_program(models_executable(), {"--list", "--logfile", path}, {});
    EXPECT_EQ(listed.exit_status, 101);
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(listed.err, warning +
                              "error: io error when listing tests: No such file or directory "
                              "(os error 2)\n");
}

// ---- output errors ------------------------------------------------------------------------

struct OutputErrorCase {
    const char* reason;
    std::vector<std::string> args;
    Env env;
    // Decides where the child's standard output leads. A full device fails writes with error 28,
    // and a pipe without a reader fails them with error 32, so the mode and the description must
    // agree in each row.
    StdoutMode mode;
    std::string description;  // the output error's diagnostic text
    // Selects the check: a listing has a fully known error line, a run only a known start and end.
    bool listing;
};

TEST(ConsoleOutputErrors, StatusAndOneErrorLine) {
    const std::string full = "No space left on device (os error 28)";
    const std::string broken = "Broken pipe (os error 32)";
    const std::vector<OutputErrorCase> cases = {
        {"pretty run to a full device", {}, {}, StdoutMode::dev_full, full, false},
        {"pretty run to a closed pipe", {}, {}, StdoutMode::closed_pipe, broken, false},
        {"terse run to a full device", {"-q"}, {}, StdoutMode::dev_full, full, false},
        {"terse run to a closed pipe", {"-q"}, {}, StdoutMode::closed_pipe, broken, false},
        {"coloured run to a full device", {"--color", "always"}, fallback_terminal,
         StdoutMode::dev_full, full, false},
        {"sequential run to a closed pipe", {"--test-threads", "1"}, {}, StdoutMode::closed_pipe,
         broken, false},
        {"listing to a full device", {"--list"}, {}, StdoutMode::dev_full, full, true},
        {"listing to a closed pipe", {"--list"}, {}, StdoutMode::closed_pipe, broken, true},
    };
    for (const OutputErrorCase& c : cases) {
        SCOPED_TRACE(c.reason);
        const ChildResult result = run_program(models_executable(), c.args, c.env, c.mode);
        // By default, writing to a pipe without a reader raises SIGPIPE, which kills the process
        // before it can report anything. A value of 0 here shows that the child ended by exiting,
        // so the status checked next is its own.
        EXPECT_EQ(result.signal, 0) << "a closed pipe must be an error, not a signal";
        EXPECT_EQ(result.exit_status, 101);
        if (c.listing) {
            EXPECT_EQ(result.err, "error: io error when listing tests: " + c.description + "\n");
            continue;
        }
        EXPECT_TRUE(result.err.starts_with("error: ")) << escaped(result.err);
        EXPECT_TRUE(result.err.ends_with(c.description + "\n")) << escaped(result.err);
        // Together with the check that the text ends in a line break, a count of one means
        // standard error is exactly one line. A second report of the same error would make it two.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
            << escaped(result.err);
    }
}

// ---- locale -------------------------------------------------------------------------------

// Times are written with a decimal point whatever locale the environment asks for. The
// comma-decimal locale is compiled into a temporary directory, so the machine's own locale
// setup does not matter.
TEST(ConsoleLocale, TimesKeepTheDecimalPointUnderACommaLocale) {
    // Must outlive both children started with the german environment, because LOCPATH points into
    // it.
    TempDir dir;
    // The C library looks for a directory named after the locale below LOCPATH, so the output
    // directory must have the same name as the value of LC_ALL.
    const ChildResult compiled = run_program("/usr/bin/localedef",
                                     {"-i", "de_DE", "-f", "UTF-8", dir.file("de_DE.UTF-8")}, {});
    ASSERT_EQ(compiled.exit_status, 0) << "localedef (package locales): " << compiled.err;
    // LC_ALL takes precedence over LANG and the single LC_ variables, so settings inherited from
    // the machine cannot bring back a decimal point.
    const Env german = {
        {"LOCPATH", dir.path()}, {"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}};
    // The locale must really write a comma, or this test could not fail.
    const ChildResult printed = run_program("/usr/bin/printf", {"%.2f", "1.5"}, german);
    ASSERT_EQ(printed.out, "1,50");

    // Same program, arguments and thresholds as the report_time row, so the output must match that
    // row's approved file and the locale needs none of its own.
    const ChildResult result = run_program(fixture_executable("console_times"), report_time,
                                   merged(time_thresholds, german));
    EXPECT_EQ(result.exit_status, 0);
    // The approved file holds masked times, so the two searches below look at the raw output to
    // see the separator itself.
    expect_approved("console_report_time.out", mask_varying(result.out));
    // The run time has two decimals: "finished in 0.05s" matches and "finished in 0,05s" does not.
    const std::regex run_time("finished in [0-9]+\\.[0-9]{2}s\n");
    EXPECT_TRUE(std::regex_search(result.out, run_time)) << escaped(result.out);
    // Test times have three decimals, as in " <0.012s>". They are searched for apart from the run
    // time, so that a comma in one cannot hide behind a point in the other.
    const std::regex test_time(" <[0-9]+\\.[0-9]{3}s>\n");
    EXPECT_TRUE(std::regex_search(result.out, test_time)) << escaped(result.out);
}

}  // namespace
}  // namespace tarn::testing
