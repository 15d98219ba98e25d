// Parameterised tests and fixture tests, seen from outside: the names and order of the cases
// in listings, their runs and reports, set-up and tear-down, and refused case labels.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace tarn::testing {
namespace {

// Runs the `cases` fixture program to its end; both its output streams and its exit status come
// back in the result.
ChildResult run_cases(std::vector<std::string> args, Env env = {}) {
    return run_program(fixture_executable("cases"), std::move(args), std::move(env));
}

// The captured output section of one failed test in a pretty report.
std::string section_of(const std::string& out, const std::string& test) {
    // The name is enclosed by the dashes and `stdout`, so a test whose name merely begins the same
    // way is not taken for this one.
    const std::string header = "---- " + test + " stdout ----\n";
    const std::size_t start = out.find(header);
    // An empty result means the test has no section. Callers compare it with text that is not
    // empty, so a missing section fails their check.
    if (start == std::string::npos) return {};
    // Both searches begin after the header, so that it cannot match as its own end. The section
    // ends at the next test's header or at the closing list of failures, whichever comes first.
    const std::size_t end = out.find("\n---- ", start + header.size());
    const std::size_t failures = out.find("\nfailures:\n", start + header.size());
    // A search that found nothing gives npos, the largest value, so min picks the other one. If
    // neither is found, substr stops at the end of the output.
    std::string section = out.substr(start, std::min(end, failures) - start);
    // The blank line that ends the last section belongs to the report, not to the test.
    while (section.size() >= 2 && section.ends_with("\n\n")) section.pop_back();
    // The header line is still part of the result, so expected texts must begin with it.
    return section;
}

// Thread ids differ from run to run. The pattern includes the word after the id, so other numbers
// in parentheses stay: "(4711) panicked" becomes "(<tid>) panicked".
std::string without_tids(std::string text) {
    return std::regex_replace(text, std::regex(R"(\(\d+\) panicked)"), "(<tid>) panicked");
}

// The column a compiler records for a throw differs between compilers; the line does not.
std::string without_throw_columns(const std::string& text) {
    // The second group ties the match to reports whose next line begins with `uncaught`. There
    // "cases.cpp:58:9:" becomes "cases.cpp:58:<col>:", while a failed assertion keeps its column
    // and is still compared exactly.
    return std::regex_replace(text, std::regex(R"((panicked at [^:\n]+:\d+):\d+:\n(uncaught))"),
                              "$1:<col>:\n$2");
}

TEST(Cases, ListingNamesEveryCaseInByteOrder) {
    const ChildResult result = run_cases({"--list"});
    EXPECT_EQ(result.exit_status, 0);
    // Byte order compares names as text, which puts `10` between `1` and `2`. A case without a
    // label is named by its position among all the cases, counted from 0 and including labelled
    // ones: `marked_cases` has `one` at position 0 and so a plain `1`.
    EXPECT_EQ(result.out,
              "tests::body_and_tear_down_fail: test\n"
              "tests::counts_up: test\n"
              "tests::eleven_values::0: test\n"
              "tests::eleven_values::1: test\n"
              "tests::eleven_values::10: test\n"
              "tests::eleven_values::2: test\n"
              "tests::eleven_values::3: test\n"
              "tests::eleven_values::4: test\n"
              "tests::eleven_values::5: test\n"
              "tests::eleven_values::6: test\n"
              "tests::eleven_values::7: test\n"
              "tests::eleven_values::8: test\n"
              "tests::eleven_values::9: test\n"
              "tests::expected_failure: test\n"
              "tests::fails_then_tears_down: test\n"
              "tests::fixture_cases::0: test\n"
              "tests::fixture_cases::two: test\n"
              "tests::marked_cases::1: test\n"
              "tests::marked_cases::one: test\n"
              "tests::set_up_check_fails: test\n"
              "tests::set_up_fails: test\n"
              "tests::set_up_throws: test\n"
              "tests::squares_are_positive::0: test\n"
              "tests::squares_are_positive::1: test\n"
              "tests::squares_are_positive::2: test\n"
              "tests::tear_down_throws: test\n"
              "tests::trims::inner: test\n"
              "tests::trims::leading: test\n"
              "\n"
              "28 tests, 0 benchmarks\n");
    EXPECT_EQ(result.err, "");
}

TEST(Cases, JsonListingGivesEachTestItsDeclarationsSpan) {
    const ChildResult result = run_cases({"-Z", "unstable-options", "--format", "json", "--list"},
                                         {{"TARN_UNSTABLE_FEATURES", "1"}});
    EXPECT_EQ(result.exit_status, 0);
    struct Row {
        const char* name;
        const char* span;  // the name's span in its declaration
    };
    // Each span begins with the value of start_line, as the loop writes the key before it. The end
    // column is one past the name: `trims` has 5 letters and runs from 17 to 22. Both of its cases
    // share that span, since it belongs to the declaration and not to the case.
    const std::vector<Row> rows = {
        {"tests::trims::inner", "24, \"start_col\": 17, \"end_line\": 24, \"end_col\": 22"},
        {"tests::trims::leading", "24, \"start_col\": 17, \"end_line\": 24, \"end_col\": 22"},
        {"tests::counts_up", "38, \"start_col\": 28, \"end_line\": 38, \"end_col\": 37"},
        {"tests::fixture_cases::two", "68, \"start_col\": 34, \"end_line\": 68, \"end_col\": 47"},
    };
    for (const Row& row : rows) {
        // The line is built whole, from its opening brace to its line break, so a field added,
        // dropped or moved in the listing fails here.
        const std::string line = std::string("{ \"type\": \"test\", \"event\": \"discovered\", "
                                             "\"name\": \"") +
                                 row.name +
                                 "\", \"ignore\": false, \"ignore_message\": \"\", "
                                 "\"source_path\": \"tests/fixtures/tables/cases.cpp\", "
                                 "\"start_line\": " +
                                 row.span + " }\n";
        EXPECT_NE(result.out.find(line), std::string::npos) << row.name << "\n" << result.out;
    }
}

TEST(Cases, EachCaseRunsAndIsReportedOnItsOwn) {
    // The filter matches the two `trims` cases of the 28 tests, hence 26 filtered out below. On
    // several threads their order is open, so each result line is looked for by itself.
    const ChildResult result = run_cases({"--test-threads", "4", "trims"});
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.out.find("test tests::trims::leading ... ok\n"), std::string::npos);
    EXPECT_NE(result.out.find("test tests::trims::inner ... FAILED\n"), std::string::npos);
    EXPECT_EQ(without_tids(section_of(result.out, "tests::trims::inner")),
              "---- tests::trims::inner stdout ----\n"
              "\n"
              "thread 'tests::trims::inner' (<tid>) panicked at "
              "tests/fixtures/tables/cases.cpp:25:5:\n"
              "assertion `left == right` failed\n"
              "  left: \"a b\"\n"
              " right: \"ab\"\n"
              "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n");
    EXPECT_NE(result.out.find("test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; "
                              "26 filtered out;"),
              std::string::npos)
        << result.out;
}

