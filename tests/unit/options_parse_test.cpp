// The command line: how arguments are split, which command lines are refused with which
// message and in which order, and the RunOptions that good command lines give.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "options/options.hpp"
#include "support/approved.hpp"
#include "support/run_options_check.hpp"
#include "support/temp_env.hpp"

namespace tarn {
namespace {

using testing::escaped;
using testing::parse_collecting_output;
using testing::with_program;

// Only the presence of this variable matters to the parser, as the empty-value test shows; the
// tables set it to "1" merely to have it present.
constexpr const char* unstable_setting = "TARN_UNSTABLE_FEATURES";
// Shared tail of each gate message. The cases put the subject in front of it: "the flag
// --shuffle", "the option --shuffle-seed" or "the \"json\" format".
const std::string gate = " is only accepted with -Z unstable-options when unstable features are "
                         "enabled (set TARN_UNSTABLE_FEATURES)";

// Whether TARN_UNSTABLE_FEATURES is present for a case.
enum class Unstable { absent, present };

// The fixture adds nothing to its base. Cases marked absent do not unset the variable themselves,
// so they rely on the environment the fixture leaves them.
class CommandLine : public testing::CleanSettings {};

// One refused command line. The arguments leave out the program name, which with_program supplies,
// and the message must match in full.
struct RefusedCase {
    const char* reason;
    std::vector<std::string> args;
    Unstable unstable;
    std::string message;
};

// The rows fix the order of the checks as well as the texts. Invalid UTF-8 is refused first, then
// errors in reading the arguments, then repeated options. Next come the value of -Z, the gates,
// the shuffle seed, the two ignored options, the thread count, the colour and last the format with
// its own gate. Many rows therefore hold two mistakes and expect the earlier check to speak:
// "--color bad --test-threads 0" reports the threads, because the place of an argument on the line
// does not decide.
TEST_F(CommandLine, RefusesWithTheExactMessageAndWritesNothing) {
    using enum Unstable;
    // Two conditions open the gated options: the environment variable and -Z unstable-options. A
    // row with only the variable present is still refused at the gate, and -Z without the variable
    // is refused before its value matters. In "-Z=unstable-options" everything after the letter is
    // the value, so it begins with "=" and does not match. Numbers are read from left to right, so
    // twenty nines followed by "x" overflow before the bad character is reached, while "-1" fails
    // at its sign. Argument positions in the UTF-8 messages count from 1, after the program name.
    const std::vector<RefusedCase> cases = {
        // Reading the argument list.
        {"unknown long option", {"--bogus"}, absent, "Unrecognized option: 'bogus'"},
        {"unknown name is reported without its inline value", {"--bogus=1"}, absent,
         "Unrecognized option: 'bogus'"},
        {"a third dash belongs to the name", {"---list"}, absent, "Unrecognized option: '-list'"},
        {"empty long name", {"--=x"}, absent, "Unrecognized option: ''"},
        {"long names are case-sensitive", {"--LIST"}, absent, "Unrecognized option: 'LIST'"},
        {"one-byte long name is looked up as a short name", {"--x"}, absent,
         "Unrecognized option: 'x'"},
        {"the hidden alias has no short form", {"-n"}, absent, "Unrecognized option: 'n'"},
        {"unknown character inside a short group", {"-qx"}, absent, "Unrecognized option: 'x'"},
        {"unknown non-ASCII short option is named whole", {"-\xC3\xA9"}, absent,
         "Unrecognized option: '\xC3\xA9'"},
        {"a long name is never a short group", {"-list"}, absent, "Unrecognized option: 'l'"},
        {"control characters of a name are escaped", {"--bo\tgus\x01"}, absent,
         "Unrecognized option: 'bo\\x09gus\\x01'"},
        {"trailing value option", {"--test-threads"}, absent,
         "Argument to option 'test-threads' missing"},
        {"trailing -Z", {"-Z"}, absent, "Argument to option 'Z' missing"},
        {"trailing --Z is named as typed", {"--Z"}, absent, "Argument to option 'Z' missing"},
        {"value option ending a short group", {"-qZ"}, absent, "Argument to option 'Z' missing"},
        {"inline value for a flag", {"--quiet=1"}, absent,
         "Option 'quiet' does not take an argument"},
        {"inline value for a flag spelled short", {"--q=1"}, absent,
         "Option 'q' does not take an argument"},
        {"empty inline value for a flag", {"--list="}, absent,
         "Option 'list' does not take an argument"},
        {"the first error ends the reading", {"--bogus", "--other"}, absent,
         "Unrecognized option: 'bogus'"},
        {"a reading error wins over a repeat seen before it", {"-q", "-q", "--bogus"}, absent,
         "Unrecognized option: 'bogus'"},
        // Repeats, looked for in table order.
        {"flag repeated", {"-q", "-q"}, absent, "Option 'quiet' given more than once"},
        {"flag repeated in two spellings", {"-q", "--quiet"}, absent,
         "Option 'quiet' given more than once"},
        {"flag repeated inside one group", {"-qq"}, absent, "Option 'quiet' given more than once"},
        {"short-only option is reported by its short name", {"-Z", "a", "-Z", "b"}, absent,
         "Option 'Z' given more than once"},
        {"value option repeated", {"--color", "auto", "--color=never"}, absent,
         "Option 'color' given more than once"},
        {"hidden alias repeated", {"--nocapture", "--nocapture"}, absent,
         "Option 'nocapture' given more than once"},
        {"table order, not argument order", {"--list", "--list", "--ignored", "--ignored"}, absent,
         "Option 'ignored' given more than once"},
        {"the hidden alias is looked at last",
         {"--nocapture", "--nocapture", "--shuffle-seed", "1", "--shuffle-seed", "2"}, absent,
         "Option 'shuffle-seed' given more than once"},
        {"repeats are refused before the help is looked at", {"--help", "--list", "--list"},
         absent, "Option 'list' given more than once"},
        {"reading errors are refused before the help is looked at", {"--help", "--bogus"},
         absent, "Unrecognized option: 'bogus'"},
        // -Z and the unstable options.
        {"-Z without the unstable-features setting", {"-Z", "unstable-options"}, absent,
         "the option `Z` is only accepted when unstable features are enabled (set "
         "TARN_UNSTABLE_FEATURES)"},
        {"-Z with another value", {"-Z", "stable"}, present, "Unrecognized option to `Z`"},
        {"-Z values are case-sensitive", {"-ZUNSTABLE-OPTIONS"}, present,
         "Unrecognized option to `Z`"},
        {"-Z=x gives the value =x", {"-Z=unstable-options"}, present,
         "Unrecognized option to `Z`"},
        {"-Z is checked before every gate", {"-Z", "x", "--fail-fast"}, present,
         "Unrecognized option to `Z`"},
        {"force-run-in-process is gated", {"--force-run-in-process"}, absent,
         "the flag --force-run-in-process" + gate},
        {"exclude-should-panic is gated", {"--exclude-should-panic"}, absent,
         "the flag --exclude-should-panic" + gate},
        {"fail-fast is gated", {"--fail-fast"}, absent, "the flag --fail-fast" + gate},
        {"report-time is gated", {"--report-time"}, absent, "the flag --report-time" + gate},
        {"ensure-time is gated", {"--ensure-time"}, absent, "the flag --ensure-time" + gate},
        {"shuffle is gated", {"--shuffle"}, absent, "the flag --shuffle" + gate},
        {"shuffle-seed is gated and called an option", {"--shuffle-seed", "1"}, absent,
         "the option --shuffle-seed" + gate},
        {"json is gated as a format", {"--format", "json"}, absent, "the \"json\" format" + gate},
        {"junit is gated as a format", {"--format=junit"}, absent, "the \"junit\" format" + gate},
        {"the setting alone does not enable unstable options", {"--fail-fast"}, present,
         "the flag --fail-fast" + gate},
        {"gates in table order of the checks", {"--ensure-time", "--exclude-should-panic"}, absent,
         "the flag --exclude-should-panic" + gate},
        {"a gate is checked before the colour", {"--fail-fast", "--color", "bad"}, absent,
         "the flag --fail-fast" + gate},
        {"the shuffle gate comes after the time gates", {"--shuffle", "--report-time"}, absent,
         "the flag --report-time" + gate},
        // Values.
        {"shuffle seed that is not a number",
         {"-Z", "unstable-options", "--shuffle-seed", "x"}, present,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {"empty shuffle seed", {"-Zunstable-options", "--shuffle-seed="}, present,
         "argument for --shuffle-seed must be a number (error: cannot parse integer from empty "
         "string)"},
        {"shuffle seed too large", {"-Zunstable-options", "--shuffle-seed", "18446744073709551616"},
         present,
         "argument for --shuffle-seed must be a number (error: number too large to fit in target "
         "type)"},
        {"shuffle seed checked before the ignored options",
         {"-Zunstable-options", "--shuffle-seed", "-1", "--ignored", "--include-ignored"}, present,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {"both ignored options", {"--ignored", "--include-ignored"}, absent,
         "the options --include-ignored and --ignored are mutually exclusive"},
        {"ignored options checked before the thread count",
         {"--test-threads", "0", "--include-ignored", "--ignored"}, absent,
         "the options --include-ignored and --ignored are mutually exclusive"},
        {"zero threads", {"--test-threads", "0"}, absent,
         "argument for --test-threads must not be 0"},
        {"zero with leading zeros and a sign", {"--test-threads=+000"}, absent,
         "argument for --test-threads must not be 0"},
        {"a value that begins with a dash is still the value", {"--test-threads", "-1"}, absent,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in "
         "string)"},
        {"an option name is taken as the value", {"--test-threads", "--list"}, absent,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in "
         "string)"},
        {"empty thread count", {"--test-threads="}, absent,
         "argument for --test-threads must be a number > 0 (error: cannot parse integer from "
         "empty string)"},
        {"a lone plus", {"--test-threads", "+"}, absent,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in "
         "string)"},
        {"a lone minus", {"--test-threads", "-"}, absent,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in "
         "string)"},
        {"two signs", {"--test-threads", "++4"}, absent,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in "
         "string)"},
        {"a leading space", {"--test-threads", " 4"}, absent,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in "
         "string)"},
        {"a trailing space", {"--test-threads", "4 "}, absent,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in "
         "string)"},
        {"no other base", {"--test-threads", "0x10"}, absent,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in "
         "string)"},
        {"no separators", {"--test-threads", "1_000"}, absent,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in "
         "string)"},
        {"one past the largest number", {"--test-threads", "18446744073709551616"}, absent,
         "argument for --test-threads must be a number > 0 (error: number too large to fit in "
         "target type)"},
        {"too large is found before a later bad character",
         {"--test-threads", "99999999999999999999x"}, absent,
         "argument for --test-threads must be a number > 0 (error: number too large to fit in "
         "target type)"},
        {"thread count checked before the colour", {"--color", "bad", "--test-threads", "0"},
         absent, "argument for --test-threads must not be 0"},
        {"colour values are case-sensitive", {"--color=Always"}, absent,
         "argument for --color must be auto, always, or never (was Always)"},
        {"control characters of a colour value are escaped", {"--color=a\nb"}, absent,
         "argument for --color must be auto, always, or never (was a\\x0ab)"},
        {"empty colour value", {"--color="}, absent,
         "argument for --color must be auto, always, or never (was )"},
        {"the log file does not hide the colour error", {"--logfile", "out", "--color", "bad"},
         absent, "argument for --color must be auto, always, or never (was bad)"},
        {"colour checked before the format", {"--format", "bad", "--color", "bad"}, absent,
         "argument for --color must be auto, always, or never (was bad)"},
        {"colour checked before the format gate", {"--format", "json", "--color", "x"}, absent,
         "argument for --color must be auto, always, or never (was x)"},
        {"format values are case-sensitive", {"--format", "JSON"}, absent,
         "argument for --format must be pretty, terse, json or junit (was JSON)"},
        {"empty format value", {"--format="}, present,
         "argument for --format must be pretty, terse, json or junit (was )"},
        {"unknown format with unstable options", {"-Zunstable-options", "--format", "xml"},
         present, "argument for --format must be pretty, terse, json or junit (was xml)"},
        // Arguments that are not text.
        {"argument that is not UTF-8", {"ok", "caf\xE9"}, absent,
         "argument 2 is not valid UTF-8: \"caf\\xe9\""},
        {"after -- as well", {"--", "\xFF"}, absent, "argument 2 is not valid UTF-8: \"\\xff\""},
        {"before any reading error", {"--bogus", "\xC3"}, absent,
         "argument 2 is not valid UTF-8: \"\\xc3\""},
        {"good characters kept, quotes and control bytes escaped",
         {"\"\xC3\xA9\t\\\xED\xA0\x80"}, absent,
         "argument 1 is not valid UTF-8: \"\\\"\xC3\xA9\\x09\\\\\\xed\\xa0\\x80\""},
        {"overlong form", {"\xC0\xAF"}, absent, "argument 1 is not valid UTF-8: \"\\xc0\\xaf\""},
    };
    // A failed ASSERT leaves the whole test, so the rows after it are not run; the trace names the
    // row that stopped it.
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.reason);
        // The optional lives for one pass of the loop, so a setting made for this row ends with it
        // and cannot open a gate for a later row marked absent.
        std::optional<testing::TempEnv> setting;
        if (c.unstable == Unstable::present) setting.emplace(unstable_setting, "1");
        const testing::ParseResult result = parse_collecting_output(with_program(c.args));
        // get_if gives null when the outcome holds another alternative, so accepted options or a
        // shown help both end up as "not refused".
        const auto* error = std::get_if<CommandLineError>(&result.outcome);
        ASSERT_NE(error, nullptr) << "not refused";
        // The messages can hold non-ASCII text, so a mismatch also prints the escaped form, where
        // differing bytes can be told apart.
        EXPECT_EQ(error->message, c.message) << escaped(error->message);
        // The refusal travels only in the returned error. Output on either stream would mean that
        // the parser had reported it as well.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(CommandLine, RefusesAProgramNameThatIsNotUtf8) {
    // The list is passed without with_program because its first element is the subject here. A
    // lone 0x80 is a continuation byte with nothing to continue, so it is invalid UTF-8, and the
    // message speaks of the program name instead of an argument number.
    const testing::ParseResult result = parse_collecting_output({"tarn\x80", "--list"});
    const auto* error = std::get_if<CommandLineError>(&result.outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, "the program name is not valid UTF-8: \"tarn\\x80\"");
}

TEST_F(CommandLine, TakesAnUnstableFeaturesSettingThatIsNotUtf8AsAbsent) {
    // The byte 0xFF occurs nowhere in valid UTF-8. The variable exists, yet the parser must answer
    // with the same message as when it is unset, not with an encoding error.
    testing::TempEnv setting(unstable_setting, "\xFF");
    const testing::ParseResult result =
        parse_collecting_output(with_program({"-Z", "unstable-options"}));
    const auto* error = std::get_if<CommandLineError>(&result.outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message,
              "the option `Z` is only accepted when unstable features are enabled (set "
              "TARN_UNSTABLE_FEATURES)");
}

TEST_F(CommandLine, AcceptsAnUnstableFeaturesSettingWithAnEmptyValue) {
    // An empty value is still a present variable. Together with the -Z argument it must open the
    // gate for --fail-fast, so a check for non-empty text would break this case.
    testing::TempEnv setting(unstable_setting, "");
    const testing::ParseResult result =
        parse_collecting_output(with_program({"-Z", "unstable-options", "--fail-fast"}));
    const auto* options = std::get_if<RunOptions>(&result.outcome);
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->fail_fast);
}

// One accepted command line. The row states only how its options differ from a default RunOptions,
// so a new field with a default needs no change in the existing rows.
struct AcceptedCase {
    const char* reason;
    std::vector<std::string> args;
    Unstable unstable;
    std::function<void(RunOptions&)> expect;  // changes the defaults into the expected options
    // Rows that leave this out demand a silent standard error; the deprecated --logfile rows are
    // the ones that fill it.
    std::string err = {};                     // what standard error receives
};

TEST_F(CommandLine, FillsRunOptionsFieldByField) {
    using enum Unstable;
    // The two values differ only in their first member, which is true when --ensure-time is given;
    // the limits are the defaults in both. Some rows capture them by reference, so they must be
    // declared before the table and outlive it.
    const TimeOptions report_time{false, default_unit_limits, default_integration_limits,
                                  default_doc_limits};
    const TimeOptions ensure_time{true, default_unit_limits, default_integration_limits,
                                  default_doc_limits};
    // The first "--" ends option reading, so in "-- --list -q --" the last three arguments,
    // including the second "--", become filters. A value option takes the next argument before
    // that rule applies: "--skip -- --skip -q" gives the skip values "--" and "-q", and no
    // filters. Repeated --skip is allowed and keeps order and duplicates, unlike the options that
    // may be given once. An inline value starts after the first "=", so "--logfile=a=b" names the
    // file "a=b".
    const std::vector<AcceptedCase> cases = {
        {"no arguments give the defaults", {}, absent, [](RunOptions&) {}},
        {"free arguments are filters, in order, around options", {"foo", "--exact", "bar"},
         absent,
         [](RunOptions& o) {
             // The option between the two words does not end the filters: "foo --exact bar"
             // collects both, in the order typed.
             o.filters = {"foo", "bar"};
             o.exact = true;
         }},
        {"-- makes every later argument a filter", {"--", "--list", "-q", "--"}, absent,
         [](RunOptions& o) { o.filters = {"--list", "-q", "--"}; }},
        {"a lone dash is a filter", {"-"}, absent, [](RunOptions& o) { o.filters = {"-"}; }},
        {"an empty argument is a filter", {""}, absent, [](RunOptions& o) { o.filters = {""}; }},
        {"exact without filters", {"--exact"}, absent, [](RunOptions& o) { o.exact = true; }},
        {"skip values in order", {"--skip", "a", "--skip=b", "--skip", "a"}, absent,
         [](RunOptions& o) { o.skip = {"a", "b", "a"}; }},
        {"a value is taken whatever it looks like", {"--skip", "--", "--skip", "-q"}, absent,
         [](RunOptions& o) { o.skip = {"--", "-q"}; }},
        {"empty skip value", {"--skip="}, absent, [](RunOptions& o) { o.skip = {""}; }},
        {"include ignored", {"--include-ignored"}, absent,
         [](RunOptions& o) { o.ignored_mode = IgnoredMode::yes; }},
        {"only ignored", {"--ignored"}, absent,
         [](RunOptions& o) { o.ignored_mode = IgnoredMode::only; }},
        {"test alone changes nothing", {"--test"}, absent, [](RunOptions&) {}},
        {"bench", {"--bench"}, absent,
         [](RunOptions& o) {
             // --bench alone turns the tests off as it turns the benchmarks on. Adding --test, as
             // in the next row, leaves execute_tests at its default, while --test alone changes
             // nothing.
             o.run_benchmarks = true;
             o.execute_tests = false;
         }},
        {"bench with test keeps the tests", {"--bench", "--test"}, absent,
         [](RunOptions& o) { o.run_benchmarks = true; }},
        {"list with run options", {"--list", "--test-threads", "3", "--bench"}, absent,
         [](RunOptions& o) {
             // Listing does not cancel the other options: the thread count and the benchmark
             // selection are still filled in beside it.
             o.list = true;
             o.test_threads = 3;
             o.run_benchmarks = true;
             o.execute_tests = false;
         }},
        {"log file", {"--logfile", "out"}, absent,
         [](RunOptions& o) { o.log_file = "out"; }, "warning: `--logfile` is deprecated"},
        {"log file inline", {"--logfile=a=b"}, absent,
         [](RunOptions& o) { o.log_file = "a=b"; }, "warning: `--logfile` is deprecated"},
        {"no capture", {"--no-capture"}, absent, [](RunOptions& o) { o.no_capture = true; }},
        {"the hidden alias", {"--nocapture"}, absent, [](RunOptions& o) { o.no_capture = true; }},
        {"both spellings together", {"--nocapture", "--no-capture"}, absent,
         [](RunOptions& o) { o.no_capture = true; }},
        {"show output", {"--show-output"}, absent, [](RunOptions& o) { o.show_output = true; }},
        {"thread count", {"--test-threads", "4"}, absent,
         [](RunOptions& o) { o.test_threads = 4; }},
        {"thread count with a plus", {"--test-threads", "+4"}, absent,
         [](RunOptions& o) { o.test_threads = 4; }},
        {"thread count with leading zeros", {"--test-threads=0007"}, absent,
         [](RunOptions& o) { o.test_threads = 7; }},
        {"the largest thread count", {"--test-threads", "18446744073709551615"}, absent,
         [](RunOptions& o) { o.test_threads = 18446744073709551615u; }},
        {"colour always", {"--color", "always"}, absent,
         [](RunOptions& o) { o.color = ColorMode::always; }},
        {"colour never", {"--color=never"}, absent,
         [](RunOptions& o) { o.color = ColorMode::never; }},
        {"colour auto", {"--color", "auto"}, absent, [](RunOptions&) {}},
        {"quiet", {"-q"}, absent, [](RunOptions& o) { o.format = ReportFormat::terse; }},
        {"quiet spelled long", {"--quiet"}, absent,
         [](RunOptions& o) { o.format = ReportFormat::terse; }},
        {"quiet spelled with two dashes", {"--q"}, absent,
         [](RunOptions& o) { o.format = ReportFormat::terse; }},
        {"a given format wins over quiet", {"-q", "--format", "pretty"}, absent,
         [](RunOptions&) {}},
        {"terse format", {"--format", "terse"}, absent,
         [](RunOptions& o) { o.format = ReportFormat::terse; }},
        {"a short group of flags", {"-q", "--exact", "x"}, absent,
         [](RunOptions& o) {
             o.format = ReportFormat::terse;
             o.exact = true;
             o.filters = {"x"};
         }},
        {"-Z unstable-options alone changes nothing", {"-Z", "unstable-options"}, present,
         [](RunOptions&) {}},
        {"-Z glued to its value", {"-Zunstable-options", "--fail-fast"}, present,
         [](RunOptions& o) { o.fail_fast = true; }},
        {"--Z with an inline value", {"--Z=unstable-options", "--fail-fast"}, present,
         [](RunOptions& o) { o.fail_fast = true; }},
        {"--Z with the next argument", {"--Z", "unstable-options", "--fail-fast"}, present,
         [](RunOptions& o) { o.fail_fast = true; }},
        {"-Z ending a group takes the rest", {"-qZunstable-options", "--fail-fast"}, present,
         [](RunOptions& o) {
             // Letters are read one by one until one takes a value: in "-qZunstable-options", q is
             // a flag and Z takes the remaining text. When nothing remains, as in "-qZ", the next
             // argument is the value.
             o.format = ReportFormat::terse;
             o.fail_fast = true;
         }},
        {"-Z ending a group takes the next argument", {"-qZ", "unstable-options"}, present,
         [](RunOptions& o) { o.format = ReportFormat::terse; }},
        {"force run in process", {"-Zunstable-options", "--force-run-in-process"}, present,
         [](RunOptions& o) { o.force_run_in_process = true; }},
        {"exclude expected failures", {"-Zunstable-options", "--exclude-should-panic"}, present,
         [](RunOptions& o) { o.exclude_expected_failures = true; }},
        {"report time", {"-Zunstable-options", "--report-time"}, present,
         [&](RunOptions& o) { o.time_options = report_time; }},
        {"ensure time", {"-Zunstable-options", "--ensure-time"}, present,
         [&](RunOptions& o) { o.time_options = ensure_time; }},
        {"report and ensure time", {"-Zunstable-options", "--report-time", "--ensure-time"},
         present, [&](RunOptions& o) { o.time_options = ensure_time; }},
        {"report time with the terse format", {"-Zunstable-options", "--report-time", "-q"},
         present,
         [&](RunOptions& o) {
             // Time reporting and the output format are independent, so -q must still select terse
             // here and must not clear the time options.
             o.time_options = report_time;
             o.format = ReportFormat::terse;
         }},
        {"shuffle", {"-Zunstable-options", "--shuffle"}, present,
         [](RunOptions& o) { o.shuffle = true; }},
        {"shuffle seed", {"-Zunstable-options", "--shuffle-seed", "42"}, present,
         [](RunOptions& o) { o.shuffle_seed = 42; }},
        {"shuffle seed zero", {"-Zunstable-options", "--shuffle-seed=+0"}, present,
         [](RunOptions& o) { o.shuffle_seed = 0; }},
        {"json format", {"-Z", "unstable-options", "--format", "json"}, present,
         [](RunOptions& o) { o.format = ReportFormat::json; }},
        {"junit format wins over quiet", {"-q", "-Zunstable-options", "--format=junit"}, present,
         [](RunOptions& o) { o.format = ReportFormat::junit; }},
    };
    // Unlike the refused table, this loop also compares standard error with the row's text, since
    // a deprecated option is accepted with a warning.
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.reason);
        std::optional<testing::TempEnv> setting;
        if (c.unstable == Unstable::present) setting.emplace(unstable_setting, "1");
        const testing::ParseResult result = parse_collecting_output(with_program(c.args));
        const auto* options = std::get_if<RunOptions>(&result.outcome);
        // Looking for an error first puts the parser's own message into the failure. After that,
        // null options mean that the help was shown, which is what the assertion below reports.
        if (const auto* error = std::get_if<CommandLineError>(&result.outcome)) {
            FAIL() << "refused: " << error->message;
        }
        ASSERT_NE(options, nullptr) << "help shown";
        // Built afresh for each row, so a change made by one row's function cannot leak into the
        // next. Starting from the defaults also means that a field the parser changed without
        // being asked shows as a difference.
        RunOptions expected;
        c.expect(expected);
        testing::expect_same_options(*options, expected);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err) << escaped(result.err);
    }
}

