// The environment settings behind the command line: switch settings, the shuffle seed, the
// time thresholds, a build tool's shard and report settings, and the settings that end the
// process when they are malformed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "options/options.hpp"
#include "support/run_options_check.hpp"
#include "support/temp_env.hpp"

namespace tarn {
namespace {

using std::chrono::milliseconds;
using testing::with_program;

using Settings = std::map<std::string, std::string>;

// Sets each setting for the lifetime of the guard.
class SettingsGuard {
public:
    // Each guard is built in place inside its list node and lives as long as this object, so a
    // caller needs a named local that spans the parse. Settings is a map, so a name has one value
    // and is set once per guard.
    explicit SettingsGuard(const Settings& settings) {
        for (const auto& [name, value] : settings) guards_.emplace_back(name, value);
    }

private:
    std::list<testing::TempEnv> guards_;  // a list: the guards cannot move
};

// Adds nothing to CleanSettings; TEST_F takes the suite name from the class name, and the tests
// here set only the variables that their case is about.
class EnvironmentSettings : public testing::CleanSettings {};

// One row of the table: the settings go into the environment, the arguments are parsed, and expect
// edits a default RunOptions into the wanted result. A row whose expect does nothing states that
// the parse must leave the defaults alone.
struct SettingCase {
    const char* reason;
    Settings settings;
    std::vector<std::string> args;
    std::function<void(RunOptions&)> expect;  // changes the defaults into the expected options
};

// Two separate arguments, as a shell would pass them. The rows that expect an unstable setting to
// take effect also set TARN_UNSTABLE_FEATURES; the shuffle row with that setting but without these
// arguments expects the defaults.
const std::vector<std::string> unstable = {"-Z", "unstable-options"};

// Works on a copy, so the shared vector stays as it is, and puts the new arguments last:
// {"--shuffle"} becomes {"-Z", "unstable-options", "--shuffle"}.
std::vector<std::string> unstable_with(std::vector<std::string> more) {
    std::vector<std::string> args = unstable;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST_F(EnvironmentSettings, FillTheOptionsTheCommandLineLeavesOpen) {
    const Settings features = {{"TARN_UNSTABLE_FEATURES", "1"}};
    // Takes the row's map by value and adds the features setting to it. A map's insert keeps an
    // existing key, so a row that sets TARN_UNSTABLE_FEATURES itself would keep its own value.
    const auto with_features = [&](Settings more) {
        more.insert(features.begin(), features.end());
        return more;
    };
    // Several rows carry a malformed value on purpose, such as the seed "not a number" without
    // unstable options. Reading such a value would end the process, as the malformed-settings test
    // below shows, so a normal parse proves that the setting was not read.
    const std::vector<SettingCase> cases = {
        {"capture setting \"0\" keeps capture on", {{"TARN_TEST_NOCAPTURE", "0"}}, {},
         [](RunOptions&) {}},
        {"capture setting empty turns capture off", {{"TARN_TEST_NOCAPTURE", ""}}, {},
         [](RunOptions& o) { o.no_capture = true; }},
        {"capture setting \"1\"", {{"TARN_TEST_NOCAPTURE", "1"}}, {},
         [](RunOptions& o) { o.no_capture = true; }},
        {"only exactly \"0\" is off", {{"TARN_TEST_NOCAPTURE", "00"}}, {},
         [](RunOptions& o) { o.no_capture = true; }},
        {"any other word is on", {{"TARN_TEST_NOCAPTURE", "false"}}, {},
         [](RunOptions& o) { o.no_capture = true; }},
        {"a value that is not UTF-8 counts as absent", {{"TARN_TEST_NOCAPTURE", "\xFF"}}, {},
         [](RunOptions&) {}},
        {"the flag wins over a setting of \"0\"", {{"TARN_TEST_NOCAPTURE", "0"}},
         {"--no-capture"}, [](RunOptions& o) { o.no_capture = true; }},
        {"shuffle setting without unstable options", {{"TARN_TEST_SHUFFLE", "1"}}, {},
         [](RunOptions&) {}},
        {"shuffle setting with the features setting but no -Z",
         with_features({{"TARN_TEST_SHUFFLE", "1"}}), {}, [](RunOptions&) {}},
        {"shuffle setting with unstable options", with_features({{"TARN_TEST_SHUFFLE", "1"}}),
         unstable, [](RunOptions& o) { o.shuffle = true; }},
        {"empty shuffle setting is on", with_features({{"TARN_TEST_SHUFFLE", ""}}), unstable,
         [](RunOptions& o) { o.shuffle = true; }},
        {"shuffle setting \"0\" is off", with_features({{"TARN_TEST_SHUFFLE", "0"}}), unstable,
         [](RunOptions&) {}},
        {"the shuffle flag wins over a setting of \"0\"",
         with_features({{"TARN_TEST_SHUFFLE", "0"}}), unstable_with({"--shuffle"}),
         [](RunOptions& o) { o.shuffle = true; }},
        {"seed setting with unstable options", with_features({{"TARN_TEST_SHUFFLE_SEED", "42"}}),
         unstable, [](RunOptions& o) { o.shuffle_seed = 42; }},
        {"seed setting in the number syntax", with_features({{"TARN_TEST_SHUFFLE_SEED", "+007"}}),
         unstable, [](RunOptions& o) { o.shuffle_seed = 7; }},
        {"seed setting without unstable options is not read",
         {{"TARN_TEST_SHUFFLE_SEED", "not a number"}}, {}, [](RunOptions&) {}},
        {"the seed option wins and the setting is not read",
         with_features({{"TARN_TEST_SHUFFLE_SEED", "bad"}}),
         unstable_with({"--shuffle-seed", "9"}), [](RunOptions& o) { o.shuffle_seed = 9; }},
        {"a seed setting that is not UTF-8 counts as absent",
         with_features({{"TARN_TEST_SHUFFLE_SEED", "\xFF"}}), unstable, [](RunOptions&) {}},
        {"time settings are not read without time reporting",
         with_features({{"TARN_TEST_TIME_UNIT", "bad"}, {"TARN_TEST_TIME_DOCTEST", "9,1"}}),
         unstable, [](RunOptions&) {}},
        {"time settings are not read without unstable options",
         {{"TARN_TEST_TIME_UNIT", "bad"}}, {}, [](RunOptions&) {}},
        {"unit thresholds", with_features({{"TARN_TEST_TIME_UNIT", "500,2000"}}),
         unstable_with({"--report-time"}),
         [](RunOptions& o) {
             // The optional must hold a value before the next line reaches into it through ->; on
             // an empty optional that access is undefined.
             o.time_options = TimeOptions{};
             // The part before the comma is the warn time and the part after it the critical time.
             // The integration and doc limits keep their defaults, so this row also shows that one
             // setting does not touch the others.
             o.time_options->unit_limits = {milliseconds(500), milliseconds(2000)};
         }},
        {"integration thresholds, equal times",
         with_features({{"TARN_TEST_TIME_INTEGRATION", "500,500"}}),
         unstable_with({"--ensure-time"}),
         [](RunOptions& o) {
             o.time_options = TimeOptions{};
             // This flag is the difference between --ensure-time and --report-time: both read the
             // thresholds, but the rows with --report-time expect it to stay false.
             o.time_options->error_on_excess = true;
             // Equal times are the edge of what is accepted: 500,500 passes here, while 2000,500
             // ends the process in the malformed-settings test.
             o.time_options->integration_limits = {milliseconds(500), milliseconds(500)};
         }},
        {"doc thresholds, signs and zeros",
         with_features({{"TARN_TEST_TIME_DOCTEST", "+0,+0010"}}),
         unstable_with({"--report-time"}),
         [](RunOptions& o) {
             o.time_options = TimeOptions{};
             // A plus sign and leading zeros are accepted and the digits are read as decimal:
             // "+0010" gives 10, where an octal reading would give 8.
             o.time_options->doc_limits = {milliseconds(0), milliseconds(10)};
         }},
        {"all three at once",
         with_features({{"TARN_TEST_TIME_UNIT", "1,2"},
                        {"TARN_TEST_TIME_INTEGRATION", "3,4"},
                        {"TARN_TEST_TIME_DOCTEST", "5,6"}}),
         unstable_with({"--report-time"}),
         [](RunOptions& o) {
             // The initializer is positional: the error flag, then the unit, integration and doc
             // limits. Six different numbers make a swap of two settings, or of warn and critical,
             // show up as a mismatch.
             o.time_options = TimeOptions{false,
                                          {milliseconds(1), milliseconds(2)},
                                          {milliseconds(3), milliseconds(4)},
                                          {milliseconds(5), milliseconds(6)}};
         }},
        {"a limit beyond the clock's range is the longest duration",
         with_features({{"TARN_TEST_TIME_UNIT", "1,18446744073709551615"}}),
         unstable_with({"--report-time"}),
         [](RunOptions& o) {
             o.time_options = TimeOptions{};
             // 18446744073709551615 is 2^64 - 1, which still fits an unsigned 64-bit number, so it
             // parses. As milliseconds it is more than Duration can hold, and the result is
             // clamped to the maximum instead of wrapping round.
             o.time_options->unit_limits = {milliseconds(1), Duration::max()};
         }},
        {"both shard settings, in the number syntax",
         {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "+2"}}, {},
         [](RunOptions& o) { o.shard = Shard{2, 3}; }},
        {"one shard of one", {{"TEST_TOTAL_SHARDS", "1"}, {"TEST_SHARD_INDEX", "0"}}, {},
         [](RunOptions& o) { o.shard = Shard{0, 1}; }},
        {"the status file and the document file",
         {{"TEST_SHARD_STATUS_FILE", "/tmp/status"}, {"XML_OUTPUT_FILE", "/tmp/report.xml"}}, {},
         [](RunOptions& o) {
             o.shard_status_file = "/tmp/status";
             o.xml_output_file = "/tmp/report.xml";
         }},
        {"the build tool's filter", {{"TESTBRIDGE_TEST_ONLY", "grid"}}, {"patch"},
         [](RunOptions& o) {
             // The filter from the setting has a field of its own and does not join the filters
             // from the command line, so both are present here.
             o.filters = {"patch"};
             o.bridge_filter = "grid";
         }},
        {"an empty filter is a filter", {{"TESTBRIDGE_TEST_ONLY", ""}}, {},
         [](RunOptions& o) { o.bridge_filter = ""; }},
        {"a listing reads the filter alone",
         {{"TESTBRIDGE_TEST_ONLY", "grid"}, {"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "x"},
          {"TEST_SHARD_STATUS_FILE", "/tmp/status"}, {"XML_OUTPUT_FILE", "/tmp/report.xml"}},
         {"--list"},
         [](RunOptions& o) {
             // The shard total "0" and index "x" would end the process in a normal run. With
             // --list they are passed over, and the two file paths stay at their defaults as well.
             o.list = true;
             o.bridge_filter = "grid";
         }},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.reason);
        // Made inside the loop body, before the parse, so that a row's settings end with its
        // iteration and do not reach the next row.
        SettingsGuard guard(c.settings);
        const testing::ParseResult result = testing::parse_collecting_output(with_program(c.args));
        // FAIL returns from the whole test function, so the rows after a refused one do not run;
        // the trace above names the row that stopped it.
        if (const auto* error = std::get_if<CommandLineError>(&result.outcome)) {
            FAIL() << "refused: " << error->message;
        }
        // The outcome can also be a shown help, which is neither an error nor options. The
        // assertion stops the test before the null pointer is dereferenced below.
        const auto* options = std::get_if<RunOptions>(&result.outcome);
        ASSERT_NE(options, nullptr) << "help shown";
        // Starting from the defaults means a row names just what changes, and an option that was
        // set by mistake differs from its default in the comparison.
        RunOptions expected;
        c.expect(expected);
        testing::expect_same_options(*options, expected);
        // Joining both streams checks them at once: a setting that is ignored or overruled must
        // not cause a warning either.
        EXPECT_EQ(result.out + result.err, "");
    }
}

TEST_F(EnvironmentSettings, ReadTimeThresholdIsNoneForAnAbsentSetting) {
    // The test sets nothing itself and relies on the variable being absent from the environment.
    EXPECT_EQ(read_time_threshold("TARN_TEST_TIME_UNIT"), std::nullopt);
}

TEST_F(EnvironmentSettings, ReadTimeThresholdReadsWholeMilliseconds) {
    // Called directly, the reader needs neither -Z nor a time option. The rule that thresholds
    // count only with time reporting belongs to the command-line parse, not to this function.
    testing::TempEnv setting("TARN_TEST_TIME_INTEGRATION", "500,2000");
    const std::optional<TimeLimits> limits = read_time_threshold("TARN_TEST_TIME_INTEGRATION");
    ASSERT_TRUE(limits.has_value());
    EXPECT_EQ(limits->warn, milliseconds(500));
    // chrono compares across units, so 2000 milliseconds equal 2 seconds here.
    EXPECT_EQ(limits->critical, std::chrono::seconds(2));
}

// A POSIX extended expression matching exactly `text`.
std::string literally(std::string_view text) {
    std::string pattern;
    for (const char c : text) {
        // Puts a backslash before each character that has a meaning in the expression, so ".cpp:"
        // becomes "\.cpp:". Unescaped, the parentheses of "(os error 28)" would form a group and
        // match the text without them. Other characters, newlines included, pass through
        // unchanged.
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The whole standard error of a failure on the main thread with `message`; only the thread id
// and the place in the runner that found the problem may vary.
std::string main_thread_failure(std::string_view message) {
    // A death test looks for a match anywhere in the standard error, so the ^ and $ are what rule
    // out extra output before or after the message. The open parts are the digits of the thread
    // id, the file name in lower-case letters and underscores, and the two numbers after it.
    return "^" + literally("\nthread 'main' (") + "[0-9]+" +
           literally(") panicked at src/options/") + "[a-z_]*" + literally(".cpp:") +
           "[0-9]+:[0-9]+" + literally(":\n") + literally(message) +
           literally("\nnote: run with `TARN_BACKTRACE=1` environment variable to display a "
                     "backtrace\n") +
           "$";
}

// The message is plain text, not an expression: main_thread_failure escapes it, so a row can write
// "(`2`)" as it should appear.
struct EndingCase {
    const char* reason;
    Settings settings;
    std::vector<std::string> args;
    std::string message;
};

TEST_F(EnvironmentSettings, MalformedSettingsEndTheProcessLikeAFailureOnTheMainThread) {
    const Settings features = {{"TARN_UNSTABLE_FEATURES", "1"}};
    // The shard rows below do without this helper, because the shard settings are read without
    // unstable options.
    const auto with_features = [&](Settings more) {
        more.insert(features.begin(), features.end());
        return more;
    };
    // Without a time option the threshold settings are not read at all, and the malformed values
    // below would go unnoticed.
    const std::vector<std::string> report_time = unstable_with({"--report-time"});
    // Rows with two faults pin the order of reading, since the first fault reached supplies the
    // message: unit, integration, doc, then the seed, and the shard total before its index. Values
    // split at the first comma, so "1,2,3" gives "1" and the bad part "2,3". The large seed is
    // 2^64, one more than 64 bits can hold.
    const std::vector<EndingCase> cases = {
        {"seed setting that is not a number", with_features({{"TARN_TEST_SHUFFLE_SEED", "abc"}}),
         unstable, "TARN_TEST_SHUFFLE_SEED is `abc`, should be a number."},
        {"empty seed setting", with_features({{"TARN_TEST_SHUFFLE_SEED", ""}}), unstable,
         "TARN_TEST_SHUFFLE_SEED is ``, should be a number."},
        {"seed setting too large",
         with_features({{"TARN_TEST_SHUFFLE_SEED", "18446744073709551616"}}), unstable,
         "TARN_TEST_SHUFFLE_SEED is `18446744073709551616`, should be a number."},
        {"the seed setting is read before the ignored options are checked",
         with_features({{"TARN_TEST_SHUFFLE_SEED", "-1"}}),
         unstable_with({"--ignored", "--include-ignored", "--color", "bad"}),
         "TARN_TEST_SHUFFLE_SEED is `-1`, should be a number."},
        {"no comma", with_features({{"TARN_TEST_TIME_UNIT", "500"}}), report_time,
         "Duration variable TARN_TEST_TIME_UNIT expected to have 2 numbers separated by comma, "
         "but got 500"},
        {"empty threshold", with_features({{"TARN_TEST_TIME_DOCTEST", ""}}), report_time,
         "Duration variable TARN_TEST_TIME_DOCTEST expected to have 2 numbers separated by "
         "comma, but got "},
        {"critical smaller than warn", with_features({{"TARN_TEST_TIME_UNIT", "2000,500"}}),
         unstable_with({"--ensure-time"}),
         "Test execution warn time should be less or equal to the critical time"},
        {"a space is no digit", with_features({{"TARN_TEST_TIME_UNIT", " 500,2000"}}), report_time,
         "Duration value in variable TARN_TEST_TIME_UNIT is expected to be a number, but got  500"},
        {"no space after the comma", with_features({{"TARN_TEST_TIME_INTEGRATION", "500, 2000"}}),
         report_time,
         "Duration value in variable TARN_TEST_TIME_INTEGRATION is expected to be a number, but "
         "got  2000"},
        {"a second comma spoils the critical part",
         with_features({{"TARN_TEST_TIME_DOCTEST", "1,2,3"}}), report_time,
         "Duration value in variable TARN_TEST_TIME_DOCTEST is expected to be a number, but got "
         "2,3"},
        {"empty warn part", with_features({{"TARN_TEST_TIME_UNIT", ",5"}}), report_time,
         "Duration value in variable TARN_TEST_TIME_UNIT is expected to be a number, but got "},
        {"the warn part is read first", with_features({{"TARN_TEST_TIME_UNIT", "a,b"}}),
         report_time,
         "Duration value in variable TARN_TEST_TIME_UNIT is expected to be a number, but got a"},
        {"unit is read before integration",
         with_features({{"TARN_TEST_TIME_UNIT", "9,1"}, {"TARN_TEST_TIME_INTEGRATION", "x"}}),
         report_time, "Test execution warn time should be less or equal to the critical time"},
        {"integration is read before doc",
         with_features({{"TARN_TEST_TIME_INTEGRATION", "x"}, {"TARN_TEST_TIME_DOCTEST", "y"}}),
         report_time,
         "Duration variable TARN_TEST_TIME_INTEGRATION expected to have 2 numbers separated by "
         "comma, but got x"},
        {"time settings are read before the shuffle seed",
         with_features({{"TARN_TEST_TIME_DOCTEST", "x"}, {"TARN_TEST_SHUFFLE_SEED", "y"}}),
         report_time,
         "Duration variable TARN_TEST_TIME_DOCTEST expected to have 2 numbers separated by "
         "comma, but got x"},
        {"shard total not a number", {{"TEST_TOTAL_SHARDS", "x"}, {"TEST_SHARD_INDEX", "0"}}, {},
         "TEST_TOTAL_SHARDS is `x`, should be a positive integer."},
        {"shard total 0", {{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}}, {},
         "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
        {"the total is checked before the index",
         {{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "x"}}, {},
         "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
        {"shard index too large", {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "2"}}, {},
         "TEST_SHARD_INDEX is `2`, should be less than TEST_TOTAL_SHARDS (`2`)."},
        {"shard index alone", {{"TEST_SHARD_INDEX", "0"}}, {},
         "TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not; set both or neither."},
        {"time settings are read before a bad seed option is refused",
         with_features({{"TARN_TEST_TIME_UNIT", "1"}}),
         unstable_with({"--report-time", "--shuffle-seed", "bad"}),
         "Duration variable TARN_TEST_TIME_UNIT expected to have 2 numbers separated by comma, "
         "but got 1"},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.reason);
        // The process started by the death test gets its environment from here, so the guard has
        // to stand before EXPECT_EXIT.
        SettingsGuard guard(c.settings);
        const std::vector<std::string> arguments = with_program(c.args);
        // Checks the exit code and the whole error output together. If the parse returned instead
        // of ending the process, the death test would fail for that reason alone.
        EXPECT_EXIT((void)parse_command_line(arguments), ::testing::ExitedWithCode(101),
                    main_thread_failure(c.message));
    }
}

TEST_F(EnvironmentSettings, AHelpThatCannotBeWrittenEndsTheProcess) {
    // Runs in the child process of the death test, so replacing standard output there leaves the
    // test program's own output untouched.
    const auto write_help_to_full_device = [] {
        // On Linux a write to this device fails with ENOSPC, error 28, which is the number the
        // expected message carries.
        const int full = ::open("/dev/full", O_WRONLY);
        // A separate exit code for a failed setup: 2 is neither the expected 101 nor the 0 below,
        // so where the device is absent the test fails and the code tells why.
        if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) std::_Exit(2);
        (void)parse_command_line({"tarn_models_tests", "--help"});
        // Reached only if the parse returns although the help could not be written; exit code 0
        // then fails the expectation.
        std::_Exit(0);
    };
    EXPECT_EXIT(write_help_to_full_device(), ::testing::ExitedWithCode(101),
                main_thread_failure(
                    "failed printing to stdout: No space left on device (os error 28)"));
}

}  // namespace
}  // namespace tarn
