// What the registry hands the runner, seen from outside: a table with two tests of one name is
// refused, and a test outside any namespace gets its JUnit class from the table or the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "support/child_process.hpp"

namespace tarn::testing {
namespace {

std::string without_tids(const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\(\d+\) panicked)"), "(<tid>) panicked");
}

const Env unstable = {{"TARN_UNSTABLE_FEATURES", "1"}};

// The report that two declarations of `tests::twice` get: the first declared, then the second.
std::string duplicate_report(const std::string& first, const std::string& second) {
    return "\nthread 'main' (<tid>) panicked at " + second +
           ":\n"
           "two tests are named `tests::twice`: one declared at " +
           first + ", the other at " + second +
           "\n"
           "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n";
}

TEST(DuplicateNames, StopTheProcessBeforeARunOrAListingNamingBothDeclarations) {
    const std::string report = duplicate_report("tests/fixtures/tables/duplicate_names.cpp:9:11",
                                                "tests/fixtures/libraries/duplicate_names_other.cpp:7:11");
    const std::vector<std::vector<std::string>> ways = {
        {},
        {"--list"},
        {"-Z", "unstable-options", "--list", "--format", "json"},
        {"-Z", "unstable-options", "--format", "junit"},
        {"--exact", "tests::once"},
    };
    for (const std::vector<std::string>& args : ways) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ChildResult result = run_program(fixture_executable("duplicate_names"), args, unstable);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(without_tids(result.err), report);
    }
}

// A fixture test and a plain test register in one list, in the order they were declared: the
// fixture test's file comes first in the link, so it is the one declared first.
TEST(DuplicateNames, AreNamedInDeclarationOrderWhateverKindOfTestEachIs) {
    const ChildResult result = run_program(fixture_executable("duplicate_kinds"), {}, unstable);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(without_tids(result.err),
              duplicate_report("tests/fixtures/tables/duplicate_kinds.cpp:11:26",
                               "tests/fixtures/libraries/duplicate_kinds_other.cpp:8:11"));
}

// "class name" of each test case of a JUnit document, sorted (cases come in the order tests end).
std::vector<std::string> junit_classes(const std::string& document) {
    static const std::regex test_case(R"re(<testcase classname="([^"]*)" name="([^"]*)")re");
    std::vector<std::string> classes;
    for (auto it = std::sregex_iterator(document.begin(), document.end(), test_case);
         it != std::sregex_iterator(); ++it) {
        classes.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    std::sort(classes.begin(), classes.end());
    return classes;
}

TEST(JunitClass, OfATestOutsideAnyNamespaceIsTheProgramsNameWithoutARootNamespace) {
    const std::vector<std::string> expected = {"tests inside_one", "top_level outside_any_namespace"};
    const ChildResult result = run_program(fixture_executable("top_level"),
                                           {"-Z", "unstable-options", "--format", "junit"}, unstable);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(junit_classes(result.out), expected) << result.out;

    // The name the program was started under, without its folder, as CTest or a renamed copy
    // starts it; the file of XML_OUTPUT_FILE says the same.
    TempDir dir;
    ChildSpec renamed;
    renamed.program = fixture_executable("top_level");
    renamed.argv0 = "/opt/suite/wordplay_tests";
    renamed.env = {{"XML_OUTPUT_FILE", dir.file("out.xml")}};
    const ChildResult file_run = run_child(renamed);
    EXPECT_EQ(file_run.exit_status, 0) << file_run.err;
    const std::vector<std::string> renamed_expected = {"tests inside_one",
                                                       "wordplay_tests outside_any_namespace"};
    EXPECT_EQ(junit_classes(read_file(dir.file("out.xml"))), renamed_expected);
}

}  // namespace
}  // namespace tarn::testing