TEST(Cases, MarkersAmongTheCasesApplyToEveryCase) {
    // With `--exact` the labelled and the plain case are each picked by full name, which also
    // shows that a listed name can be passed back to run that case.
    const ChildResult result = run_cases({"--exact", "tests::marked_cases::one",
                                          "tests::marked_cases::1"});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    // Here `ok` means that the case did panic: the marker was given once among the cases and must
    // show on both of them.
    EXPECT_NE(result.out.find("test tests::marked_cases::1 - should panic ... ok\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("test tests::marked_cases::one - should panic ... ok\n"),
              std::string::npos);
}

TEST(Fixtures, SetUpAndTearDownSurroundTheBody) {
    // Output of a passing test is shown because of `--show-output`; without a section there would
    // be nothing to see of the tear-down.
    const ChildResult result = run_cases({"--test-threads", "1", "--show-output", "counts_up"});
    EXPECT_EQ(result.exit_status, 0);
    // The tear-down prints the value it finds, so 2 shows that it ran after the body and on the
    // same fixture object.
    EXPECT_NE(result.out.find("---- tests::counts_up stdout ----\ntear-down ran with 2\n"),
              std::string::npos)
        << result.out;
}

TEST(Fixtures, FailuresInSetUpBodyAndTearDownAreEachReported) {
    // No filter, so the whole program runs and the totals at the end cover all 28 tests. On four
    // threads the order of the reports is open, so each is found by its test's name.
    const ChildResult result = run_cases({"--test-threads", "4"});
    EXPECT_EQ(result.exit_status, 101);
    // Even the reports of exceptions thrown from set-up and tear-down must be captured into their
    // test's section, with nothing leaking to standard error.
    EXPECT_EQ(result.err, "");

    struct Expected {
        const char* test;
        std::string section;
    };
    // The texts also show when tear-down runs. A failed check lets set-up finish, so the object
    // exists and its tear-down speaks before the closing "1 check failed". A constructor that
    // throws leaves no object to destroy, so `set_up_throws` has one report and nothing after it.
    const std::vector<Expected> sections = {
        {"tests::fails_then_tears_down",  // tear-down runs after a failed body
         "\nthread 'tests::fails_then_tears_down' (<tid>) panicked at "
         "tests/fixtures/tables/cases.cpp:45:5:\n"
         "assertion `left == right` failed\n  left: 5\n right: 6\n"
         "tear-down ran with 5\n"},
        {"tests::set_up_fails",  // a failed set-up keeps the body from running
         "\nthread 'tests::set_up_fails' (<tid>) panicked at "
         "tests/fixtures/tables/cases.cpp:53:22:\n"
         "assertion `left == right` failed\n  left: 1\n right: 2\n"},
        {"tests::set_up_check_fails",  // so does a failed check that goes on
         "\nthread 'tests::set_up_check_fails' (<tid>) panicked at "
         "tests/fixtures/tables/cases.cpp:74:22:\n"
         "assertion `left == right` failed\n  left: 1\n right: 2\n"
         "tear-down ran\n"
         "\nthread 'tests::set_up_check_fails' (<tid>) panicked at "
         "tests/fixtures/tables/cases.cpp:77:33:\n"
         "1 check failed\n"},
        {"tests::set_up_throws",
         "\nthread 'tests::set_up_throws' (<tid>) panicked at "
         "tests/fixtures/tables/cases.cpp:58:<col>:\n"  // the constructor's throw
         "uncaught exception of type `std::runtime_error`: no resource\n"},
        {"tests::tear_down_throws",
         "\nthread 'tests::tear_down_throws' (<tid>) panicked at "
         "tests/fixtures/tables/cases.cpp:63:<col>:\n"  // the destructor's throw
         "uncaught exception of type `std::runtime_error`: tear-down broke\n"},
    };
    for (const Expected& expected : sections) {
        // The thread ids and throw columns are replaced in the actual output, because the expected
        // texts are written with the placeholders.
        std::string section =
            without_throw_columns(without_tids(section_of(result.out, expected.test)));
        // The backtrace note follows whichever report came first in the process.
        const std::string note =
            "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n";
        // Which section holds the note depends on which thread fails first, and it may be one that
        // is not in this table, so not finding it is no error.
        if (const std::size_t at = section.find(note); at != std::string::npos) {
            section.erase(at, note.size());
        }
        // Equality, rather than a search, is what shows that a body did not run after a failed
        // set-up: any further report or output in the section would differ.
        EXPECT_EQ(section, "---- " + std::string(expected.test) + " stdout ----\n" +
                               expected.section)
            << expected.test;
    }

    // The body's failure is the result; the throwing tear-down is reported beside it.
    const std::string both = without_throw_columns(
        without_tids(section_of(result.out, "tests::body_and_tear_down_fail")));
    // This section holds two reports, and the note may stand between them, so the parts are
    // searched for one by one instead of comparing the whole. The column is kept, as this is an
    // assertion and not a throw.
    EXPECT_NE(both.find("panicked at tests/fixtures/tables/cases.cpp:66:64:\n"
                        "assertion `left == right` failed\n  left: 1\n right: 0\n"),
              std::string::npos)
        << both;
    // Where the optimiser has merged the destructor into the runner's tear-down code, the line
    // recorded for its throw may be another one; the report itself must be there.
    EXPECT_NE(both.find(":\nuncaught exception of type `std::runtime_error` in the fixture's "
                        "tear-down: tear-down broke\n"),
              std::string::npos)
        << both;
    // The 7 are the five tests of the table, `body_and_tear_down_fail` and `trims::inner`; with
    // the 21 passed they make the 28 listed. A test with two reports still counts as one failure,
    // and those that are expected to panic count as passed.
    EXPECT_NE(result.out.find("test result: FAILED. 21 passed; 7 failed; 0 ignored; 0 measured; "
                              "0 filtered out;"),
              std::string::npos)
        << result.out;
}

TEST(Cases, BadLabelsAreRefusedBeforeAnyTestRuns) {
    struct Row {
        const char* fixture;
        const char* reason;
        std::string site;
        std::string message;
    };
    // In the second row the label "1" was given by hand, and the plain case at position 1 gets the
    // same name by itself. The two would be indistinguishable in listings and filters.
    const std::vector<Row> rows = {
        {"case_label_bad", "a label with a space", "tests/fixtures/tables/case_label_bad.cpp:9:17",
         "test cases of `tests::labelled` refused: case label \"two words\" holds a character "
         "other than a letter, a digit or `_`"},
        {"case_label_twice", "a plain case's index repeating a label",
         "tests/fixtures/tables/case_label_twice.cpp:8:17",
         "test cases of `tests::labelled` refused: case label \"1\" is given twice"},
    };
    for (const Row& row : rows) {
        // A plain run and a listing must both be refused, so a tool that only lists the tests
        // learns of the bad label too.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
            const ChildResult result = run_program(fixture_executable(row.fixture), args);
            EXPECT_EQ(result.exit_status, 101) << row.reason;
            // Standard output stays empty: not even a part of the listing or a first result line
            // comes out before the refusal.
            EXPECT_EQ(result.out, "") << row.reason;
            // The refusal comes from the main thread, as no test is running yet. It is the first
            // report of the process, so the note is expected here each time and need not be cut
            // out as above.
            EXPECT_EQ(without_tids(result.err),
                      "\nthread 'main' (<tid>) panicked at " + row.site + ":\n" + row.message +
                          "\nnote: run with `TARN_BACKTRACE=1` environment variable to display "
                          "a backtrace\n")
                << row.reason;
        }
    }
}

