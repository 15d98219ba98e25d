// The link-time hooks as a project sees them: tests/cmake/hooks, a C++17 project, configured
// against this build tree with each hook left out in turn, built, and its executable run.
#include <gtest/gtest.h>

#include <regex>

#include "support/child_process.hpp"

namespace tarn::testing {
namespace {

struct HookCase {
    const char* name;
    const char* option;  // the option set to OFF, or nullptr for every hook kept
};

void PrintTo(const HookCase& hook_case, std::ostream* out) { *out << hook_case.name; }

std::string all_output(const ChildResult& result) { return result.out + result.err; }

const char* const hook_options[] = {"TARN_THROW_SITES", "TARN_EXPORTED_SYMBOLS", "TARN_THREAD_HOOK",
                                    "TARN_ARGV_HOOK", "TARN_EXIT_HOOK"};

class Hooks : public ::testing::TestWithParam<HookCase> {
protected:
    // Configures and builds the project once per case; the executable is build/hooks.
    void SetUp() override {
        std::vector<std::string> args = {"-S", source_path("tests/cmake/hooks"), "-B", build_dir(),
                                          "-G", "Ninja", "-Dtarn_DIR=" TARN_BINARY_DIR,
                                          "-DCMAKE_CXX_COMPILER=" TARN_CXX_COMPILER};
        if (!std::string(TARN_SANITIZE).empty()) {
            args.push_back("-DCMAKE_CXX_FLAGS=-fsanitize=" TARN_SANITIZE);
            args.push_back("-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=" TARN_SANITIZE);
        }
        // Every hook is asked for by name, whatever tarn's defaults are, and the case's left out.
        for (const char* option : hook_options) {
            args.push_back(std::string("-D") + option + (kept(option) ? "=ON" : "=OFF"));
        }
        const ChildResult configured = run_program(TARN_CMAKE, args);
        ASSERT_EQ(configured.exit_status, 0) << all_output(configured);
        const ChildResult built = run_program(TARN_CMAKE, {"--build", build_dir()});
        ASSERT_EQ(built.exit_status, 0) << all_output(built);
    }

    [[nodiscard]] std::string build_dir() const { return dir_.file("build"); }
    [[nodiscard]] std::string executable() const { return build_dir() + "/hooks"; }
    [[nodiscard]] bool kept(const char* option) const {
        return GetParam().option == nullptr || std::string(GetParam().option) != option;
    }

    [[nodiscard]] ChildResult run(std::vector<std::string> args) const {
        return run_program(executable(), std::move(args), {{"TARN_UNSTABLE_FEATURES", "1"}});
    }

private:
    TempDir dir_;
};

TEST_P(Hooks, EachHookGivesWhatItsPageSaysAndOnlyItsOwnIsLost) {
    // The throw site: where the helper throws, or else the test's declaration.
    const ChildResult thrown = run({"--exact", "throws_in_a_helper"});
    EXPECT_EQ(thrown.exit_status, 101);
    const std::string site = kept("TARN_THROW_SITES") ? "hooks.cpp:15:" : "hooks.cpp:18:";
    EXPECT_TRUE(std::regex_search(thrown.out, std::regex("panicked at [^\n]*" + site)))
        << "expected the report at " << site << "\n" << thrown.out;

    // The thread hook: the thread's line in its test's captured output, or else straight out,
    // before the failures section.
    const ChildResult printed = run({"--exact", "tests::prints_from_a_thread"});
    EXPECT_EQ(printed.exit_status, 101);
    const std::string line = "printed by a thread the test started\n";
    const std::string section = "---- tests::prints_from_a_thread stdout ----\n";
    const std::size_t at_section = printed.out.find(section);
    ASSERT_NE(at_section, std::string::npos) << printed.out;
    const bool captured = printed.out.find(line, at_section) != std::string::npos;
    EXPECT_EQ(captured, kept("TARN_THREAD_HOOK")) << printed.out;
    EXPECT_NE(printed.out.find(line), std::string::npos) << printed.out;

    // The argv hook, or /proc/self/cmdline without it: the filter reaches the runner either way,
    // and the program's name is the JUnit class of the test outside any namespace.
    const ChildResult junit = run({"-Z", "unstable-options", "--format", "junit", "helper"});
    EXPECT_EQ(junit.exit_status, 101);
    EXPECT_NE(junit.out.find("tests=\"1\""), std::string::npos) << junit.out;
    EXPECT_NE(junit.out.find("<testcase classname=\"hooks\" name=\"throws_in_a_helper\""),
              std::string::npos)
        << junit.out;

    // The exit hook: a test that ends its process through _exit, run alone as CTest runs it,
    // fails with the supervised report either way: without the hook it runs in a test process.
    const ChildResult ended = run({"--exact", "--", "tests::ends_through_underscore_exit"});
    EXPECT_EQ(ended.exit_status, 101) << ended.out;
    EXPECT_NE(ended.out.find("test process exited with status 0 while this test ran"),
              std::string::npos)
        << ended.out;
    const ChildResult defined = run_program("/usr/bin/nm", {"--defined-only", executable()});
    EXPECT_EQ(defined.exit_status, 0) << defined.err;
    const bool stands_in_front = std::string(TARN_SANITIZE).empty() && kept("TARN_EXIT_HOOK");
    EXPECT_EQ(defined.out.find(" T _exit\n") != std::string::npos, stands_in_front);

    // Exported symbols: the helper is in the dynamic symbol table, or not.
    const ChildResult symbols = run_program("/usr/bin/nm", {"-D", "--defined-only", executable()});
    EXPECT_EQ(symbols.exit_status, 0) << symbols.err;
    EXPECT_EQ(symbols.out.find("throw_from_a_helper") != std::string::npos,
              kept("TARN_EXPORTED_SYMBOLS"))
        << symbols.out;
}

INSTANTIATE_TEST_SUITE_P(Options, Hooks,
                         ::testing::Values(HookCase{"EveryHookKept", nullptr},
                                           HookCase{"NoThrowSites", "TARN_THROW_SITES"},
                                           HookCase{"NoExportedSymbols", "TARN_EXPORTED_SYMBOLS"},
                                           HookCase{"NoThreadHook", "TARN_THREAD_HOOK"},
                                           HookCase{"NoArgvHook", "TARN_ARGV_HOOK"},
                                           HookCase{"NoExitHook", "TARN_EXIT_HOOK"}),
                         [](const ::testing::TestParamInfo<HookCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarn::testing
