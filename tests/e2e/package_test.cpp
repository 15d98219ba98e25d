// The package as a user's build sees it: small projects under tests/cmake/ are configured
// against this build tree, built and run through ctest, as child processes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

#include "support/child_process.hpp"

namespace tarn::testing {
namespace {

// Every name of the fixture table discovery_names, in table order.
const std::vector<std::string> awkward_names = {
    "-looks like an option",
    "tests::\"double\" 'single' quotes",
    "tests::[bracketed]",
    "tests::back\\slash\\",
    "tests::dollar $HOME ${HOME} $<CONFIG> $",
    "tests::escaped\\;semicolon",
    "tests::gr\xC3\xBC\xC3\x9F""e \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC",
    "tests::hash # not a comment",
    "tests::ignored",
    "tests::kinds::doc - example (line 3)",
    "tests::kinds::integration",
    "tests::kinds::unit",
    "tests::semi;colon",
    "tests::unbalanced [ open",
    "tests::unbalanced ] close ]=] ]==]",
    "tests::with space",
};

std::string all_output(const ChildResult& result) { return result.out + result.err; }

// A project of tests/cmake/discovery in a fresh build directory, configured against this build
// tree with this build's compiler and sanitizers.
class DiscoveryProject {
public:
    explicit DiscoveryProject(std::vector<std::string> definitions,
                              const std::string& generator = "Ninja") {
        std::vector<std::string> args = {"-S", source_path("tests/cmake/discovery"), "-B",
                                          build_dir(), "-G", generator,
                                          "-Dtarn_DIR=" TARN_BINARY_DIR,
                                          "-DCMAKE_CXX_COMPILER=" TARN_CXX_COMPILER};
        if (!std::string(TARN_SANITIZE).empty()) {
            args.push_back("-DCMAKE_CXX_FLAGS=-fsanitize=" TARN_SANITIZE);
            args.push_back("-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=" TARN_SANITIZE);
        }
        for (std::string& definition : definitions) args.push_back("-D" + std::move(definition));
        const ChildResult configured = run_program(TARN_CMAKE, args);
        EXPECT_EQ(configured.exit_status, 0) << all_output(configured);
    }

    [[nodiscard]] std::string build_dir() const { return dir_.file("build"); }

    [[nodiscard]] ChildResult build(std::vector<std::string> args = {}) const {
        args.insert(args.begin(), {"--build", build_dir()});
        return run_program(TARN_CMAKE, std::move(args));
    }

    [[nodiscard]] ChildResult ctest(std::vector<std::string> args = {}) const {
        args.insert(args.begin(), {"--test-dir", build_dir()});
        return run_program(TARN_CTEST, std::move(args));
    }

private:
    TempDir dir_;
};

// The test names of a `ctest -N` listing, in its order.
std::vector<std::string> listed_tests(const std::string& listing) {
    static const std::regex test_line(R"(^ *Test +#[0-9]+: (.*)$)");
    std::vector<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, test_line)) names.push_back(match[1]);
    }
    return names;
}

// The line of ctest's run report that shows how one test ended.
std::string result_line_of(const std::string& report, const std::string& test) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Test") != std::string::npos && line.find(": " + test + " ") != std::string::npos &&
            line.find("Start") == std::string::npos) {
            return line;
        }
    }
    return "<no result line for " + test + ">";
}

TEST(KindListing, EachDiscoveredEventEndsWithTheKindOnlyWhenAskedFor) {
    const std::string fixture = fixture_executable("discovery_names");
    const std::vector<std::string> args = {"-Z", "unstable-options", "--list", "--format", "json"};
    const ChildResult with_kinds =
        run_program(fixture, args, {{"TARN_UNSTABLE_FEATURES", "1"}, {"TARN_LIST_KINDS", "1"}});
    ASSERT_EQ(with_kinds.exit_status, 0) << with_kinds.err;
    const std::string tail =
        R"(", "source_path": "tests/fixtures/tables/discovery_names.cpp", "start_line": 1, )"
        R"("start_col": 1, "end_line": 1, "end_col": 2)";
    for (const auto& [name, ignore, kind] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"tests::kinds::doc - example (line 3)", "false", "doc"},
             {"tests::kinds::integration", "false", "integration"},
             {"tests::kinds::unit", "false", "unit"},
             {"tests::ignored", "true", "unit"},
             {"tests::semi;colon", "false", "unit"},
         }) {
        const std::string line = R"({ "type": "test", "event": "discovered", "name": ")" + name +
                                 R"(", "ignore": )" + ignore + R"(, "ignore_message": ")" + tail +
                                 R"(, "kind": ")" + kind + "\" }\n";
        EXPECT_NE(with_kinds.out.find(line), std::string::npos) << line << "\nin\n" << with_kinds.out;
    }

    // "0" switches it off, like every switch setting; the listing is then the usual one.
    const ChildResult without =
        run_program(fixture, args, {{"TARN_UNSTABLE_FEATURES", "1"}, {"TARN_LIST_KINDS", "0"}});
    ASSERT_EQ(without.exit_status, 0) << without.err;
    EXPECT_EQ(without.out.find("\"kind\""), std::string::npos) << without.out;
    EXPECT_NE(without.out.find(R"("name": "tests::kinds::unit", "ignore": false, "ignore_message": ")" +
                               tail + " }\n"),
              std::string::npos)
        << without.out;
}

