#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/capture.hpp"
#include "core/failure.hpp"
#include <tarn/test.hpp>
#include "support/child_process.hpp"

// Declarations whose registration the tests below inspect.
namespace outer::inner {
TARN_TEST(zeta_check) {}
TARN_TEST(alpha_check, tarn::ignored("needs weights"), tarn::should_fail("grid")) {}
}  // namespace outer::inner
namespace {
TARN_TEST(in_unnamed_namespace, tarn::should_fail, tarn::kind(tarn::TestKind::integration)) {}
}  // namespace
TARN_TEST(at_global_scope, tarn::ignored) {}
namespace outer {
TARN_BENCH(measures_nothing, bencher) { bencher.iter([] {}); }
}  // namespace outer

namespace tarn {
namespace {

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
    EXPECT_EQ(names, (std::vector<std::string>{"at_global_scope", "in_unnamed_namespace",
                                               "outer::inner::alpha_check",
                                               "outer::inner::zeta_check",
                                               "outer::measures_nothing"}));
    const std::vector<TestCase> rooted = registered_tests("outer");
    ASSERT_NE(find(rooted, "inner::zeta_check"), nullptr) << "the root namespace is left out";
    ASSERT_NE(find(rooted, "measures_nothing"), nullptr);
    ASSERT_NE(find(rooted, "at_global_scope"), nullptr);
}

TEST(Registry, MarkersFillTheDescriptor) {
    const std::vector<TestCase> table = registered_tests();
    const TestCase* plain = find(table, "outer::inner::zeta_check");
    ASSERT_NE(plain, nullptr);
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
    EXPECT_EQ(unnamed->desc.failure_expectation, FailureExpectation::yes());
    EXPECT_EQ(unnamed->desc.kind, TestKind::integration);

    const TestCase* global = find(table, "at_global_scope");
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(global->desc.ignore);
    EXPECT_FALSE(global->desc.ignore_message.has_value());

    const TestCase* bench = find(table, "outer::measures_nothing");
    ASSERT_NE(bench, nullptr);
    EXPECT_TRUE(bench->is_benchmark());
}

// The span of every declaration above is where its name stands in this very file.
TEST(Registry, SpanIsTheNameInTheDeclaration) {
    std::vector<std::string> lines;
    {
        std::istringstream source(testing::read_file(testing::source_path("tests/unit/api_test.cpp")));
        for (std::string line; std::getline(source, line);) lines.push_back(line);
    }
    for (const TestCase& test : registered_tests()) {
        const TestDescriptor& d = test.desc;
        EXPECT_EQ(d.source_file, "tests/unit/api_test.cpp");
        ASSERT_GE(d.start_line, 1u);
        ASSERT_LE(d.start_line, lines.size());
        EXPECT_EQ(d.end_line, d.start_line);
        const std::string& line = lines[d.start_line - 1];
        const std::string short_name = d.name.substr(d.name.rfind(':') + 1);
        ASSERT_LE(d.end_column - 1, line.size()) << d.name;
        EXPECT_EQ(line.substr(d.start_column - 1, d.end_column - d.start_column), short_name)
            << d.name << " in: " << line;
    }
}

// Runs `body`, which must end with a failed check, and returns the report it wrote and the
// payload it threw.
std::pair<std::string, std::string> failure_of(void (*body)()) {
    auto buffer = std::make_shared<CaptureBuffer>();
    CaptureTarget previous = set_current_capture(buffer);
    std::string payload = "<no failure>";
    try {
        body();
    } catch (const TestPanic& panic) {
        payload = panic.message;
    }
    set_current_capture(previous);
    return {buffer->take(), payload};
}

TEST(Checks, ReportTheirOwnLocationAndValues) {
    struct Case {
        const char* reason;
        void (*body)();
        std::string message;
        std::string code;  // the check as written, to find its location
    };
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
    };
    std::vector<std::string> lines;
    {
        std::istringstream source(testing::read_file(testing::source_path("tests/unit/api_test.cpp")));
        for (std::string line; std::getline(source, line);) lines.push_back(line);
    }
    for (const Case& c : cases) {
        const auto [report, payload] = failure_of(c.body);
        EXPECT_EQ(payload, c.message) << c.reason;
        std::string location;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::size_t at = lines[i].find(c.code);
            if (at != std::string::npos && lines[i].find("[] {") != std::string::npos) {
                location = "tests/unit/api_test.cpp:" + std::to_string(i + 1) + ":" +
                           std::to_string(at + 1);
                break;
            }
        }
        const std::string header_end = ") panicked at " + location + ":\n" + c.message + "\n";
        EXPECT_NE(report.find(header_end), std::string::npos) << c.reason << "\n" << report;
        EXPECT_EQ(report.rfind("\nthread '", 0), 0u) << report;
    }
}

TEST(Checks, PassingChecksWriteNothing) {
    auto buffer = std::make_shared<CaptureBuffer>();
    CaptureTarget previous = set_current_capture(buffer);
    TARN_ASSERT_EQ(1, 1);
    TARN_ASSERT_NE(1, 2);
    TARN_ASSERT(true);
    set_current_capture(previous);
    EXPECT_EQ(buffer->take(), "");
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(quoted("plain"), "\"plain\"");
    EXPECT_EQ(quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quoted("\n\r\t"), "\"\\n\\r\\t\"");
    EXPECT_EQ(quoted(std::string_view("\0\x1b\x7f", 3)), "\"\\0\\u{1b}\\u{7f}\"");
    EXPECT_EQ(quoted("é"), "\"é\"");
}

TEST(FailureReport, HeaderNamesThreadIdAndLocation) {
    EXPECT_EQ(failure_report_text("tests::x", 4242, SourceSite{"src/lib.cpp", 303, 9}, "boom"),
              "\nthread 'tests::x' (4242) panicked at src/lib.cpp:303:9:\nboom\n");
}

TEST(ThreadName, MainUnnamedAndSet) {
    EXPECT_EQ(current_thread_name(), "main");
    std::string seen;
    std::thread([&] { seen = current_thread_name(); }).join();
    EXPECT_EQ(seen, "<unnamed>");
    std::thread([&] {
        set_current_thread_name("tests::named");
        seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, "tests::named");
}

}  // namespace
}  // namespace tarn
