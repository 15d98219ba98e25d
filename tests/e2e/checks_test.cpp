// The check macros end to end: the checks fixture table runs as a child process, and each
// failure report is compared whole, with the location of the check it names found in the
// fixture's source. Built with g++ and with clang++, so the columns hold under both.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/approved.hpp"
#include "support/child_process.hpp"
#include "support/fixture_text.hpp"

namespace tarn::testing {
namespace {

// Pins the text, order and exit status produced by assertions that end a test and by checks that
// let it go on. A test names a fixture test, runs it through run_alone or run_checks, and builds
// the expected output from pieces: report for one failure, note after the first, count_report for
// the closing line, and failure_block around them all. Locations are looked up while the test
// runs, so moving lines in the fixture breaks nothing, but rewording a check there does. Thread
// ids, and times where whole outputs are compared, are masked in the child's output before it
// meets the expected text. No state passes from one test to the next, since each run is a new
// process.
const char* const fixture_source = "tests/fixtures/tables/checks.cpp";
// Expected once per process, straight after the first failure report and not after later ones. A
// test that expects several reports therefore adds it after the first only, and a second child run
// starts afresh with its own note.
const std::string note =
    "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n";
// Goes together with the arguments `-Z unstable-options` in the runs that ask for the json and
// junit formats.
const Env unstable = {{"TARN_UNSTABLE_FEATURES", "1"}};

// Fixes the program to the checks fixture and adds no arguments, so a caller that wants a name
// filter matching several tests comes here rather than to run_alone.
ChildResult run_checks(std::vector<std::string> args, Env env = {}) {
    return run_program(fixture_executable("checks"), std::move(args), std::move(env));
}

// Runs one test of the fixture alone, in a process of its own.
ChildResult run_alone(const std::string& test, std::vector<std::string> more = {}, Env env = {}) {
    // With --exact the full path has to be given, such as "tests::going_on::one_fails". Extra
    // arguments go after these four, so an option and its value in `more` must stay next to each
    // other.
    std::vector<std::string> args = {"--exact", test, "--test-threads", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return run_checks(std::move(args), std::move(env));
}

// "file:line:column" of the first occurrence of `code` in the fixture's source.
std::string location_of(const std::string& code) { return location_in(fixture_source, code); }

// The failure report of `thread` at the location of `code`, without the note.
std::string report(const std::string& thread, const std::string& code, const std::string& message) {
    // The text starts with an empty line and holds the literal "<tid>", so it can match only
    // output that has been through mask_thread_ids or mask_varying. Because `code` is searched for
    // as written and the first occurrence wins, it has to be long enough to differ from any
    // earlier text in the fixture.
    return "\nthread '" + thread + "' (<tid>) panicked at " + location_of(code) + ":\n" + message +
           "\n";
}

// The captured-output block of a failed test in the pretty format's failures section.
std::string failure_block(const std::string& test, const std::string& captured) {
    // `captured` already ends in a newline, so the one added here makes an empty line. That closes
    // the block: a search for it fails if the test printed anything more after the expected text,
    // just as the header line rules out anything before it.
    return "---- " + test + " stdout ----\n" + captured + "\n";
}

// The location of a test's declaration, where the line counting the failed checks stands.
std::string declaration(const std::string& short_name) { return "TARN_TEST(" + short_name; }
std::string declared_at(const std::string& short_name) {
    // The searched text has no closing parenthesis, so a test declared earlier whose name merely
    // begins with `short_name` would be found instead.
    const std::string at = location_of(declaration(short_name));
    // The report names the test's name, just after "TARN_TEST(".
    const std::size_t column = at.rfind(':');
    // "TARN_TEST(" is 10 characters long, so adding 10 to its column gives the column of the
    // name's first letter. A declaration found at "checks.cpp:40:1" becomes "checks.cpp:40:11".
    // Searching for the last colon leaves the line number untouched.
    return at.substr(0, column + 1) + std::to_string(std::stoul(at.substr(column + 1)) + 10);
}
// Takes both names because they serve different ends: `thread` is the full path shown in the
// header, while `short_name` is what stands in the fixture's source. `line` has to carry the right
// number, "1 check failed" but "2 checks failed".
std::string count_report(const std::string& thread, const std::string& short_name,
                         const std::string& line) {
    return "\nthread '" + thread + "' (<tid>) panicked at " + declared_at(short_name) + ":\n" +
           line + "\n";
}

// The members point at string literals, which live as long as the program, so gtest may copy and
// keep the cases freely. `code` may be just the start of a check, as only the place where it
// begins matters.
struct AloneCase {
    const char* test;     // under tests::assertions or tests::values
    const char* code;     // the check as written, to find its location
    const char* message;  // the report's message
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of AloneCase.
// Without it a failing case would be described by the raw bytes of its three pointers.
void PrintTo(const AloneCase& c, std::ostream* out) { *out << c.test; }

class OneFailingCheck : public ::testing::TestWithParam<AloneCase> {};

// Each test ends at its one failing check: the whole captured output is that check's report
// and the note, shown in the failures section.
TEST_P(OneFailingCheck, ReportsItsMessageAtItsOwnLocation) {
    const AloneCase& c = GetParam();
    const ChildResult result = run_alone(c.test);
    EXPECT_EQ(result.exit_status, 101);
    // The report belongs in the captured output on stdout, so nothing may leak to stderr while
    // capture is on.
    EXPECT_EQ(result.err, "");
    // The block ends right after the note, so this also proves that no line counting failed checks
    // follows when a lone assertion ends the test.
    const std::string expected = failure_block(c.test, report(c.test, c.code, c.message) + note);
    const std::string out = mask_thread_ids(result.out);
    // Only the block is searched for, since the text around it holds a run time and a count of
    // filtered tests that would tie every case to the fixture's size.
    EXPECT_NE(out.find(expected), std::string::npos)
        << "expected:\n" << expected << "in:\n" << out;
    // The std::string is needed because two character pointers cannot be added with `+`.
    EXPECT_NE(out.find("test " + std::string(c.test) + " ... FAILED\n"), std::string::npos) << out;
}

// The labels are padded so that their colons line up with the longest label of the message: "left"
// has two spaces before it next to "right", but five next to "tolerance". In the near case the
// difference is 0.125, above the tolerance of 0.1, and all but the tolerance are exact binary
// fractions. A message given to the macro follows "failed: " on the first line, before the values;
// for a plain condition it follows the expression instead.
INSTANTIATE_TEST_SUITE_P(
    Assertions, OneFailingCheck,
    ::testing::Values(
        AloneCase{"tests::assertions::lt", "TARN_ASSERT_LT(3, 2)",
                  "assertion `left < right` failed\n  left: 3\n right: 2"},
        AloneCase{"tests::assertions::le", "TARN_ASSERT_LE(2.5, 2.25)",
                  "assertion `left <= right` failed\n  left: 2.5\n right: 2.25"},
        // Integers compare by value whatever their signedness: -1 is not above 1u.
        AloneCase{"tests::assertions::gt", "TARN_ASSERT_GT(-1, 1u)",
                  "assertion `left > right` failed\n  left: -1\n right: 1"},
        AloneCase{"tests::assertions::ge", "TARN_ASSERT_GE(std::string(\"abc\")",
                  "assertion `left >= right` failed\n  left: \"abc\"\n right: \"abd\""},
        AloneCase{"tests::assertions::near", "TARN_ASSERT_NEAR(0.5, 0.625, 0.1)",
                  "assertion `|left - right| <= tolerance` failed\n     left: 0.5\n    right: 0.625\n"
                  "tolerance: 0.1"},
        AloneCase{"tests::assertions::throws_nothing", "TARN_ASSERT_THROWS(parse_digit('7')",
                  "assertion `expression throws expected` failed\n expression: parse_digit('7')\n"
                  "   expected: std::invalid_argument\n     thrown: nothing"},
        AloneCase{"tests::assertions::throws_another_type", "TARN_ASSERT_THROWS(parse_digit('x')",
                  "assertion `expression throws expected` failed\n expression: parse_digit('x')\n"
                  "   expected: std::out_of_range\n     thrown: std::invalid_argument\n"
                  "     what(): \"not a digit: x\""},
        AloneCase{"tests::assertions::throws_a_non_exception", "TARN_ASSERT_THROWS(throw",
                  "assertion `expression throws expected` failed\n expression: throw NotAnError{}\n"
                  "   expected: std::exception\n     thrown: (anonymous namespace)::NotAnError"},
        AloneCase{"tests::assertions::throws_with_message", "TARN_ASSERT_THROWS(parse_digit('1')",
                  "assertion `expression throws expected` failed: for '1'\n"
                  " expression: parse_digit('1')\n   expected: std::invalid_argument\n"
                  "     thrown: nothing"},
        AloneCase{"tests::assertions::no_throw", "TARN_ASSERT_NO_THROW(parse_digit('x'))",
                  "assertion `expression does not throw` failed\n expression: parse_digit('x')\n"
                  "     thrown: std::invalid_argument\n     what(): \"not a digit: x\""},
        // The location is the macro's name even when its arguments take more lines.
        AloneCase{"tests::assertions::spread_over_lines", "TARN_ASSERT_NO_THROW(  // over",
                  "assertion `expression does not throw` failed: the column is the macro's own\n"
                  " expression: parse_digit('?')\n     thrown: std::invalid_argument\n"
                  "     what(): \"not a digit: ?\""},
        AloneCase{"tests::assertions::condition_with_message", "TARN_ASSERT(parse_digit('4') > 5",
                  "assertion failed: parse_digit('4') > 5: digit 4 is small"},
        AloneCase{"tests::assertions::eq_with_message", "TARN_ASSERT_EQ(parse_digit('4'), 5",
                  "assertion `left == right` failed: parsed '4'\n  left: 4\n right: 5"},
        AloneCase{"tests::assertions::fail_with_parts", "TARN_FAIL(\"expected \"",
                  "expected 3 rows, got 2.5"}));

// 0.1 + 0.2 is a double just above 0.3, so it needs 17 digits to read back while 0.3 needs one.
// Floats are shortened at their own precision, hence 1e-06 with no stray digits. The 20 digits of
// the long double fit the 64-bit significand used on x86; a platform with another long double
// format would print a different number of them. Enumerators appear as their type and number, and
// the Corner case fails because both sides are 1.
INSTANTIATE_TEST_SUITE_P(
    Values, OneFailingCheck,
    ::testing::Values(
        // Two different values never print alike: the shortest text that reads back.
        AloneCase{"tests::values::floats_read_back", "TARN_ASSERT_EQ(0.1 + 0.2, 0.3)",
                  "assertion `left == right` failed\n  left: 0.30000000000000004\n right: 0.3"},
        AloneCase{"tests::values::small_floats", "TARN_ASSERT_EQ(1e-6f, 1e-7f)",
                  "assertion `left == right` failed\n  left: 1e-06\n right: 1e-07"},
        AloneCase{"tests::values::long_doubles", "TARN_ASSERT_EQ(1.0L / 3, 0.25L)",
                  "assertion `left == right` failed\n  left: 0.33333333333333333334\n right: 0.25"},
        AloneCase{"tests::values::enumerations", "TARN_ASSERT_EQ(shapes::Color::green",
                  "assertion `left == right` failed\n  left: shapes::Color(1)\n"
                  " right: shapes::Color(2)"},
        AloneCase{"tests::values::plain_enumerations", "TARN_ASSERT_NE(shapes::top_left",
                  "assertion `left != right` failed\n  left: shapes::Corner(1)\n"
                  " right: shapes::Corner(1)"},
        AloneCase{"tests::values::optionals", "TARN_ASSERT_EQ(std::optional<int>(3)",
                  "assertion `left == right` failed\n  left: optional(3)\n right: nullopt"}));

// A test whose checks go on: every failed check is reported where it stands, the test runs to
// its end, and the last report counts the failed checks at the test's declaration.
TEST(ChecksThatGoOn, EveryFailureIsReportedAndTheLastLineCountsThem) {
    const std::string test = "tests::going_on::every_kind_fails_once";
    const ChildResult result = run_alone(test);
    EXPECT_EQ(result.exit_status, 101);
    // The reports stand in the order the checks run in the fixture, so reordering them there means
    // reordering them here. There are ten, which must agree with both the line the test itself
    // prints and the final count. The near check compares 1.0 with 2.0, a difference of 1 against
    // a tolerance of 0.5, and whole doubles print without a fraction.
    const std::string captured =
        report(test, "TARN_CHECK(parse_digit('1') == 2)", "assertion failed: parse_digit('1') == 2") +
        note +
        report(test, "TARN_CHECK_EQ(1, 2)", "assertion `left == right` failed\n  left: 1\n right: 2") +
        report(test, "TARN_CHECK_NE(3, 3, \"three\")",
               "assertion `left != right` failed: three\n  left: 3\n right: 3") +
        report(test, "TARN_CHECK_LT(5, 4)", "assertion `left < right` failed\n  left: 5\n right: 4") +
        report(test, "TARN_CHECK_LE(5, 4)", "assertion `left <= right` failed\n  left: 5\n right: 4") +
        report(test, "TARN_CHECK_GT(4, 5)", "assertion `left > right` failed\n  left: 4\n right: 5") +
        report(test, "TARN_CHECK_GE(4, 5)", "assertion `left >= right` failed\n  left: 4\n right: 5") +
        report(test, "TARN_CHECK_NEAR(1.0, 2.0, 0.5)",
               "assertion `|left - right| <= tolerance` failed\n     left: 1\n    right: 2\n"
               "tolerance: 0.5") +
        report(test, "TARN_CHECK_THROWS(parse_digit('2')",
               "assertion `expression throws expected` failed\n expression: parse_digit('2')\n"
               "   expected: std::invalid_argument\n     thrown: nothing") +
        report(test, "TARN_CHECK_NO_THROW(parse_digit('y'))",
               "assertion `expression does not throw` failed\n expression: parse_digit('y')\n"
               "     thrown: std::invalid_argument\n     what(): \"not a digit: y\"") +
        "still running after 10 failed checks\n" +
        count_report(test, "every_kind_fails_once", "10 checks failed");
    const std::string out = mask_thread_ids(result.out);
    EXPECT_NE(out.find(failure_block(test, captured)), std::string::npos)
        << "expected:\n" << captured << "in:\n" << out;
    EXPECT_NE(out.find("test " + test + " ... FAILED\n"), std::string::npos) << out;
}

TEST(ChecksThatGoOn, ValuesInChecksTakeTheirReadableForms) {
    const std::string test = "tests::values::sequences";
    const ChildResult result = run_alone(test);
    EXPECT_EQ(result.exit_status, 101);
    // Covers nesting, emptiness and escapes: an inner empty vector prints as [], a quote inside a
    // string gets a backslash, a map prints as a list of pairs, and a char stands in single
    // quotes. The map's search text has a doubled parenthesis because it must equal the source
    // character for character.
    const std::string captured =
        report(test, "TARN_CHECK_EQ(std::vector<int>{1, 2, 3}",
               "assertion `left == right` failed\n  left: [1, 2, 3]\n right: [1, 2]") +
        note +
        report(test, "TARN_CHECK_EQ(std::vector<std::vector<std::string>>",
               "assertion `left == right` failed\n  left: [[\"a\"], []]\n right: [[\"a\\\"b\"]]") +
        report(test, "TARN_CHECK_EQ((std::map<int, std::string>",
               "assertion `left == right` failed\n  left: [(1, \"one\")]\n right: []") +
        report(test, "TARN_CHECK_EQ(std::make_tuple(1, 'x', 2.5)",
               "assertion `left == right` failed\n  left: (1, 'x', 2.5)\n right: (1, 'y', 2.5)") +
        count_report(test, "sequences", "4 checks failed");
    const std::string out = mask_thread_ids(result.out);
    EXPECT_NE(out.find(failure_block(test, captured)), std::string::npos)
        << "expected:\n" << captured << "in:\n" << out;

    const std::string pointers = "tests::values::null_pointers";
    // A second process, so its first report is followed by the note again.
    const ChildResult null_result = run_alone(pointers);
    // Both pointers are null, so the "not equal" checks fail, and each side prints as the word
    // nullptr rather than as an address.
    const std::string null_captured =
        report(pointers, "TARN_CHECK_NE(none, nullptr)",
               "assertion `left != right` failed\n  left: nullptr\n right: nullptr") +
        note +
        report(pointers, "TARN_CHECK_NE(no_text, nullptr)",
               "assertion `left != right` failed\n  left: nullptr\n right: nullptr") +
        count_report(pointers, "null_pointers", "2 checks failed");
    EXPECT_NE(mask_thread_ids(null_result.out).find(failure_block(pointers, null_captured)),
              std::string::npos)
        << null_result.out;
}

// A file that includes <tuple> after tarn's header still has its tuples printed in full.
TEST(ChecksThatGoOn, TuplesPrintWhateverTheOrderOfIncludes) {
    const std::string test = "tests::tuples_and_pairs";
    // Calls run_program directly because run_checks is bound to the other fixture; the arguments
    // are those run_alone would pass.
    const ChildResult result = run_program(fixture_executable("late_includes"),
                                           {"--exact", test, "--test-threads", "1"});
    EXPECT_EQ(result.exit_status, 101);
    // Does the work of report for a different source file, since location_of looks only in the
    // checks fixture. It captures `test` by reference and must not outlive this function.
    const auto report_in_late_includes = [&](const std::string& code, const std::string& message) {
        return "\nthread '" + test + "' (<tid>) panicked at " +
               location_in("tests/fixtures/tables/late_includes.cpp", code) + ":\n" + message +
               "\n";
    };
    // The first failure is a check and the second an assertion, yet the last line says "1 check
    // failed": the assertion ends the test but is not counted. Its location is found by searching
    // for "tuples_and_pairs) {", which already begins at the name, so the shift by 10 made in
    // declared_at is not needed here. The pair inside the tuple prints in parentheses of its own.
    const std::string captured =
        report_in_late_includes("TARN_CHECK_EQ(std::make_tuple(1, std::string(\"a\")",
                                "assertion `left == right` failed\n"
                                "  left: (1, \"a\", ('x', 0.5))\n"
                                " right: (1, \"b\", ('x', 0.5))") +
        note +
        report_in_late_includes("TARN_ASSERT_THAT(",
                                "assertion `value matches expected` failed\n"
                                "   value: [(1, 2)]\n"
                                "expected: contains (2, 1)") +
        report_in_late_includes("tuples_and_pairs) {", "1 check failed");
    const std::string out = mask_thread_ids(result.out);
    EXPECT_NE(out.find(failure_block(test, captured)), std::string::npos)
        << "expected:\n" << captured << "in:\n" << out;
}

// The whole run of a test with one failed check, byte for byte in each format.
TEST(ChecksThatGoOn, OneFailedCheckInEveryFormat) {
    const std::string test = "tests::going_on::one_fails";
    // Looked up once and used in all three formats, which must agree on where the check and the
    // declaration stand.
    const std::string check = location_of("TARN_CHECK_EQ(parse_digit('8'), 9)");
    const std::string declared = declared_at("one_fails");

    const ChildResult pretty = run_alone(test);
    EXPECT_EQ(pretty.exit_status, 101);
    EXPECT_EQ(pretty.err, "");
    // The fixture holds 30 tests, so running one leaves 29 filtered out. Adding or removing a test
    // there changes this number and the one in the json output below. "went on" is printed by the
    // test itself between the two reports, which shows that it continued after the failed check.
    EXPECT_EQ(mask_varying(pretty.out),
              "\nrunning 1 test\ntest tests::going_on::one_fails ... FAILED\n\nfailures:\n\n"
              "---- tests::going_on::one_fails stdout ----\n"
              "\nthread 'tests::going_on::one_fails' (<tid>) panicked at " + check + ":\n"
              "assertion `left == right` failed\n  left: 8\n right: 9\n" + note +
              "went on\n"
              "\nthread 'tests::going_on::one_fails' (<tid>) panicked at " + declared + ":\n"
              "1 check failed\n"
              "\n\nfailures:\n    tests::going_on::one_fails\n\n"
              "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 29 filtered out; "
              "finished in <secs>s\n\n");

    // The json output carries the same captured text in one string, so each newline appears as a
    // backslash and an n, written `\\n` in these literals. The empty line that opens a report
    // survives as the leading `\\n`.
    const ChildResult json = run_alone(test, {"-Z", "unstable-options", "--format", "json"}, unstable);
    EXPECT_EQ(json.exit_status, 101);
    EXPECT_EQ(mask_varying(json.out),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"tests::going_on::one_fails\" }\n"
              "{ \"type\": \"test\", \"name\": \"tests::going_on::one_fails\", \"event\": \"failed\", "
              "\"stdout\": \"\\nthread 'tests::going_on::one_fails' (<tid>) panicked at " + check +
              ":\\nassertion `left == right` failed\\n  left: 8\\n right: 9\\n"
              "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\\n"
              "went on\\n\\nthread 'tests::going_on::one_fails' (<tid>) panicked at " + declared +
              ":\\n1 check failed\\n\" }\n"
              "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 1, "
              "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 29, \"exec_time\": <secs> }\n");

    // In junit each line of captured text has a CDATA section of its own, with newlines written
    // between sections as &#xA;. An empty line in the middle leaves two &#xA; in a row with no
    // section between them, while the start and the end keep an empty section. The test's path is
    // split at its last "::" into classname and name.
    const ChildResult junit = run_alone(test, {"-Z", "unstable-options", "--format", "junit"}, unstable);
    EXPECT_EQ(junit.exit_status, 101);
    EXPECT_EQ(mask_varying(junit.out),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
              "package=\"test\" id=\"0\" errors=\"0\" failures=\"1\" tests=\"1\" skipped=\"0\" >"
              "<testcase classname=\"tests::going_on\" name=\"one_fails\" time=\"<secs>\">"
              "<failure type=\"assert\"/><system-out><![CDATA[]]>&#xA;"
              "<![CDATA[thread 'tests::going_on::one_fails' (<tid>) panicked at " + check + ":]]>&#xA;"
              "<![CDATA[assertion `left == right` failed]]>&#xA;<![CDATA[  left: 8]]>&#xA;"
              "<![CDATA[ right: 9]]>&#xA;<![CDATA[note: run with `TARN_BACKTRACE=1` environment "
              "variable to display a backtrace]]>&#xA;<![CDATA[went on]]>&#xA;&#xA;"
              "<![CDATA[thread 'tests::going_on::one_fails' (<tid>) panicked at " + declared +
              ":]]>&#xA;<![CDATA[1 check failed]]>&#xA;<![CDATA[]]></system-out></testcase>"
              "<system-out/><system-err/></testsuite></testsuites>\n");
}

TEST(ChecksThatGoOn, AnAssertionAfterAFailedCheckStillEndsTheTest) {
    const std::string test = "tests::going_on::assertion_after_a_failed_check";
    const ChildResult result = run_alone(test);
    EXPECT_EQ(result.exit_status, 101);
    // The failed check comes first and takes the note; the assertion's report follows without one.
    // The count is still printed after the assertion has ended the test, and covers only the
    // check.
    const std::string captured =
        report(test, "TARN_CHECK_GT(1, 2)", "assertion `left > right` failed\n  left: 1\n right: 2") +
        note +
        report(test, "TARN_ASSERT_EQ(3, 4)", "assertion `left == right` failed\n  left: 3\n right: 4") +
        count_report(test, "assertion_after_a_failed_check", "1 check failed");
    const std::string out = mask_thread_ids(result.out);
    EXPECT_NE(out.find(failure_block(test, captured)), std::string::npos)
        << "expected:\n" << captured << "in:\n" << out;
    // Looks through the whole output, not just the failure block, so the text may not turn up
    // anywhere.
    EXPECT_EQ(out.find("never printed"), std::string::npos);
}

// Checks in threads the test starts, and in threads those start, count for the test, with
// capture on and off.
TEST(ChecksThatGoOn, ChecksInStartedThreadsCountForTheTest) {
    const std::string test = "tests::going_on::in_started_threads";
    // The started threads have no name, so their reports say "<unnamed>", while the count goes
    // under the test's own name. Being one string, this also demands that the check with 10 report
    // before the one with 20.
    const std::string reports =
        report("<unnamed>", "TARN_CHECK_EQ(10, 11)",
               "assertion `left == right` failed\n  left: 10\n right: 11") +
        note +
        report("<unnamed>", "TARN_CHECK_LT(20, 19)",
               "assertion `left < right` failed\n  left: 20\n right: 19") +
        count_report(test, "in_started_threads", "2 checks failed");

    const ChildResult captured = run_alone(test);
    EXPECT_EQ(captured.exit_status, 101);
    EXPECT_NE(mask_thread_ids(captured.out).find(failure_block(test, reports)), std::string::npos)
        << captured.out;

    // Without capture the reports go to stderr as they happen, with no failure block around them.
    // The comparison is for equality, so stderr may hold nothing else, while the result line stays
    // on stdout.
    const ChildResult uncaptured = run_alone(test, {"--no-capture"});
    EXPECT_EQ(uncaptured.exit_status, 101);
    EXPECT_EQ(mask_thread_ids(uncaptured.err), reports);
    EXPECT_NE(uncaptured.out.find("test " + test + " ... FAILED\n"), std::string::npos)
        << uncaptured.out;
}

TEST(ChecksThatGoOn, ShouldFailTestsCountAFailedCheckAsAFailure) {
    // Leaves out --exact so that the argument works as a filter and selects three tests:
    // expected_to_fail, expected_message and expected_but_held. The first two pass by failing, and
    // the third makes the exit status 101.
    const ChildResult result =
        run_checks({"--test-threads", "1", "tests::going_on::expected"});
    EXPECT_EQ(result.exit_status, 101);
    const std::string out = result.out;
    EXPECT_NE(out.find("test tests::going_on::expected_to_fail - should panic ... ok\n"),
              std::string::npos)
        << out;
    // The failure's text holds the failed checks' messages, so a substring of one matches.
    EXPECT_NE(out.find("test tests::going_on::expected_message - should panic ... ok\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("test tests::going_on::expected_but_held - should panic ... FAILED\n"),
              std::string::npos)
        << out;
    // No thread is named here because nothing failed inside the test; the runner reports the
    // missing failure at the declaration, in the same column that count_report uses.
    EXPECT_NE(out.find("---- tests::going_on::expected_but_held stdout ----\n"
                       "note: test did not panic as expected at " + declared_at("expected_but_held") +
                       "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("test result: FAILED. 2 passed; 1 failed;"), std::string::npos) << out;
}

TEST(ChecksThatGoOn, PassingChecksLetTheTestPass) {
    // --show-output prints what passing tests wrote too, so a stray report would be visible to the
    // search for "panicked" even though the test passed.
    const ChildResult result = run_alone("tests::going_on::all_hold", {"--show-output"});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_NE(result.out.find("test tests::going_on::all_hold ... ok\n"), std::string::npos);
    EXPECT_EQ(result.out.find("panicked"), std::string::npos) << result.out;
}

// With TARN_BACKTRACE each failed check is followed by its stack trace; the count of failed
// checks is not, as its trace would show only the runner.
TEST(ChecksThatGoOn, BacktraceFollowsEachCheckButNotTheCount) {
    const std::string test = "tests::going_on::one_fails";
    const ChildResult result = run_alone(test, {}, {{"TARN_BACKTRACE", "1"}});
    EXPECT_EQ(result.exit_status, 101);
    const std::string out = mask_thread_ids(result.out);
    const std::size_t trace = out.find("stack backtrace:\n");
    // Has to stop the test, because `trace` is used as a position below: npos + 1 wraps round to
    // 0, and the later searches would mean nothing.
    ASSERT_NE(trace, std::string::npos) << out;
    // The parentheses matter: the report's header names the test without them, so only a stack
    // frame for the test's function can match.
    EXPECT_NE(out.find("tests::going_on::one_fails()", trace), std::string::npos) << out;
    // Ends with the newlines and heading that close the failures section, so a match proves that
    // nothing, and so no trace, stands between the count and the end of the block.
    const std::string last = count_report(test, "one_fails", "1 check failed") + "\n\nfailures:\n";
    const std::size_t count = out.find(last);
    EXPECT_NE(count, std::string::npos) << out;
    EXPECT_LT(trace, count);
    // Starting one character further on skips the trace already found, so any hit would be a
    // second one.
    EXPECT_EQ(out.find("stack backtrace:\n", trace + 1), std::string::npos) << out;
    // The note only tells how to get a backtrace, so it must be gone when one is shown.
    EXPECT_EQ(out.find("note: run with"), std::string::npos) << out;
}

}  // namespace
}  // namespace tarn::testing
