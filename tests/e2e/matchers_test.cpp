// Matcher checks, the value forms of reports and typed tests, seen from outside: the matchers
// fixture runs as a child process and each failed test's captured output is compared whole,
// supervised and in one process.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/fixture_text.hpp"

namespace tarn::testing {
namespace {

// Located reports start with this path, and the span test uses its length to cut the line number
// out of a location. It has to be spelled just as location_in and the reports spell it.
const char* const fixture_source = "tests/fixtures/tables/matchers.cpp";
const std::string note =
    "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n";

ChildResult run_matchers(std::vector<std::string> args, Env env = {}) {
    return run_program(fixture_executable("matchers"), std::move(args), std::move(env));
}

// Gives `path:line:column`, found by searching the fixture for the text of the check, so a check
// can move within the fixture without any edit here. The text has to reach far enough to tell two
// checks that begin alike apart.
std::string location_of(const std::string& code) { return location_in(fixture_source, code); }

// The leading newline gives each report a blank line before it, so reports can be joined end to
// end. `<tid>` is what without_tids leaves in place of the real thread id, and the message is
// passed without its final newline.
std::string report(const std::string& test, const std::string& code, const std::string& message) {
    return "\nthread '" + test + "' (<tid>) panicked at " + location_of(code) + ":\n" + message +
           "\n";
}

struct FailingCase {
    const char* test;
    const char* code;  // the check, to find its location
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and names a failing parameter by its test
// path; otherwise it would dump the struct's bytes.
void PrintTo(const FailingCase& c, std::ostream* out) { *out << c.test; }

class OneFailure : public ::testing::TestWithParam<FailingCase> {};

// Each test alone, supervised and in process: its section holds its one report and the note.
TEST_P(OneFailure, IsReportedWithValueDescriptionAndExplanation) {
    const FailingCase& c = GetParam();
    // The newline after the note closes the section with a blank line, so a second report in the
    // same section would break the match.
    const std::string expected = "---- " + std::string(c.test) + " stdout ----\n" +
                                 report(c.test, c.code, c.message) + note + "\n";
    for (const bool in_process : {false, true}) {
        const ChildResult result = run_fixture_in_mode("matchers", in_process, {"--exact", c.test});
        EXPECT_EQ(result.exit_status, 101);
        // The section is one unbroken string, so nothing may stand between the heading, the report
        // and the note. Thread ids differ from run to run and are replaced first.
        EXPECT_NE(without_tids(result.out).find(expected), std::string::npos)
            << (in_process ? "in process\n" : "supervised\n") << result.out;
    }
}

// Each explanation names the part that failed. In the size case `contains 3` holds, so only the
// size 4 is explained. Element numbers count from 0: `#1` is the 2 that is not greater than 5. For
// [3, 1, 2] against [1, 1, 3], the 3 and one 1 pair up, but the second expected 1 has only the 2
// left. For the typed case, sizeof(double) gives the 8.
INSTANTIATE_TEST_SUITE_P(
    Matchers, OneFailure,
    ::testing::Values(
        FailingCase{"tests::matching::size_does_not_match", "TARN_ASSERT_THAT(std::vector<int>{1, 2, 3, 4}",
                    "assertion `value matches expected` failed\n"
                    "   value: [1, 2, 3, 4], which has size 4\n"
                    "expected: contains 3 and has size 2"},
        FailingCase{"tests::matching::element_does_not_match", "TARN_ASSERT_THAT(std::list<int>",
                    "assertion `value matches expected` failed: for the list\n"
                    "   value: [1, 2, 3], whose element #1 is 2\n"
                    "expected: has elements [1, is greater than 5, 3]"},
        FailingCase{"tests::matching::no_pairing", "TARN_ASSERT_THAT(std::vector<int>{3, 1, 2}",
                    "assertion `value matches expected` failed\n"
                    "   value: [3, 1, 2], where no pairing of each element with its own expected "
                    "element exists\n"
                    "expected: has elements in any order [1, 1, 3]"},
        FailingCase{"tests::matching::own_matcher_explains", "TARN_ASSERT_THAT(std::vector<int>{2, 4, 5}",
                    "assertion `value matches expected` failed\n"
                    "   value: [2, 4, 5], whose element #2 is 5, which leaves a remainder of 1\n"
                    "expected: each element is even"},
        FailingCase{"tests::values::aggregate", "TARN_ASSERT_EQ((shapes::Point",
                    "assertion `left == right` failed\n"
                    "  left: {1, \"a\"}\n"
                    " right: {1, \"b\"}"},
        FailingCase{"tests::values::map_of_aggregates", "TARN_ASSERT_THAT(points",
                    "assertion `value matches expected` failed\n"
                    "   value: [(1, {2, \"b\"})], which has size 1\n"
                    "expected: is empty"},
        FailingCase{"tests::typed::four_bytes::double", "TARN_ASSERT_EQ(sizeof(T)",
                    "assertion `left == right` failed\n"
                    "  left: 8\n"
                    " right: 4"}));

// Checks that go on: every report in order, then the count at the declaration.
TEST(Matchers, FailedChecksThatGoOnReportEachMismatch) {
    struct Case {
        const char* test;
        // Must follow the order in which the fixture's checks run, since the expected text is
        // joined in this order.
        std::vector<std::pair<const char*, const char*>> reports;  // code, message
    };
    // Two checks on "hello" differ only in their matcher, so their search text includes the
    // matcher's name. An invalid pattern counts as a mismatch, explained in the words of
    // libstdc++'s regex error. The variant case prints the value held, where only the quotes tell
    // 3 from "3".
    const std::vector<Case> cases = {
        {"tests::matching::texts_do_not_match",
         {{"TARN_CHECK_THAT(\"hello\", tarn::any_of",
           "assertion `value matches expected` failed\n   value: \"hello\"\n"
           "expected: starts with \"x\" or ends with \"y\" or has substring \"z\""},
          {"TARN_CHECK_THAT(std::string(\"hello\")",
           "assertion `value matches expected` failed\n   value: \"hello\"\n"
           "expected: matches regex \"h.*x\""},
          {"TARN_CHECK_THAT(\"hello\", tarn::matches_regex(\"h(\"))",
           "assertion `value matches expected` failed\n"
           "   value: \"hello\", whose pattern is not a regular expression: Mismatched '(' and "
           "')' in regular expression\n"
           "expected: matches regex \"h(\""}}},
        {"tests::matching::numbers_do_not_match",
         {{"TARN_CHECK_THAT(3,",
           "assertion `value matches expected` failed\n   value: 3\nexpected: not (is equal to 3)"},
          {"TARN_CHECK_THAT(0.5",
           "assertion `value matches expected` failed\n   value: 0.5\n"
           "expected: is within 0.01 of 0.6"},
          {"TARN_CHECK_THAT(std::vector<int>{1}, tarn::is_empty",
           "assertion `value matches expected` failed\n   value: [1], which has size 1\n"
           "expected: is empty"},
          {"TARN_CHECK_THAT(std::vector<int>{1}, tarn::contains",
           "assertion `value matches expected` failed\n   value: [1]\n"
           "expected: contains an element that is greater than 4"}}},
        {"tests::values::variant_and_char",
         {{"TARN_CHECK_EQ(Cell(3)", "assertion `left == right` failed\n  left: 3\n right: \"3\""},
          {"TARN_CHECK_EQ('a'", "assertion `left == right` failed\n  left: 'a'\n right: 'b'"},
          {"TARN_CHECK_EQ(std::wstring",
           "assertion `left == right` failed\n  left: \"w\u00e9\"\n right: \"we\""}}},
    };
    for (const Case& c : cases) {
        const ChildResult result = run_matchers({"--exact", c.test});
        std::string expected = "---- " + std::string(c.test) + " stdout ----\n";
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            expected += report(c.test, c.reports[i].first, c.reports[i].second);
            // Only the first report of a test carries the note: three reports give heading,
            // report, note, report, report.
            if (i == 0) expected += note;
        }
        EXPECT_NE(without_tids(result.out).find(expected), std::string::npos) << result.out;
        const std::string count = std::to_string(c.reports.size()) + " checks failed\n";
        EXPECT_NE(result.out.find(count), std::string::npos) << result.out;
    }
}

TEST(Matchers, MatchingValuesPassQuietly) {
    // `--show-output` asks for the output of passing tests too; without it a stray report could
    // stay hidden and the search for "panicked" would prove little.
    const ChildResult result =
        run_matchers({"--exact", "tests::matching::every_matcher_holds", "--show-output"});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.out.find("panicked"), std::string::npos) << result.out;
}

TEST(TypedTests, OneTestPerTypeNamedByItsLabel) {
    const ChildResult result = run_matchers({"--list", "typed"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out,
              "tests::typed::four_bytes::double: test\n"
              "tests::typed::four_bytes::int: test\n"
              "tests::typed::four_bytes::streamed: test\n"
              "tests::typed::value_initialises_equal::int: test\n"
              "tests::typed::value_initialises_equal::point: test\n"
              "tests::typed::value_initialises_equal::std_string: test\n"
              "tests::typed::value_initialises_equal::std_vector_int: test\n"
              "tests::typed::value_initialises_equal::unsigned_long: test\n"
              "\n"
              "8 tests, 0 benchmarks\n");
    // The same filter now runs the eight tests listed above. The one failure is
    // `four_bytes::double`, whose report OneFailure checks, and it makes the exit status 101. With
    // four threads the order may vary, so only the summary is compared.
    const ChildResult run = run_matchers({"--test-threads", "4", "typed"});
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_NE(run.out.find("test result: FAILED. 7 passed; 1 failed;"), std::string::npos)
        << run.out;
}

TEST(TypedTests, EveryTypeCarriesTheDeclarationsSpan) {
    const ChildResult result =
        run_matchers({"-Z", "unstable-options", "--format", "json", "--list", "value_initialises_equal"},
                     {{"TARN_UNSTABLE_FEATURES", "1"}});
    const std::string at = location_of("TARN_TEST_TYPES(value_initialises_equal");
    // Takes the digits between the path and the last colon. The path has 34 characters, so for a
    // location ending in `:12:5` the cut starts at 35 and is 37 - 34 - 1 = 2 long, giving "12".
    const std::string line = at.substr(std::string(fixture_source).size() + 1,
                                       at.rfind(':') - std::string(fixture_source).size() - 1);
    // The span covers the name inside the macro call: `TARN_TEST_TYPES(` fills columns 1 to 16,
    // the name starts at 17, and its 23 characters put the exclusive end at 40. This holds while
    // the declaration starts its line.
    const std::string span = "\"start_line\": " + line + ", \"start_col\": 17, \"end_line\": " +
                             line + ", \"end_col\": 40 }";
    std::istringstream lines(result.out);
    int discovered = 0;
    for (std::string entry; std::getline(lines, entry);) {
        // Lines for other events carry no test, so they are neither counted nor searched for a
        // span.
        if (entry.find("\"discovered\"") == std::string::npos) continue;
        ++discovered;
        EXPECT_NE(entry.find(span), std::string::npos) << entry;
    }
    // One entry per type, as in the five `value_initialises_equal` names listed above. Without
    // this count an empty listing would pass, as the loop would compare nothing.
    EXPECT_EQ(discovered, 5) << result.out;
}

}  // namespace
}  // namespace tarn::testing