// What `ctest -N` lists for the project's NAMES_SOURCE discovered from discovery_names: the
// table's names after each discovery, then the sizes of both test lists.
std::vector<std::string> discovered_names_listing() {
    // ctest's listing marks the ignored tests as disabled.
    std::vector<std::string> expected;
    const auto disabled = [](const std::string& name) {
        return name == "tests::ignored" ? " (Disabled)" : "";
    };
    for (const std::string& name : awkward_names) {
        expected.push_back("post: " + name + " (built)" + disabled(name));
    }
    for (const std::string& name : awkward_names) expected.push_back("pre: " + name + disabled(name));
    // Each TEST_LIST holds every name that a CMake list can hold: not the three with a square
    // bracket, nor, without a suffix, the one that ends in a backslash.
    expected.push_back("test lists: post_list 13, names_TESTS 12 (Disabled)");
    return expected;
}

TEST(Discovery, EveryNameSurvivesTheRoundTripInBothModes) {
    const DiscoveryProject project(
        {"NAMES_SOURCE=" + source_path("tests/fixtures/tables/discovery_names.cpp")});
    const ChildResult built = project.build();
    ASSERT_EQ(built.exit_status, 0) << all_output(built);

    const ChildResult shown = project.ctest({"-N"});
    ASSERT_EQ(shown.exit_status, 0) << all_output(shown);
    EXPECT_EQ(listed_tests(shown.out), discovered_names_listing()) << shown.out;

    // Each test passes only when its exact name selected one test of the table: a name mangled
    // on the way would select none, which fails.
    const ChildResult run = project.ctest();
    EXPECT_EQ(run.exit_status, 0) << all_output(run);
    EXPECT_NE(run.out.find("100% tests passed, 0 tests failed out of 30\n"), std::string::npos)
        << run.out;
    for (const std::string test : {"post: tests::ignored (built)", "pre: tests::ignored"}) {
        EXPECT_NE(result_line_of(run.out, test).find("***Not Run (Disabled)"), std::string::npos)
            << result_line_of(run.out, test);
    }
    EXPECT_NE(run.out.find("\t  9 - post: tests::ignored (built) (Disabled)\n"), std::string::npos)
        << run.out;

    const ChildResult labels = project.ctest({"--print-labels"});
    EXPECT_NE(labels.out.find("All Labels:\n  doc\n  integration\n  unit\n"), std::string::npos)
        << labels.out;
    const ChildResult integration = project.ctest({"-N", "-L", "integration"});
    EXPECT_EQ(listed_tests(integration.out),
              (std::vector<std::string>{"post: tests::kinds::integration (built)",
                                        "pre: tests::kinds::integration"}))
        << integration.out;
    const ChildResult doc = project.ctest({"-N", "-L", "^doc$"});
    EXPECT_EQ(listed_tests(doc.out),
              (std::vector<std::string>{"post: tests::kinds::doc - example (line 3) (built)",
                                        "pre: tests::kinds::doc - example (line 3)"}))
        << doc.out;
}

