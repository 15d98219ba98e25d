// The command line end to end: the real executable (and two fixture tables) started with options
// and settings, checked on exit status, standard output and standard error byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/approved.hpp"
#include "support/child_process.hpp"
#include "support/scenario_name.hpp"

namespace tarn::testing {
namespace {


// Each test starts a child with chosen arguments and settings and compares its exit status and
// both output streams with expected text. Most go through run_as_installed, which fixes the
// program name, and the parts that differ between runs (run time, thread id, source position) are
// masked before the comparison. The expected reports are put together from summary and a few
// shared strings, which are initialised from top to bottom, so test_name has to come before the
// strings built from it. The sections follow a command line's possible ends: help, refusal,
// malformed setting, then runs whose output, log file or order an option changes.
const std::string test_name = "tests::patch_grid_uses_valid_convolution_extent";
// Tail shared by several refusals. It starts with a space because the flag, option or format is
// put in front of it, as in "the flag --fail-fast" + unstable_gate.
const std::string unstable_gate =
    " is only accepted with -Z unstable-options when unstable features are enabled (set "
    "TARN_UNSTABLE_FEATURES)";

// The program runs under a fixed name, so that the help's usage line is the same everywhere.
ChildResult run_as_installed(const std::string& program, std::vector<std::string> args,
                             Env env = {}, StdoutMode mode = StdoutMode::pipe) {
    ChildSpec child;
    child.program = program;
    child.args = std::move(args);
    child.env = std::move(env);
    child.stdout_mode = mode;
    // argv0 is only the name the child sees for itself; `program` still decides which executable
    // is started.
    child.argv0 = "tarn_models_tests";
    return run_child(child);
}

ChildResult run_models(std::vector<std::string> args, Env env = {},
                       StdoutMode mode = StdoutMode::pipe) {
    return run_as_installed(models_executable(), std::move(args), std::move(env), mode);
}

// Adds the setting to whatever the caller passes. It unlocks nothing by itself: the command line
// must also carry -Z unstable-options, which unstable_with adds, and a run with only one of the
// two is refused or ignores the unstable setting.
Env with_unstable_features(Env env = {}) {
    env["TARN_UNSTABLE_FEATURES"] = "1";
    return env;
}

// The pair goes in front, so the caller's arguments keep their order and stay last.
// unstable_with({}) gives just the pair, for cases where only a setting matters.
std::vector<std::string> unstable_with(std::vector<std::string> args) {
    args.insert(args.begin(), {"-Z", "unstable-options"});
    return args;
}

// The summary of a console run, with the run time masked.
std::string summary(bool ok, int passed, int failed, int ignored, int filtered_out) {
    // The leading newline makes the blank line between the last test line and the summary.
    // summary(true, 1, 0, 0, 3) gives "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured;
    // 3 filtered out".
    return std::string("\ntest result: ") + (ok ? "ok" : "FAILED") + ". " +
           std::to_string(passed) + " passed; " + std::to_string(failed) + " failed; " +
           std::to_string(ignored) + " ignored; 0 measured; " + std::to_string(filtered_out) +
           " filtered out; finished in <secs>s\n\n";
}

const std::string passing_run =
    "\nrunning 1 test\ntest " + test_name + " ... ok\n" + summary(true, 1, 0, 0, 0);
// The executable holds one test, so a filter that matches nothing leaves 0 to run and counts 1 as
// filtered out.
const std::string nothing_run = "\nrunning 0 tests\n" + summary(true, 0, 0, 0, 1);

// "panicked at src/options/options.cpp:40:23:" -> "panicked at src/options/options.cpp:<site>:"
std::string mask_site(const std::string& text) {
    // Only the line and column are masked. The file name stays in the comparison, so code may move
    // within its source file without breaking a test, but not to another file. The class [^:\n]
    // keeps a match within one line and stops the path at its first colon.
    static const std::regex site(R"((panicked at [^:\n]+):[0-9]+:[0-9]+:)");
    return std::regex_replace(text, site, "$1:<site>:");
}

// The standard error of a failure on the main thread found by the settings code.
std::string settings_failure(const std::string& message) {
    // <tid> stands where mask_thread_ids has replaced the thread's number, and <site> where
    // mask_site has replaced the position.
    return "\nthread 'main' (<tid>) panicked at src/options/settings.cpp:<site>:\n" + message +
           "\nnote: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n";
}

// ---- help -----------------------------------------------------------------------------------

TEST(HelpOutput, EverySpellingPrintsTheApprovedHelpAndSucceeds) {
    // The spellings cover a shortened long option (--h), bundled short ones (-qh) and help next to
    // values that are refused without it: 0 threads and the colour "bad". Help wins over a bad
    // value, but not over an unknown or repeated option, as the refusal cases below show.
    const std::vector<std::vector<std::string>> command_lines = {
        {"-h"}, {"--help"}, {"--h"}, {"-qh"}, {"--list", "--help"},
        {"--help", "--test-threads", "0"}, {"--color", "bad", "-h"},
    };
    for (const auto& args : command_lines) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        const ChildResult result = run_models(args);
        EXPECT_EQ(result.exit_status, 0);
        // One approved text serves for every spelling, which works because run_models starts the
        // program under the same name each time.
        expect_approved("help.out", result.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST(HelpOutput, UsageLineNamesTheProgramAsStarted) {
    // Built by hand because run_as_installed would put its fixed name in argv0. The name here has
    // a relative path and a space, and the usage line must repeat it as it is, without quotes or
    // shortening.
    ChildSpec child;
    child.program = models_executable();
    child.args = {"--help"};
    child.argv0 = "./some dir/runner";
    const ChildResult result = run_child(child);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.out.starts_with("Usage: ./some dir/runner [OPTIONS] [FILTERS...]\n\n"))
        << escaped(result.out.substr(0, 80));
}

TEST(HelpOutput, AHelpThatCannotBeWrittenEndsTheProcess) {
    struct Case {
        const char* reason;
        StdoutMode mode;
        std::string error;
    };
    // The error numbers are those of Linux: 28 is ENOSPC, which /dev/full gives for every write,
    // and 32 is EPIPE, for a pipe whose reader has gone.
    const std::vector<Case> cases = {
        {"full device", StdoutMode::dev_full, "No space left on device (os error 28)"},
        {"reader gone", StdoutMode::closed_pipe, "Broken pipe (os error 32)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const ChildResult result = run_models({"--help"}, {}, c.mode);
        EXPECT_EQ(result.exit_status, 101);
        // That the broken-pipe case gets as far as a message shows that the failed write came back
        // as an error, and that the child was not killed by SIGPIPE.
        EXPECT_EQ(mask_site(mask_thread_ids(result.err)),
                  "\nthread 'main' (<tid>) panicked at src/options/options.cpp:<site>:\n"
                  "failed printing to stdout: " +
                      c.error +
                      "\nnote: run with `TARN_BACKTRACE=1` environment variable to display a "
                      "backtrace\n");
    }
}

// ---- refusals -------------------------------------------------------------------------------

struct RefusalCase {
    // Shown by SCOPED_TRACE when a check fails, because all the cases run inside one test.
    const char* reason;
    std::vector<std::string> args;
    Env env;
    std::string message;  // after "error: "
};

TEST(RefusedCommandLine, WritesOneErrorLineAndNothingElse) {
    const Env features = with_unstable_features();
    // Several cases fix which check comes first. An unknown or repeated option is refused even
    // beside --help, and --fail-fast is refused for its missing -Z before the bad colour after it
    // is looked at. Arguments are counted from 1 without the program name, so in {"patch",
    // "grid\xFF"} the broken one is argument 2. Control characters in quoted text are written as a
    // backslash, x and two hex digits, a line feed as \x0a, which keeps each refusal on one line.
    const std::vector<RefusalCase> cases = {
        {"unknown option, even with help", {"--help", "--bogus"}, {},
         "Unrecognized option: 'bogus'"},
        {"value missing at the end", {"--test-threads"}, {},
         "Argument to option 'test-threads' missing"},
        {"inline value for a flag", {"--quiet=1"}, {}, "Option 'quiet' does not take an argument"},
        {"repeated flag", {"-q", "-q"}, {}, "Option 'quiet' given more than once"},
        {"repeated flag, even with help", {"--help", "--list", "--list"}, {},
         "Option 'list' given more than once"},
        {"-Z without the unstable-features setting", {"-Z", "unstable-options"}, {},
         "the option `Z` is only accepted when unstable features are enabled (set "
         "TARN_UNSTABLE_FEATURES)"},
        {"-Z with another value", {"-Z", "everything"}, features, "Unrecognized option to `Z`"},
        {"unstable flag", {"--fail-fast", "--color", "bad"}, {},
         "the flag --fail-fast" + unstable_gate},
        {"unstable option", {"--shuffle-seed", "1"}, features,
         "the option --shuffle-seed" + unstable_gate},
        {"unstable format", {"--format", "junit"}, {}, "the \"junit\" format" + unstable_gate},
        {"bad shuffle seed", unstable_with({"--shuffle-seed", "-1"}), features,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {"both ignored options", {"--include-ignored", "--ignored"}, {},
         "the options --include-ignored and --ignored are mutually exclusive"},
        {"zero threads", {"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
        {"threads not a number", {"--test-threads="}, {},
         "argument for --test-threads must be a number > 0 (error: cannot parse integer from "
         "empty string)"},
        {"bad colour, and no log-file warning", {"--logfile", "out", "--color", "bad"}, {},
         "argument for --color must be auto, always, or never (was bad)"},
        {"bad format", {"--format", "JSON"}, {},
         "argument for --format must be pretty, terse, json or junit (was JSON)"},
        {"argument that is not UTF-8", {"patch", "grid\xFF"}, {},
         "argument 2 is not valid UTF-8: \"grid\\xff\""},
        // Found by the command-line fuzz target: typed text quoted in a refusal kept its line
        // feeds and control characters, so the refusal spread over several lines.
        {"unknown option with a line feed", {"--test-\nthreads"}, {},
         "Unrecognized option: 'test-\\x0athreads'"},
        {"unknown short option that is a control character", {"-\x1b"}, {},
         "Unrecognized option: '\\x1b'"},
        {"colour value with control characters", {"--color", "al\rways\x7f"}, {},
         "argument for --color must be auto, always, or never (was al\\x0dways\\x7f)"},
        {"format value with a line feed", {"--format=json\n"}, {},
         "argument for --format must be pretty, terse, json or junit (was json\\x0a)"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.reason);
        const ChildResult result = run_models(c.args, c.env);
        EXPECT_EQ(result.exit_status, 101);
        // A refusal comes before the report begins, so not even the "running" header may appear.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "error: " + c.message + "\n") << escaped(result.err);
    }
}

// ---- malformed settings ---------------------------------------------------------------------

struct SettingFailureCase {
    const char* reason;
    std::vector<std::string> args;
    Env env;
    std::string message;
};

TEST(MalformedSetting, EndsTheProcessWithAFailureReportOnTheMainThread) {
    // Each case passes both unstable switches, since without them a bad shuffle seed is ignored,
    // and the time cases also ask for time reporting or checking. The value " 500,2000" is split
    // at the comma and its first part keeps its space, hence the two spaces in "got  500".
    // "2000,500" puts the warn time of 2000 above the critical time of 500. The last case shows
    // that the seed is read before the colour is checked.
    const std::vector<SettingFailureCase> cases = {
        {"shuffle seed", unstable_with({}),
         with_unstable_features({{"TARN_TEST_SHUFFLE_SEED", "seven"}}),
         "TARN_TEST_SHUFFLE_SEED is `seven`, should be a number."},
        {"time threshold without a comma", unstable_with({"--report-time"}),
         with_unstable_features({{"TARN_TEST_TIME_UNIT", "500"}}),
         "Duration variable TARN_TEST_TIME_UNIT expected to have 2 numbers separated by comma, "
         "but got 500"},
        {"time threshold that is not a number", unstable_with({"--ensure-time"}),
         with_unstable_features({{"TARN_TEST_TIME_INTEGRATION", " 500,2000"}}),
         "Duration value in variable TARN_TEST_TIME_INTEGRATION is expected to be a number, but "
         "got  500"},
        {"critical time below the warn time", unstable_with({"--report-time"}),
         with_unstable_features({{"TARN_TEST_TIME_DOCTEST", "2000,500"}}),
         "Test execution warn time should be less or equal to the critical time"},
        {"before a later refusal", unstable_with({"--color", "bad"}),
         with_unstable_features({{"TARN_TEST_SHUFFLE_SEED", ""}}),
         "TARN_TEST_SHUFFLE_SEED is ``, should be a number."},
    };
    for (const SettingFailureCase& c : cases) {
        SCOPED_TRACE(c.reason);
        const ChildResult result = run_models(c.args, c.env);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.out, "");
        // The status is 101 as for a refused command line. What tells the two apart is the form of
        // the text: a failure report naming the main thread here, a single "error: " line there.
        EXPECT_EQ(mask_site(mask_thread_ids(result.err)), settings_failure(c.message))
            << escaped(result.err);
    }
}

// ---- options that change the run ------------------------------------------------------------

struct RunCase {
    // Also the source of the test's name, through camel_case, so two cases must not have reasons
    // that turn into the same name.
    const char* reason;
    std::string program;
    std::vector<std::string> args;
    Env env;
    int status;
    std::string out;  // run time masked
    // Defaults to empty, so a case that leaves it out still checks that nothing was written to
    // standard error.
    std::string err = {};
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.reason; }

class OptionChangesTheRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(OptionChangesTheRun, ToExactlyThisOutput) {
    const RunCase& c = GetParam();
    const ChildResult result = run_as_installed(c.program, c.args, c.env);
    EXPECT_EQ(result.exit_status, c.status);
    // The run time shows up in two forms, "finished in <secs>s" in the console summary and
    // "exec_time": <secs> in the JSON one, and both must be masked for the comparison to hold.
    EXPECT_EQ(mask_varying(result.out), c.out) << escaped(result.out);
    EXPECT_EQ(result.err, c.err) << escaped(result.err);
}

const std::string printing = "printing";  // fixture: tests that print through every path

std::vector<RunCase> run_cases() {
    const std::string models = models_executable();
    const std::string printer = fixture_executable(printing);
    const std::string passes = "tests::prints_and_passes";
    // The thread count is fixed because it changes the shape of the output: with one thread the
    // name is written before the test runs, with more the whole line comes after it.
    const std::vector<std::string> one_printer = {"--exact", passes, "--test-threads", "1"};
    // Takes its first list by value, so one_printer can be extended for one case and used
    // unchanged in the next.
    const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // --exact keeps one test of the fixture and filters out 3. What the passing test printed is
    // dropped, on both streams.
    const std::string captured =
        "\nrunning 1 test\ntest " + passes + " ... ok\n" + summary(true, 1, 0, 0, 3);
    // The test's own output lands right after the name already written, which pushes the result
    // word to the next line.
    const std::string uncaptured = "\nrunning 1 test\ntest " + passes +
                                   " ... passing output\nok\n" + summary(true, 1, 0, 0, 3);
    const std::string uncaptured_err = "to std::cerr\n";
    // Terse form writes one dot for the passing test and no newline of its own; the newline that
    // opens the summary ends the row.
    const std::string terse = "\nrunning 1 test\n." + summary(true, 1, 0, 0, 0);
    const std::string seeded = "\nrunning 1 test (shuffle seed: 42)\ntest " + test_name +
                               " ... ok\n" + summary(true, 1, 0, 0, 0);
    // Name filters match any part of a name, and one match out of several is enough. --exact makes
    // both filters and --skip ask for the whole name, so "--exact --skip patch" skips nothing and
    // the test runs. For TARN_TEST_NOCAPTURE, 0 means the same as leaving it unset. The seed "+42"
    // is accepted and shown as 42. A malformed setting does no harm as long as the options that
    // would use it are not given.
    return {
        {"no_options", models, {}, {}, 0, passing_run},
        {"filter_part_of_the_name", models, {"patch_grid"}, {}, 0, passing_run},
        {"filter_matching_nothing", models, {"attention"}, {}, 0, nothing_run},
        {"any_filter_matches", models, {"attention", "convolution"}, {}, 0, passing_run},
        {"exact_whole_name", models, {"--exact", test_name}, {}, 0, passing_run},
        {"exact_part_of_the_name", models, {"--exact", "patch_grid"}, {}, 0, nothing_run},
        {"skip_part_of_the_name", models, {"--skip", "patch"}, {}, 0, nothing_run},
        {"skip_other_names", models, {"--skip", "attention"}, {}, 0, passing_run},
        {"exact_skip", models, {"--exact", "--skip", "patch"}, {}, 0, passing_run},
        {"only_ignored_tests", models, {"--ignored"}, {}, 0, nothing_run},
        {"include_ignored_tests", models, {"--include-ignored"}, {}, 0, passing_run},
        {"bench_reports_the_test_ignored",
         models,
         {"--bench"},
         {},
         0,
         "\nrunning 1 test\ntest " + test_name + " ... ignored\n" + summary(true, 0, 0, 1, 0)},
        {"bench_with_test_runs_it", models, {"--bench", "--test"}, {}, 0, passing_run},
        {"list", models, {"--list"}, {}, 0, test_name + ": test\n\n1 test, 0 benchmarks\n"},
        {"list_with_filter", models, {"--list", "attention"}, {}, 0, "0 tests, 0 benchmarks\n"},
        {"list_terse", models, {"--list", "-q"}, {}, 0, test_name + ": test\n"},
        {"quiet", models, {"-q"}, {}, 0, terse},
        {"format_terse", models, {"--format", "terse"}, {}, 0, terse},
        {"format_wins_over_quiet", models, {"-q", "--format=pretty"}, {}, 0, passing_run},
        {"format_json",
         models,
         unstable_with({"--format", "json", "--exact", "none"}),
         with_unstable_features(),
         0,
         "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0 }\n"
         "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": 0, "
         "\"measured\": 0, \"filtered_out\": 1, \"exec_time\": <secs> }\n"},
        {"shuffle_seed_in_the_header", models, unstable_with({"--shuffle-seed", "42"}),
         with_unstable_features(), 0, seeded},
        {"shuffle_seed_setting_in_the_header", models, unstable_with({}),
         with_unstable_features({{"TARN_TEST_SHUFFLE_SEED", "+42"}}), 0, seeded},
        {"shuffle_seed_setting_needs_unstable_options", models, {},
         with_unstable_features({{"TARN_TEST_SHUFFLE_SEED", "42"}}), 0, passing_run},
        {"bad_shuffle_seed_setting_ignored_without_unstable_options", models, {},
         {{"TARN_TEST_SHUFFLE_SEED", "bad"}}, 0, passing_run},
        {"time_settings_ignored_without_time_reporting", models, unstable_with({}),
         with_unstable_features({{"TARN_TEST_TIME_UNIT", "bad"}}), 0, passing_run},
        {"capture_on", printer, one_printer, {}, 0, captured},
        {"capture_setting_zero_keeps_capture", printer, one_printer,
         {{"TARN_TEST_NOCAPTURE", "0"}}, 0, captured},
        {"capture_setting_empty_turns_capture_off", printer, one_printer,
         {{"TARN_TEST_NOCAPTURE", ""}}, 0, uncaptured, uncaptured_err},
        {"capture_setting_one_turns_capture_off", printer, one_printer,
         {{"TARN_TEST_NOCAPTURE", "1"}}, 0, uncaptured, uncaptured_err},
        {"no_capture_flag", printer, with(one_printer, {"--no-capture"}), {}, 0, uncaptured,
         uncaptured_err},
        {"hidden_no_capture_alias", printer, with(one_printer, {"--nocapture"}), {}, 0,
         uncaptured, uncaptured_err},
        // One thread writes the name when the test starts, so uncaptured output falls between
        // the name and the word; more threads write the whole line when the result arrives.
        {"two_threads_write_the_line_at_the_result",
         printer,
         {"--exact", passes, "--test-threads", "2", "--no-capture"},
         {},
         0,
         "\nrunning 1 test\npassing output\ntest " + passes + " ... ok\n" +
             summary(true, 1, 0, 0, 3),
         uncaptured_err},
        {"color_always_colours_through_the_terminal_description",
         models,
         {"--color", "always"},
         {{"TERM", "xterm"}},
         0,
         "\nrunning 1 test\ntest " + test_name + " ... \x1b[32mok\x1b(B\x1b[m\n" +
             "\ntest result: \x1b[32mok\x1b(B\x1b[m. 1 passed; 0 failed; 0 ignored; 0 measured; "
             "0 filtered out; finished in <secs>s\n\n"},
        {"color_never", models, {"--color", "never"}, {{"TERM", "xterm"}}, 0, passing_run},
        {"color_auto_on_a_pipe", models, {"--color=auto"}, {{"TERM", "xterm"}}, 0, passing_run},
    };
}

INSTANTIATE_TEST_SUITE_P(CommandLines, OptionChangesTheRun, ::testing::ValuesIn(run_cases()),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             return camel_case(info.param.reason);
                         });

// Running ignored tests makes them fail (their bodies fail on purpose), which shows in the
// status; leaving them ignored keeps the run green.
TEST(IgnoredOptions, DecideWhichTestsRunAndSoTheStatus) {
    struct Case {
        const char* reason;
        std::vector<std::string> args;
        int status;
        // Holds only the lines of single tests; the header, failure details and summary are left
        // out of the comparison.
        std::vector<std::string> lines;  // result lines, in table order
    };
    // --ignored runs the ignored tests alone, so tests::runs is missing from its list, while
    // --include-ignored runs all three. By default a reason follows the word "ignored" after a
    // comma.
    const std::vector<Case> cases = {
        {"default", {}, 0,
         {"test tests::ignored_plain ... ignored", "test tests::ignored_with_reason ... ignored, "
                                                   "needs the model weights",
          "test tests::runs ... ok"}},
        {"only ignored", {"--ignored"}, 101,
         {"test tests::ignored_plain ... FAILED", "test tests::ignored_with_reason ... FAILED"}},
        {"include ignored", {"--include-ignored"}, 101,
         {"test tests::ignored_plain ... FAILED", "test tests::ignored_with_reason ... FAILED",
          "test tests::runs ... ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> args = c.args;
        // One thread keeps the result lines in table order; with more, they would come in the
        // order the tests finish.
        args.insert(args.end(), {"--test-threads", "1"});
        const ChildResult result = run_as_installed(fixture_executable("ignored"), args);
        EXPECT_EQ(result.exit_status, c.status);
        std::vector<std::string> lines;
        std::size_t at = 0;
        // The newline in the search text ties a match to the start of a line, and "tests::" keeps
        // the "test result:" line out. For "\ntest tests::runs ... ok\n", at is 0 and end is 24,
        // so 23 characters are taken from position 1.
        while ((at = result.out.find("\ntest tests::", at)) != std::string::npos) {
            const std::size_t end = result.out.find('\n', at + 1);
            lines.push_back(result.out.substr(at + 1, end - at - 1));
            // Continues at the newline that ended this line, not after it, because the same
            // newline opens the next match. Stepping past it would lose every second line of a
            // block.
            at = end;
        }
        EXPECT_EQ(lines, c.lines) << escaped(result.out);
    }
}

// ---- the log file ---------------------------------------------------------------------------

TEST(LogFile, IsWrittenAfterTheDeprecationWarning) {
    struct Case {
        const char* reason;
        std::vector<std::string> args;
        std::string out;
        std::string log;
    };
    // The log has one line per test, with its own first word: the result for a run, "test" for a
    // listing. Standard output must be the same as without the option.
    const std::vector<Case> cases = {
        {"run", {}, passing_run, "ok " + test_name + "\n"},
        {"listing", {"--list"}, test_name + ": test\n\n1 test, 0 benchmarks\n",
         "test " + test_name + "\n"},
        {"bench run", {"--bench"},
         "\nrunning 1 test\ntest " + test_name + " ... ignored\n" + summary(true, 0, 0, 1, 0),
         "ignored " + test_name + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // A new directory for each case, so that a log left by an earlier one cannot satisfy the
        // check.
        const TempDir dir;
        std::vector<std::string> args = {"--logfile", dir.file("run.log")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildResult result = run_models(args);
        EXPECT_EQ(result.exit_status, 0);
        // The warning has no newline at its end, and the comparison is exact, so adding one would
        // fail here.
        EXPECT_EQ(result.err, "warning: `--logfile` is deprecated") << escaped(result.err);
        EXPECT_EQ(mask_run_time(result.out), c.out) << escaped(result.out);
        EXPECT_EQ(read_file(dir.file("run.log")), c.log);
    }
}

// ---- shuffling ------------------------------------------------------------------------------

TEST(Shuffle, TakesItsSeedFromTheClockWhenNoneIsGiven) {
    // The seed differs from run to run, so only its form is checked: a decimal number that does
    // not start with 0, which also rules out a seed of 0.
    const std::regex header(R"(^\nrunning 1 test \(shuffle seed: [1-9][0-9]*\)\n)");
    const struct {
        const char* reason;
        std::vector<std::string> args;
        Env env;
    } cases[] = {
        {"flag", unstable_with({"--shuffle"}), with_unstable_features()},
        {"setting", unstable_with({}), with_unstable_features({{"TARN_TEST_SHUFFLE", ""}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const ChildResult result = run_models(c.args, c.env);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(std::regex_search(result.out, header)) << escaped(result.out);
    }
    // A setting of 0 counts as off even with the unstable options enabled, so the header carries
    // no seed and the output is that of an ordinary run.
    const ChildResult off =
        run_models(unstable_with({}), with_unstable_features({{"TARN_TEST_SHUFFLE", "0"}}));
    EXPECT_EQ(mask_run_time(off.out), passing_run);
}

}  // namespace
}  // namespace tarn::testing