// ---- where an exception came from ----------------------------------------------------------

#ifdef TARN_ADDRESS_SANITIZED_BUILD
constexpr bool shared_runtime_throws_seen = false;
#else
constexpr bool shared_runtime_throws_seen = true;
#endif

TEST(ThrowSite, EscapingExceptionsAreReportedWhereTheyWereThrown) {
    struct Row {
        const char* test;
        // "line:column" of the report under each runtime; a throw's column varies between
        // compilers and is matched as any number.
        const char* shared_runtime;
        // Used for the `throwing_static` program. Both programs report locations in the same
        // source file, so the two columns differ in one row at most.
        const char* static_runtime;
    };
    // These strings are pasted into a regular expression, hence the `\d+` for a column. The
    // declaration's 25:11 is given in full, since it is not the column of a throw.
    const std::vector<Row> rows = {
        {"throws_in_the_body", "14:\\d+", "14:\\d+"},
        {"throws_in_a_helper", "18:\\d+", "18:\\d+"},  // the helper's throw, not its call
        {"throws_a_number", "31:\\d+", "31:\\d+"},
        {"caught_then_throws_again", "39:\\d+", "39:\\d+"},  // the throw that escaped
        // The runtime's own throw, shared or linked statically: the first frame outside the
        // system's headers is the test's call. The address sanitizer's interceptor of the
        // shared runtime's throw entry stands before the runner's: the declaration stands in.
        {"throws_in_the_standard_library", shared_runtime_throws_seen ? "27:\\d+" : "25:11",
         "27:\\d+"},
    };
    for (const char* fixture : {"throwing", "throwing_static"}) {
        const bool is_static = std::string(fixture) == "throwing_static";
        const ChildResult result =
            run_program(fixture_executable(fixture), {"--test-threads", "4"});
        // Each of the tests lets an exception escape, and the program must still reach its end and
        // report the failures instead of being terminated by the first one.
        EXPECT_EQ(result.exit_status, 101) << fixture;
        for (const Row& row : rows) {
            // The thread id is matched by the pattern itself, so the output needs no clean-up
            // first. The colon and line break at the end close the location, so a longer column
            // cannot match in part: "25:11" does not accept "25:110".
            const std::regex header(std::string("thread 'tests::") + row.test +
                                    "' \\(\\d+\\) panicked at "
                                    "tests/fixtures/tables/throwing\\.cpp:" +
                                    (is_static ? row.static_runtime : row.shared_runtime) +
                                    ":\n");
            // A search and not a full match, because the reports of the tests stand in one output
            // in any order. The fixture's name in the message tells which of the two runtimes
            // failed.
            EXPECT_TRUE(std::regex_search(result.out, header))
                << fixture << ": " << row.test << "\n" << result.out;
        }
    }
}

}  // namespace
}  // namespace tarn::testing