// CTest runs each discovered test alone: each way a test fails is still reported with the
// runner's own message, and fails the test.
TEST(Discovery, EachWayATestFailsIsReportedWhenItRunsAlone) {
    const DiscoveryProject project(
        {"FAILURES_SOURCE=" + source_path("tests/fixtures/tables/ctest_failures.cpp")});
    const ChildResult built = project.build();
    ASSERT_EQ(built.exit_status, 0) << all_output(built);
    const ChildResult run = project.ctest({"--output-on-failure", "-j", "5"});
    EXPECT_NE(run.exit_status, 0) << all_output(run);
    EXPECT_NE(run.out.find("17% tests passed, 5 tests failed out of 6\n"), std::string::npos)
        << run.out;
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"tests::crashes",
         "test process killed by signal 11 (SIGSEGV: invalid memory reference) while this test "
         "ran"},
        {"tests::exits_with_0", "test called exit(0) while tests were running"},
        {"tests::underscore_exits_with_0", "test process exited with status 0 while this test ran"},
        {"tests::hangs", "test exceeded the time limit of 1s and was stopped"},
        {"tests::fails_a_check", "assertion `left == right` failed\n  left: 2\n right: 3"},
    };
    for (const auto& [test, message] : failures) {
        EXPECT_NE(result_line_of(run.out, test).find("***Failed"), std::string::npos)
            << result_line_of(run.out, test);
        EXPECT_NE(run.out.find("test " + test + " ... FAILED\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(message), std::string::npos) << test << "\n" << run.out;
    }
    EXPECT_NE(result_line_of(run.out, "tests::passes").find("Passed"), std::string::npos)
        << run.out;
}

// Death checks and typed tests as CTest runs them, each test alone: a death check's fresh
// process is the executable started again for that test, and a typed test is a ctest test per
// type.
TEST(Discovery, DeathChecksAndTypedTestsRunAloneUnderCTest) {
    struct Table {
        const char* source;
        std::vector<std::string> passing;
        std::vector<std::string> failing;
    };
    const std::vector<Table> tables = {
        {"tests/fixtures/tables/death.cpp",
         {"tests::death::dies_as_expected", "tests::death::dies_beside_threads"},
         {"tests::death::statement_returns", "tests::death::wrong_signal", "tests::death::hangs"}},
        {"tests/fixtures/tables/matchers.cpp",
         {"tests::typed::value_initialises_equal::std_string", "tests::typed::four_bytes::int"},
         {"tests::typed::four_bytes::double", "tests::matching::size_does_not_match"}},
    };
    for (const Table& table : tables) {
        const DiscoveryProject project({"FAILURES_SOURCE=" + source_path(table.source)});
        const ChildResult built = project.build();
        ASSERT_EQ(built.exit_status, 0) << all_output(built);
        const ChildResult run = project.ctest({"--output-on-failure", "-j", "4"});
        for (const std::string& test : table.passing) {
            EXPECT_NE(result_line_of(run.out, test).find("Passed"), std::string::npos)
                << test << "\n" << run.out;
        }
        for (const std::string& test : table.failing) {
            EXPECT_NE(result_line_of(run.out, test).find("***Failed"), std::string::npos)
                << test << "\n" << run.out;
        }
    }
}

// Under a multi-config generator each configuration that is built is discovered from its own
// executable, in both modes; one that is not built, or ctest without -C, shows the target as
// not built instead of failing to read the test files.
TEST(Discovery, MultiConfigGeneratorsDiscoverEachBuiltConfiguration) {
    const DiscoveryProject project(
        {"NAMES_SOURCE=" + source_path("tests/fixtures/tables/discovery_names.cpp")},
        "Ninja Multi-Config");
    const ChildResult built = project.build({"--config", "Debug"});
    ASSERT_EQ(built.exit_status, 0) << all_output(built);

    const ChildResult shown = project.ctest({"-C", "Debug", "-N"});
    ASSERT_EQ(shown.exit_status, 0) << all_output(shown);
    EXPECT_EQ(listed_tests(shown.out), discovered_names_listing()) << shown.out;
    const ChildResult run = project.ctest({"-C", "Debug"});
    EXPECT_EQ(run.exit_status, 0) << all_output(run);
    EXPECT_NE(run.out.find("100% tests passed, 0 tests failed out of 30\n"), std::string::npos)
        << run.out;
    for (const char* discovery : {"1", "2"}) {
        const std::string script = read_file(project.build_dir() + "/names[" + discovery +
                                             "]_tests-Debug.cmake");
        EXPECT_NE(script.find("/Debug/names\""), std::string::npos) << script;
    }

    const std::vector<std::string> not_built = {"names_NOT_BUILT", "names_NOT_BUILT",
                                                "test lists: post_list 0, names_TESTS 0 (Disabled)"};
    for (const std::vector<std::string>& configuration :
         {std::vector<std::string>{"-C", "Release", "-N"}, std::vector<std::string>{"-N"}}) {
        const ChildResult other = project.ctest(configuration);
        EXPECT_EQ(other.exit_status, 0) << all_output(other);
        EXPECT_EQ(listed_tests(other.out), not_built) << all_output(other);
        EXPECT_EQ(all_output(other).find("CMake Error"), std::string::npos) << all_output(other);
    }
}

// In every report format a test passes while its name selects its test, and fails once the name
// selects none, whatever the exit status says.
TEST(Discovery, ATestWhoseNameNoLongerSelectsATestFailsInEveryFormat) {
    const DiscoveryProject project(
        {"FORMATS_SOURCE=" + source_path("tests/fixtures/tables/ignored.cpp")});
    const ChildResult built = project.build();
    ASSERT_EQ(built.exit_status, 0) << all_output(built);
    const std::vector<std::string> formats = {"pretty", "terse", "json", "junit"};

    const ChildResult fresh = project.ctest({"-R", "tests::runs$"});
    EXPECT_EQ(fresh.exit_status, 0) << all_output(fresh);
    for (const std::string& format : formats) {
        EXPECT_NE(result_line_of(fresh.out, format + ": tests::runs").find("Passed"),
                  std::string::npos)
            << fresh.out;
    }

    // A stale list: the test was renamed in the table since each list was written.
    for (int discovery = 1; discovery <= 4; ++discovery) {
        const std::string tests_file =
            project.build_dir() + "/formats[" + std::to_string(discovery) + "]_tests.cmake";
        std::string script = read_file(tests_file);
        const std::string selection = R"("--exact" "--" "tests::runs")";
        const std::size_t at = script.find(selection);
        ASSERT_NE(at, std::string::npos) << script;
        script.replace(at, selection.size(), R"("--exact" "--" "tests::renamed_since")");
        std::ofstream out(tests_file, std::ios::binary | std::ios::trunc);
        out << script;
    }
    const ChildResult stale = project.ctest({"-R", "tests::runs$"});
    EXPECT_NE(stale.exit_status, 0) << all_output(stale);
    for (const std::string& format : formats) {
        EXPECT_NE(result_line_of(stale.out, format + ": tests::runs").find("***Failed"),
                  std::string::npos)
            << stale.out;
    }
    EXPECT_NE(stale.out.find("0% tests passed, 4 tests failed out of 4"), std::string::npos)
        << stale.out;
}

TEST(Discovery, TestLibrariesLinkedWholeKeepEveryTest) {
    const DiscoveryProject project({"TEST_LIBRARIES=ON"});
    const ChildResult built = project.build();
    ASSERT_EQ(built.exit_status, 0) << all_output(built);
    const ChildResult whole = run_program(project.build_dir() + "/split_whole", {"--list"});
    EXPECT_EQ(whole.exit_status, 0);
    EXPECT_EQ(whole.out,
              "tests::first::also_in_a_library: test\n"
              "tests::first::in_a_library: test\n"
              "tests::in_the_executable: test\n"
              "tests::second::in_another_library: test\n"
              "\n4 tests, 0 benchmarks\n");
    // Linked the usual way, the linker takes nothing from the libraries: their tests vanish.
    const ChildResult plain = run_program(project.build_dir() + "/split_plain", {"--list"});
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_EQ(plain.out, "tests::in_the_executable: test\n\n1 test, 0 benchmarks\n");
}

struct BrokenCase {
    std::string behaviour;  // what the executable does when listed
    std::string mode;
    std::string reason;  // what the message says after naming the target
};
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.behaviour << " " << c.mode; }