TEST_F(CommandLine, AnEmptyArgumentListGivesTheDefaults) {
    // Not even a program name is present here, so the parser must not read a first element
    // unconditionally. The result is the same as for a command line without arguments.
    const testing::ParseResult result = parse_collecting_output({});
    const auto* options = std::get_if<RunOptions>(&result.outcome);
    ASSERT_NE(options, nullptr);
    testing::expect_same_options(*options, RunOptions{});
    // The joined text is empty only if both streams are, so one check covers the two.
    EXPECT_EQ(result.out + result.err, "");
}

// Unlike the other tables, these rows carry their own program name, because the help text is
// rendered from it.
struct HelpCase {
    const char* reason;
    std::vector<std::string> arguments;  // program name first
};

TEST_F(CommandLine, ShowsTheHelpInEverySpellingBeforeAnyCheck) {
    // The refused table shows that reading errors and repeats come before the help; these rows
    // show that it comes before the rest. "--test-threads 0", an ungated --fail-fast and "-Z x"
    // would each be refused if -h or --help were not there. In "-qh" and "-hq" the letter is found
    // at either place in the group. The last two rows use a path with a space and an empty name,
    // which must reach the help text unchanged.
    const std::vector<HelpCase> cases = {
        {"short", {"tarn_models_tests", "-h"}},
        {"long", {"tarn_models_tests", "--help"}},
        {"one-byte long name", {"tarn_models_tests", "--h"}},
        {"inside a group", {"tarn_models_tests", "-qh"}},
        {"at the start of a group", {"tarn_models_tests", "-hq"}},
        {"with another option", {"tarn_models_tests", "--list", "--help"}},
        {"before a thread count the checks would refuse", {"./x", "--help", "--test-threads", "0"}},
        {"before a gate", {"tarn_models_tests", "--fail-fast", "-h"}},
        {"before the -Z check", {"tarn_models_tests", "-Z", "x", "-h"}},
        {"the program name as given", {"./build/some dir/t", "-h"}},
        {"an empty program name", {"", "-h"}},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.reason);
        const testing::ParseResult result = parse_collecting_output(c.arguments);
        // Help is an outcome of its own, neither options nor an error, so a caller can tell it
        // apart from a command line that asks for a run.
        EXPECT_TRUE(std::holds_alternative<HelpShown>(result.outcome));
        // front() needs a non-empty list, which holds because each row begins with a program name.
        // The help goes to standard output and must equal the rendered text exactly, with nothing
        // added by the parser.
        EXPECT_EQ(result.out, render_help(c.arguments.front()));
        EXPECT_EQ(result.err, "");
    }
}

}  // namespace
}  // namespace tarn
