/*
 * Checks a test library from its user's side. Declarations near the top register themselves, and
 * the registry tests fetch the resulting table and compare names, markers and source spans. The
 * check tests run small bodies with the thread's output redirected to a buffer and a FailedChecks
 * scope open, then compare the written report with the failure text that scope concludes. Two
 * tests read this source back at run time, so the layout of the declarations and of the table of
 * checks is itself test input. The remaining tests call the quoting, report, thread name and
 * benchmark summary functions directly with fixed values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <sstream>

#include "core/capture.hpp"
#include "core/checks.hpp"
#include "core/failure.hpp"
#include "core/results.hpp"
#include <tarn/test.hpp>
#include "support/child_process.hpp"

// Declarations whose registration the tests below inspect.
namespace outer::inner {
// Declared ahead of alpha_check although it sorts after it, so the order the registry test expects
// cannot come from declaration order.
TARN_TEST(zeta_check) {}
// Both markers carry a text here; the declarations further down use them bare, and the descriptor
// has to keep the two forms apart.
TARN_TEST(alpha_check, tarn::ignored("needs weights"), tarn::should_fail("grid")) {}
}  // namespace outer::inner
namespace {
// An unnamed namespace adds nothing to the registered path, so this one is listed as plain
// in_unnamed_namespace.
TARN_TEST(in_unnamed_namespace, tarn::should_fail, tarn::kind(tarn::TestKind::integration)) {}
}  // namespace
TARN_TEST(at_global_scope, tarn::ignored) {}
namespace outer {
// Benchmarks land in the same table as tests and sort among them: after outer::inner::zeta_check,
// because 'm' follows 'i' once the common "outer::" is passed.
TARN_BENCH(measures_nothing, bencher) { bencher.iter([] {}); }
}  // namespace outer

namespace tarn {
namespace {

// Linear search by full name, null when there is no match. The result points into `table`, so
// callers keep the vector in a local variable for as long as they use the pointer and assert that
// it is not null before reading it.
const TestCase* find(const std::vector<TestCase>& table, const std::string& name) {
    for (const TestCase& test : table) {
        if (test.desc.name == name) return &test;
    }
    return nullptr;
}

TEST(Registry, NamesAreNamespacePathsInByteOrder) {
    const std::vector<TestCase> table = registered_tests();
    std::vector<std::string> names;
    for (const TestCase& test : table) names.push_back(test.desc.name);
    // The whole list is compared, so a declaration added to this file must be added here as well,
    // at its sorted place.
    EXPECT_EQ(names, (std::vector<std::string>{"at_global_scope", "in_unnamed_namespace",
                                               "outer::inner::alpha_check",
                                               "outer::inner::zeta_check",
                                               "outer::measures_nothing"}));
    // With "outer" as the root, that leading part is cut off: outer::inner::zeta_check becomes
    // inner::zeta_check. A test that is not under the root stays in the table with its full name,
    // as at_global_scope shows.
    const std::vector<TestCase> rooted = registered_tests("outer");
    ASSERT_NE(find(rooted, "inner::zeta_check"), nullptr) << "the root namespace is left out";
    ASSERT_NE(find(rooted, "measures_nothing"), nullptr);
    ASSERT_NE(find(rooted, "at_global_scope"), nullptr);
}

TEST(Registry, MarkersFillTheDescriptor) {
    const std::vector<TestCase> table = registered_tests();
    const TestCase* plain = find(table, "outer::inner::zeta_check");
    ASSERT_NE(plain, nullptr);
    // Without markers the descriptor holds the defaults: not ignored, no failure expected, kind
    // unit.
    EXPECT_FALSE(plain->desc.ignore);
    EXPECT_EQ(plain->desc.failure_expectation, FailureExpectation::no());
    EXPECT_EQ(plain->desc.kind, TestKind::unit);
    EXPECT_FALSE(plain->is_benchmark());

    const TestCase* marked = find(table, "outer::inner::alpha_check");
    ASSERT_NE(marked, nullptr);
    EXPECT_TRUE(marked->desc.ignore);
    EXPECT_EQ(marked->desc.ignore_message, std::optional<std::string>("needs weights"));
    EXPECT_EQ(marked->desc.failure_expectation, FailureExpectation::yes_with_message("grid"));

    const TestCase* unnamed = find(table, "in_unnamed_namespace");
    ASSERT_NE(unnamed, nullptr);
    // A bare should_fail accepts a failure with whatever text, which is a different value from
    // yes_with_message("grid") above.
    EXPECT_EQ(unnamed->desc.failure_expectation, FailureExpectation::yes());
    EXPECT_EQ(unnamed->desc.kind, TestKind::integration);

    const TestCase* global = find(table, "at_global_scope");
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(global->desc.ignore);
    // A bare ignored leaves the message unset rather than set to an empty string.
    EXPECT_FALSE(global->desc.ignore_message.has_value());

    const TestCase* bench = find(table, "outer::measures_nothing");
    ASSERT_NE(bench, nullptr);
    EXPECT_TRUE(bench->is_benchmark());
}

// The span of every declaration above is where its name stands in this very file.
TEST(Registry, SpanIsTheNameInTheDeclaration) {
    std::vector<std::string> lines;
    {
        // The text on disk is compared with positions recorded at compile time, so an edit to this
        // file needs a rebuild before the test can pass.
        std::istringstream source(testing::read_file(testing::source_path("tests/unit/api_test.cpp")));
        for (std::string line; std::getline(source, line);) lines.push_back(line);
    }
    for (const TestCase& test : registered_tests()) {
        const TestDescriptor& d = test.desc;
        EXPECT_EQ(d.source_file, "tests/unit/api_test.cpp");
        // Lines count from 1. These two bounds must hold before `lines` is indexed with start_line
        // - 1, hence ASSERT and not EXPECT.
        ASSERT_GE(d.start_line, 1u);
        ASSERT_LE(d.start_line, lines.size());
        EXPECT_EQ(d.end_line, d.start_line);
        const std::string& line = lines[d.start_line - 1];
        // Takes what follows the last colon: in outer::inner::zeta_check that colon is at index
        // 13, so the name starts at 14. For a name without a colon rfind gives npos, and npos + 1
        // wraps to 0, which keeps the whole name.
        const std::string short_name = d.name.substr(d.name.rfind(':') + 1);
        ASSERT_LE(d.end_column - 1, line.size()) << d.name;
        // Columns count from 1 and end_column is one past the name. For zeta_check, which follows
        // the ten characters of "TARN_TEST(", start is 11 and end is 21, so ten characters are
        // taken from offset 10.
        EXPECT_EQ(line.substr(d.start_column - 1, d.end_column - d.start_column), short_name)
            << d.name << " in: " << line;
    }
}

// Runs `body`, which must end with a failed check or hold failed checks that went on, and
// returns the report it wrote and the failure it ended with.
std::pair<std::string, std::string> failure_of(void (*body)()) {
    auto buffer = std::make_shared<CaptureBuffer>();
    // Redirects this thread's reports into the buffer. The former target is kept and put back
    // below, so that later tests write where they did before.
    CaptureTarget previous = set_current_capture(buffer);
    std::string payload = "<no failure>";
    {
        // Checks that go on are counted by this scope, so it has to be open before the body runs.
        // It also closes before the capture is put back.
        FailedChecks checks;
        std::optional<FailurePayload> failure;
        try {
            body();
        } catch (const TestPanic& panic) {
            failure = FailurePayload{panic.message, "tarn::TestPanic"};
        }
        // Called while the capture is still in place, because the closing count is itself a report
        // and belongs in the buffer. The made-up site is the location that report names. With a
        // panic and no counted checks, the panic's text comes back unchanged.
        failure = checks.conclude(std::move(failure), SourceSite{"declared.cpp", 1, 1});
        // The text is optional, and without a failure there is none; the placeholder then stays
        // and makes the caller's comparison fail visibly.
        if (failure && failure->text) payload = *failure->text;
    }
    set_current_capture(previous);
    return {buffer->take().str(), payload};
}

TEST(Checks, ReportTheirOwnLocationAndValues) {
    struct Case {
        const char* reason;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*body)();
        std::string message;
        // Must match the source character for character, on the same line as the opening of its
        // lambda. The start of the check is enough, which a few rows use.
        std::string code;  // the check as written, to find its location
        bool goes_on = false;  // a check that goes on: the test's failure adds the count
    };
    // Some rows pin down how values compare. -1 >= 0u must fail: the built-in conversion would
    // turn -1 into the largest unsigned value and let it hold. NaN fails both <= and >=, so
    // neither check may be written as the negation of the opposite one. Other rows show that
    // commas in template arguments, literals and calls do not split the condition from its
    // message. The row expecting "int is 4 bytes" holds where sizeof(int) is 4.
    const Case cases[] = {
        {"eq with integers", [] { TARN_ASSERT_EQ(28u, 27u); },
         "assertion `left == right` failed\n  left: 28\n right: 27", "TARN_ASSERT_EQ(28u, 27u)"},
        {"ne", [] { TARN_ASSERT_NE(-3, -3); },
         "assertion `left != right` failed\n  left: -3\n right: -3", "TARN_ASSERT_NE(-3, -3)"},
        {"texts are quoted", [] { TARN_ASSERT_EQ(std::string("a\"b"), "c"); },
         "assertion `left == right` failed\n  left: \"a\\\"b\"\n right: \"c\"",
         "TARN_ASSERT_EQ(std::string(\"a\\\"b\"), \"c\")"},
        {"booleans", [] { TARN_ASSERT_EQ(true, false); },
         "assertion `left == right` failed\n  left: true\n right: false",
         "TARN_ASSERT_EQ(true, false)"},
        {"condition as written", [] { TARN_ASSERT(1 + 1 == 3); }, "assertion failed: 1 + 1 == 3",
         "TARN_ASSERT(1 + 1 == 3)"},
        {"explicit failure", [] { TARN_FAIL("weights missing"); }, "weights missing",
         "TARN_FAIL(\"weights missing\")"},
        {"lt", [] { TARN_ASSERT_LT(2, 2); }, "assertion `left < right` failed\n  left: 2\n right: 2",
         "TARN_ASSERT_LT(2, 2)"},
        {"le", [] { TARN_ASSERT_LE(3u, 2u); }, "assertion `left <= right` failed\n  left: 3\n right: 2",
         "TARN_ASSERT_LE(3u, 2u)"},
        {"gt", [] { TARN_ASSERT_GT(2, 2); }, "assertion `left > right` failed\n  left: 2\n right: 2",
         "TARN_ASSERT_GT(2, 2)"},
        {"ge by value across signedness", [] { TARN_ASSERT_GE(-1, 0u); },
         "assertion `left >= right` failed\n  left: -1\n right: 0", "TARN_ASSERT_GE(-1, 0u)"},
        {"near", [] { TARN_ASSERT_NEAR(1.0, 1.25, 0.125); },
         "assertion `|left - right| <= tolerance` failed\n     left: 1\n    right: 1.25\ntolerance: 0.125",
         "TARN_ASSERT_NEAR(1.0, 1.25, 0.125)"},
        {"nan is in no order", [] { TARN_ASSERT_LE(std::nan(""), 1.0); },
         "assertion `left <= right` failed\n  left: nan\n right: 1", "TARN_ASSERT_LE(std::nan(\"\"), 1.0)"},
        {"nan is in no order either way", [] { TARN_ASSERT_GE(std::nan(""), 1.0); },
         "assertion `left >= right` failed\n  left: nan\n right: 1", "TARN_ASSERT_GE(std::nan(\"\"), 1.0)"},
        {"near never holds for nan", [] { TARN_ASSERT_NEAR(std::nan(""), 1.0, 10.0); },
         "assertion `|left - right| <= tolerance` failed\n     left: nan\n    right: 1\ntolerance: 10",
         "TARN_ASSERT_NEAR(std::nan(\"\"), 1.0, 10.0)"},
        {"throws nothing", [] { TARN_ASSERT_THROWS((void)0, std::exception); },
         "assertion `expression throws expected` failed\n expression: (void)0\n   expected: std::exception\n     thrown: nothing",
         "TARN_ASSERT_THROWS((void)0, std::exception)"},
        {"throws another type", [] { TARN_ASSERT_THROWS(throw 7, std::exception, "seven"); },
         "assertion `expression throws expected` failed: seven\n expression: throw 7\n   expected: std::exception\n     thrown: int",
         "TARN_ASSERT_THROWS(throw 7, std::exception, \"seven\")"},
        {"no throw", [] { TARN_ASSERT_NO_THROW(throw std::runtime_error("a\nb")); },
         "assertion `expression does not throw` failed\n expression: throw std::runtime_error(\"a\\nb\")\n     thrown: std::runtime_error\n     what(): \"a\\nb\"",
         "TARN_ASSERT_NO_THROW(throw std::runtime_error(\"a\\nb\"))"},
        {"condition keeps its template commas beside a message",
         [] { TARN_ASSERT(std::is_same_v<int, long>, "int is ", sizeof(int), " bytes"); },
         "assertion failed: std::is_same_v<int, long>: int is 4 bytes",
         "TARN_ASSERT(std::is_same_v<int, long>, "},
        {"message commas inside literals and calls",
         [] { TARN_ASSERT(1 > 2, std::string("a, b"), ", c"); },
         "assertion failed: 1 > 2: a, b, c", "TARN_ASSERT(1 > 2, std::string(\"a, b\"), \", c\")"},
        {"digit separators are not quotes", [] { TARN_ASSERT(1'000 > 2000, "big"); },
         "assertion failed: 1'000 > 2000: big", "TARN_ASSERT(1'000 > 2000, \"big\")"},
        {"character literals hold commas", [] { TARN_ASSERT(u8',' == u8' ', ','); },
         "assertion failed: u8',' == u8' ': ,", "TARN_ASSERT(u8',' == u8' ', ',')"},
        {"fail with parts", [] { TARN_FAIL("rows: ", 3, ", ratio: ", 0.5); }, "rows: 3, ratio: 0.5",
         "TARN_FAIL(\"rows: \", 3"},
        {"check", [] { TARN_CHECK(1 + 1 == 3); }, "assertion failed: 1 + 1 == 3",
         "TARN_CHECK(1 + 1 == 3)", true},
        {"check eq", [] { TARN_CHECK_EQ(1, 2); }, "assertion `left == right` failed\n  left: 1\n right: 2",
         "TARN_CHECK_EQ(1, 2)", true},
        {"check ne", [] { TARN_CHECK_NE(1, 1); }, "assertion `left != right` failed\n  left: 1\n right: 1",
         "TARN_CHECK_NE(1, 1)", true},
        {"check lt", [] { TARN_CHECK_LT(2, 1); }, "assertion `left < right` failed\n  left: 2\n right: 1",
         "TARN_CHECK_LT(2, 1)", true},
        {"check le", [] { TARN_CHECK_LE(2, 1); }, "assertion `left <= right` failed\n  left: 2\n right: 1",
         "TARN_CHECK_LE(2, 1)", true},
        {"check gt", [] { TARN_CHECK_GT(1, 2); }, "assertion `left > right` failed\n  left: 1\n right: 2",
         "TARN_CHECK_GT(1, 2)", true},
        {"check ge", [] { TARN_CHECK_GE(1, 2); }, "assertion `left >= right` failed\n  left: 1\n right: 2",
         "TARN_CHECK_GE(1, 2)", true},
        {"check near", [] { TARN_CHECK_NEAR(1, 3, 1); },
         "assertion `|left - right| <= tolerance` failed\n     left: 1\n    right: 3\ntolerance: 1",
         "TARN_CHECK_NEAR(1, 3, 1)", true},
        {"check throws", [] { TARN_CHECK_THROWS((void)0, std::exception); },
         "assertion `expression throws expected` failed\n expression: (void)0\n   expected: std::exception\n     thrown: nothing",
         "TARN_CHECK_THROWS((void)0, std::exception)", true},
        {"check no throw", [] { TARN_CHECK_NO_THROW(throw 'c'); },
         "assertion `expression does not throw` failed\n expression: throw 'c'\n     thrown: char",
         "TARN_CHECK_NO_THROW(throw 'c')", true},
    };
    std::vector<std::string> lines;
    {
        std::istringstream source(testing::read_file(testing::source_path("tests/unit/api_test.cpp")));
        for (std::string line; std::getline(source, line);) lines.push_back(line);
    }
    for (const Case& c : cases) {
        const auto [report, payload] = failure_of(c.body);
        // A check that goes on leaves its message to the test's final failure, which appends the
        // count: "assertion failed: 1 + 1 == 3" becomes that text plus a line "1 check failed".
        EXPECT_EQ(payload, c.goes_on ? c.message + "\n1 check failed" : c.message) << c.reason;
        std::string location;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::size_t at = lines[i].find(c.code);
            // The lambda opening tells the line that runs the check from a line that merely holds
            // its text as an expected string.
            if (at != std::string::npos && lines[i].find("[] {") != std::string::npos) {
                // Both the line index and the offset count from 0 while reports count from 1, so a
                // check at offset 20 of the line is reported at column 21.
                location = "tests/unit/api_test.cpp:" + std::to_string(i + 1) + ":" +
                           std::to_string(at + 1);
                // The first match counts: TARN_CHECK_EQ(1, 2) occurs again in later tests, and
                // without the break the last such line would win. If nothing matches, `location`
                // stays empty and the comparison below fails.
                break;
            }
        }
        // Starts at the closing parenthesis because the thread id before it differs from run to
        // run.
        const std::string header_end = ") panicked at " + location + ":\n" + c.message + "\n";
        EXPECT_NE(report.find(header_end), std::string::npos) << c.reason << "\n" << report;
        // Searching backwards from position 0 can match only at the very start, so this tests that
        // the report begins with a blank line and the thread's name.
        EXPECT_EQ(report.rfind("\nthread '", 0), 0u) << report;
    }
}

TEST(Checks, PassingChecksWriteNothing) {
    auto buffer = std::make_shared<CaptureBuffer>();
    CaptureTarget previous = set_current_capture(buffer);
    {
        // The TARN_CHECK lines below need an open scope; conclude then has nothing to count and
        // must neither return a failure nor write a report.
        FailedChecks checks;
        TARN_ASSERT_EQ(1, 1);
        TARN_ASSERT_NE(1, 2);
        TARN_ASSERT(true);
        // By value -1 is less than 0; compared as unsigned numbers it would be the largest one and
        // the check would fail.
        TARN_ASSERT_LT(-1, 0u);
        TARN_ASSERT_LE(2, 2);
        TARN_ASSERT_GT(1u, -1);
        TARN_ASSERT_GE(2.0, 2);
        TARN_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-12);
        // Infinity minus infinity is NaN, which is within no tolerance, so equal values have to
        // pass without relying on their difference.
        TARN_ASSERT_NEAR(HUGE_VAL, HUGE_VAL, 0.0);
        // The tolerance is inclusive: the difference of 5 and 3 is exactly 2.
        TARN_ASSERT_NEAR(5u, 3u, 2u);
        // A derived exception satisfies the expected base: std::out_of_range is a
        // std::logic_error.
        TARN_ASSERT_THROWS(throw std::out_of_range("x"), std::logic_error);
        TARN_ASSERT_NO_THROW(std::string("fine"));
        TARN_CHECK(true, "never shown");
        TARN_CHECK_EQ(1, 1);
        TARN_CHECK_THROWS(throw 1, int);
        EXPECT_EQ(checks.conclude(std::nullopt, SourceSite{}), std::nullopt);
    }
    set_current_capture(previous);
    // Read after the scope has closed, so output from conclude or from the end of the scope would
    // show up too.
    EXPECT_EQ(buffer->take(), "");
}

// A failed assertion inside a checked expression is not taken for the expression's exception:
// it has been reported and ends the test.
TEST(Checks, AssertionInsideACheckedExpressionEndsTheTest) {
    const auto [report, payload] = failure_of([] {
        TARN_CHECK_THROWS(TARN_FAIL("inner"), std::exception);
        // Not reached when the panic above leaves the body. Had the first check swallowed it, this
        // line would run and change the report.
        TARN_CHECK_NO_THROW(TARN_FAIL("never reached"));
    });
    EXPECT_EQ(payload, "inner");
    // The reports of the throw checks contain the word "expression", so its absence shows that
    // neither of them reported a failure of its own.
    EXPECT_EQ(report.find("expression"), std::string::npos) << report;
    EXPECT_EQ(report.find("check failed"), std::string::npos) << report;
}

// Outside a test nothing counts a check that goes on, so its failure ends like an assertion's
// instead of being lost.
TEST(Checks, CheckOutsideATestEndsLikeAnAssertion) {
    // No FailedChecks scope is opened here, and that is the condition under test; adding one would
    // make the check below go on instead of throwing.
    auto buffer = std::make_shared<CaptureBuffer>();
    CaptureTarget previous = set_current_capture(buffer);
    std::string payload = "<no failure>";
    try {
        TARN_CHECK_EQ(1, 2);
    } catch (const TestPanic& panic) {
        payload = panic.message;
    }
    set_current_capture(previous);
    // The text is the bare message, without the "1 check failed" line that a scope would have
    // added.
    EXPECT_EQ(payload, "assertion `left == right` failed\n  left: 1\n right: 2");
    EXPECT_NE(buffer->take().str().find("panicked at tests/unit/api_test.cpp:"), std::string::npos);
}

// The failures of checks that go on are counted for the test, also from threads it starts, and
// the test's failure text holds each message in the order they failed.
TEST(Checks, FailedChecksAreCountedAcrossThreads) {
    // The second check runs in a thread and the third in a thread started by that thread, so the
    // tally has to reach two levels down. Each join comes before the starting body ends, which
    // fixes the order of the three messages.
    const auto [report, payload] = failure_of([] {
        TARN_CHECK_EQ(1, 2);
        std::thread([] {
            TARN_CHECK(false);
            std::thread([] { TARN_CHECK_LT(3, 3); }).join();
        }).join();
    });
    EXPECT_EQ(payload,
              "assertion `left == right` failed\n  left: 1\n right: 2\n"
              "assertion failed: false\n"
              "assertion `left < right` failed\n  left: 3\n right: 3\n"
              "3 checks failed");
    // The closing count is reported at the site handed to conclude, not at the place of one of the
    // failed checks.
    EXPECT_NE(report.find(") panicked at declared.cpp:1:1:\n3 checks failed\n"), std::string::npos)
        << report;
    // Compares the tail of the report, so nothing may be written after the count.
    EXPECT_EQ(report.substr(report.size() - std::string("3 checks failed\n").size()), "3 checks failed\n");
}

// A test that ended abnormally keeps its own failure; the count still comes last.
TEST(Checks, AnAbnormalEndKeepsItsFailure) {
    auto buffer = std::make_shared<CaptureBuffer>();
    CaptureTarget previous = set_current_capture(buffer);
    std::optional<FailurePayload> failure;
    {
        FailedChecks checks;
        TARN_CHECK_EQ(1, 2);
        // Stands for a test that failed one check and then threw. The given failure comes back
        // with its text and type untouched, and the counted check shows up in the report alone.
        failure = checks.conclude(FailurePayload{std::string("thrown"), "std::runtime_error"},
                                  SourceSite{"declared.cpp", 4, 2});
    }
    set_current_capture(previous);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->text, std::optional<std::string>("thrown"));
    EXPECT_EQ(failure->type_name, "std::runtime_error");
    const std::string report = buffer->take().str();
    EXPECT_NE(report.find("panicked at declared.cpp:4:2:\n1 check failed\n"), std::string::npos) << report;
    // No scope was open before this one, so the restored tally is null.
    EXPECT_EQ(current_check_tally(), nullptr) << "the scope restores the thread's tally";
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(quoted("plain"), "\"plain\"");
    EXPECT_EQ(quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quoted("\n\r\t"), "\"\\n\\r\\t\"");
    // The length is given because the text starts with a NUL, which would otherwise end it at
    // once. NUL has a short escape of its own; the other two controls are written as hexadecimal
    // code points.
    EXPECT_EQ(quoted(std::string_view("\0\x1b\x7f", 3)), "\"\\0\\u{1b}\\u{7f}\"");
    // Bytes outside ASCII pass through unescaped.
    EXPECT_EQ(quoted("é"), "\"é\"");
}

TEST(FailureReport, HeaderNamesThreadIdAndLocation) {
    EXPECT_EQ(failure_report_text("tests::x", 4242, SourceSite{"src/lib.cpp", 303, 9}, "boom"),
              "\nthread 'tests::x' (4242) panicked at src/lib.cpp:303:9:\nboom\n");
}

TEST(ThreadName, MainUnnamedAndSet) {
    // Holds when the test runs on the process's main thread, which is where GoogleTest runs it if
    // main calls RUN_ALL_TESTS.
    EXPECT_EQ(current_thread_name(), "main");
    std::string seen;
    // A new thread does not inherit the name of the one that started it. The join also makes
    // `seen` readable here without a lock.
    std::thread([&] { seen = current_thread_name(); }).join();
    EXPECT_EQ(seen, "<unnamed>");
    std::thread([&] {
        set_current_thread_name("tests::named");
        seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, "tests::named");
}

// A benchmark's median and spread are whole nanoseconds, halves rounded away from zero. The
// largest double below one half and odd whole numbers above 2^52 are where adding one half and
// truncating goes wrong.
TEST(BenchSummary, RoundsToTheNearestNanosecond) {
    struct Case {
        std::vector<double> samples;
        BenchSummary expected;
    };
    // Adding 0.5 to 0.49999999999999994 gives 1.0 in double arithmetic, so truncating would yield
    // 1 instead of 0. For 2^52 + 1 the sum is not representable and goes to the even neighbour,
    // one too high. The last row is unsorted: its middle value is 5.25, rounded to 5, and its
    // spread is 9 - 1 = 8. No samples at all give zeros.
    const std::vector<Case> cases = {
        {{}, {0, 0}},
        {{2.5}, {3, 0}},
        {{2.4999}, {2, 0}},
        {{0.49999999999999994}, {0, 0}},
        {{1.0, 2.0}, {2, 1}},      // the median of an even count is the mean of the middle two
        {{1e15 + 0.5}, {1'000'000'000'000'001, 0}},
        {{4503599627370497.0}, {4'503'599'627'370'497, 0}},  // 2^52 + 1: no half to add
        {{9.0, 1.0, 5.25}, {5, 8}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(summarize_samples(c.samples), c.expected) << ::testing::PrintToString(c.samples);
    }
}

}  // namespace
}  // namespace tarn