class BrokenDiscovery : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenDiscovery, FailsTheBuildOrTheTestRunNamingTheTarget) {
    const BrokenCase& c = GetParam();
    const DiscoveryProject project({"BROKEN=" + c.behaviour, "BROKEN_MODE=" + c.mode});
    const ChildResult built = project.build();
    const std::string message =
        "tarn_discover_tests: cannot discover the tests of target `broken_table`:";
    std::string output;
    if (c.mode == "POST_BUILD") {
        EXPECT_NE(built.exit_status, 0) << all_output(built);
        output = all_output(built);
    } else {
        ASSERT_EQ(built.exit_status, 0) << all_output(built);
        const ChildResult run = project.ctest();
        EXPECT_NE(run.exit_status, 0) << all_output(run);
        output = all_output(run);
    }
    // CMake wraps the message's lines; compare with its line breaks and indents taken out.
    const std::string flat = std::regex_replace(output, std::regex(R"(\s+)"), " ");
    EXPECT_NE(flat.find(message), std::string::npos) << output;
    EXPECT_NE(flat.find(c.reason), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenDiscovery,
    ::testing::Values(
        BrokenCase{"malformed", "POST_BUILD", "the listing is malformed"},
        BrokenCase{"malformed", "PRE_TEST", "the listing is malformed"},
        BrokenCase{"failing", "POST_BUILD", "for its listing ended with: 101 error: the table cannot be listed"},
        BrokenCase{"failing", "PRE_TEST", "for its listing ended with: 101 error: the table cannot be listed"},
        BrokenCase{"hanging", "POST_BUILD", "for its listing ended with: Process terminated due to timeout"},
        BrokenCase{"hanging", "PRE_TEST", "for its listing ended with: Process terminated due to timeout"}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) {
        return info.param.behaviour + "_" + info.param.mode;
    });

}  // namespace
}  // namespace tarn::testing
