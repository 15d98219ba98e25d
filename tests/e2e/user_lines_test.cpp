// Failure reports that point at the user's line: a user's test file (tests/cmake/user_lines)
// built against this build tree with g++ and clang++, at -O0 and -O2, with and without -g, and
// run as its user runs it. Each case is checked in every build; where a build without debug
// information cannot know a line, the report stands at the test's declaration, never inside
// the runner.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/child_process.hpp"

namespace tarn::testing {
namespace {

struct Variant {
    std::string label;  // e.g. "clang++ -O2 -g"
    std::string executable;
    bool debug_info = false;
};

bool is_clang(const std::string& compiler) {
    return compiler.find("clang") != std::string::npos;
}

// The compilers to build with: this build's, and the other one when it is installed. Under a
// sanitizer only this build's, whose runtime the runner's libraries were built against.
std::vector<std::string> compilers() {
    std::vector<std::string> found = {TARN_CXX_COMPILER};
    if (!std::string(TARN_SANITIZE).empty()) return found;
    const std::string other = is_clang(TARN_CXX_COMPILER) ? "/usr/bin/g++" : "/usr/bin/clang++";
    if (::access(other.c_str(), X_OK) == 0) found.push_back(other);
    return found;
}

// Holds an exclusive lock on a file while it lives, so that the test processes that ctest runs
// side by side build the projects once.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Each compiler's project lives in this build tree, configured on first use and brought up to
// date by every test process: a build that has nothing to do takes no time.
std::vector<Variant> build_variants() {
    const std::string root = std::string(TARN_BINARY_DIR) + "/tests/user_lines";
    (void)run_program("/bin/mkdir", {"-p", root});
    const FileLock lock(root + ".lock");
    std::vector<Variant> variants;
    for (const std::string& compiler : compilers()) {
        const std::string name = is_clang(compiler) ? "clang++" : "g++";
        const std::string dir = root + "/" + name;
        if (::access((dir + "/CMakeCache.txt").c_str(), F_OK) != 0) {
            std::vector<std::string> args = {"-S", source_path("tests/cmake/user_lines"), "-B", dir,
                                              "-G", "Ninja", "-DCMAKE_BUILD_TYPE=",
                                              "-Dtarn_DIR=" TARN_BINARY_DIR,
                                              "-DCMAKE_CXX_COMPILER=" + compiler};
            if (!std::string(TARN_SANITIZE).empty()) {
                args.push_back("-DCMAKE_CXX_FLAGS=-fsanitize=" TARN_SANITIZE);
                args.push_back("-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=" TARN_SANITIZE);
            }
            const ChildResult configured = run_program(TARN_CMAKE, args);
            EXPECT_EQ(configured.exit_status, 0) << configured.out << configured.err;
        }
        const ChildResult built = run_program(TARN_CMAKE, {"--build", dir});
        EXPECT_EQ(built.exit_status, 0) << built.out << built.err;
        for (const char* optimisation : {"O0", "O2"}) {
            for (const bool debug : {false, true}) {
                variants.push_back(Variant{name + " -" + optimisation + (debug ? " -g" : ""),
                                           dir + "/user_lines_" + optimisation +
                                               (debug ? "_g" : "_plain"),
                                           debug});
            }
        }
    }
    return variants;
}

const std::vector<Variant>& variants() {
    static const std::vector<Variant> built = build_variants();
    return built;
}

// The fixture's source lines, to find the marked ones.
const std::vector<std::string>& source_lines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> read;
        std::istringstream text(read_file(source_path("tests/cmake/user_lines/user_lines.cpp")));
        for (std::string line; std::getline(text, line);) read.push_back(line);
        return read;
    }();
    return lines;
}

// The line that ends in "// at:{mark}".
std::uint32_t line_of(const std::string& mark) {
    const std::string tag = "// at:" + mark;
    const std::vector<std::string>& lines = source_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() >= tag.size() && line.compare(line.size() - tag.size(), tag.size(), tag) == 0) {
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    ADD_FAILURE() << "no line marked " << tag;
    return 0;
}

// "user_lines.cpp:{line}:{column}" as a pattern: the column of `word` on the marked line, or
// any column (a throw's column differs between compilers).
std::string site(const std::string& mark, const std::string& word = "") {
    const std::uint32_t line = line_of(mark);
    std::string column = "\\d+";
    if (!word.empty() && line != 0) {
        column = std::to_string(source_lines()[line - 1].find(word) + 1);
    }
    return "user_lines\\.cpp:" + std::to_string(line) + ":" + column;
}

// The declaration of test `name`: the column of its name.
std::string declaration(const std::string& name) {
    return site(name, name + ")");
}

std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// What one test's section of the report holds: its captured output up to the next section.
std::string section_of(const std::string& out, const std::string& test) {
    const std::string head = "---- tests::" + test + " stdout ----\n";
    const std::size_t start = out.find(head);
    if (start == std::string::npos) return "";
    const std::size_t end = out.find("\n---- ", start + head.size());
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct VariantRun {
    Variant variant;
    ChildResult result;
};

// Every variant's run of the whole file, with `env` set; made once per environment.
const std::vector<VariantRun>& runs(const Env& env) {
    static std::map<Env, std::vector<VariantRun>> made;
    auto [entry, fresh] = made.try_emplace(env);
    if (fresh) {
        for (const Variant& variant : variants()) {
            entry->second.push_back(VariantRun{variant, run_program(variant.executable, {}, env)});
        }
    }
    return entry->second;
}

const std::vector<VariantRun>& plain_runs() { return runs({{"TARN_BACKTRACE", std::nullopt}}); }
const std::vector<VariantRun>& traced_runs() { return runs({{"TARN_BACKTRACE", "1"}}); }

// ---- where a report stands -------------------------------------------------------------

struct SiteCase {
    const char* test;
    const char* why;
    std::string with_debug_info;     // the site pattern in a -g build
    std::string without_debug_info;  // and in one without
    std::string message;             // the report's text after the site line
};

#ifdef TARN_ADDRESS_SANITIZED_BUILD
// The address sanitizer's interceptor of the shared runtime's throw entry stands before the
// runner's: the standard library's own throws are not seen, and the declaration stands in.
constexpr bool standard_library_throws_seen = false;
#else
constexpr bool standard_library_throws_seen = true;
#endif

TEST(UserLines, EachReportStandsAtTheUsersLine) {
    const auto library_call = [](const std::string& mark, const std::string& test) {
        return standard_library_throws_seen ? site(mark) : declaration(test);
    };
    const std::vector<SiteCase> cases = {
        {"throws_in_a_helper", "the helper's throw; without -g the declaration, not the runner",
         site("helper"), declaration("throws_in_a_helper"),
         "uncaught exception of type `std::runtime_error`: from helper"},
        {"vector_at", "the user's call into the standard library, not the library's own frames",
         library_call("vector_at_call", "vector_at"), declaration("vector_at"),
         "uncaught exception of type `std::out_of_range`: vector::_M_range_check: __n (which is "
         "10) >= this->size() (which is 3)"},
        {"stoi", "the same for stoi", library_call("stoi_call", "stoi"), declaration("stoi"),
         "uncaught exception of type `std::invalid_argument`: stoi"},
        {"map_at", "the same for map::at", library_call("map_at_call", "map_at"),
         declaration("map_at"),
         "uncaught exception of type `std::out_of_range`: map::at"},
        {"eq_across_signedness", "-1 is not 4294967295u: compared by value, as printed",
         site("eq_across_signedness", "TARN_ASSERT_EQ"),
         site("eq_across_signedness", "TARN_ASSERT_EQ"),
         "assertion `left == right` failed\n  left: -1\n right: 4294967295"},
        {"c_strings_differ", "C strings compared by their text, as printed",
         site("c_strings_differ", "TARN_ASSERT_EQ"), site("c_strings_differ", "TARN_ASSERT_EQ"),
         "assertion `left == right` failed\n  left: \"abc\"\n right: \"abd\""},
        {"null_c_string", "a null pointer is compared as a pointer and printed nullptr",
         site("null_c_string", "TARN_ASSERT_EQ"), site("null_c_string", "TARN_ASSERT_EQ"),
         "assertion `left == right` failed\n  left: nullptr\n right: \"abc\""},
    };
    for (const VariantRun& run : plain_runs()) {
        SCOPED_TRACE(run.variant.label);
        EXPECT_EQ(run.result.exit_status, 101) << run.result.err;
        // Every site is relative, as the file's path is: never the absolute form of the same
        // file, and never a place inside the runner.
        EXPECT_EQ(run.result.out.find("panicked at /"), std::string::npos) << run.result.out;
        EXPECT_EQ(run.result.out.find("panicked at src/"), std::string::npos) << run.result.out;
        for (const SiteCase& c : cases) {
            const std::string expected =
                run.variant.debug_info ? c.with_debug_info : c.without_debug_info;
            const std::regex header("thread 'tests::" + std::string(c.test) +
                                    "' \\(\\d+\\) panicked at " + expected + ":\n" +
                                    escaped(c.message) + "\n");
            EXPECT_TRUE(std::regex_search(run.result.out, header))
                << c.test << ": " << c.why << "\nexpected at " << expected << "\n"
                << section_of(run.result.out, c.test);
        }
    }
}

TEST(UserLines, ChecksThatHoldPass) {
    for (const VariantRun& run : plain_runs()) {
        SCOPED_TRACE(run.variant.label);
        for (const char* test : {"ne_across_signedness", "c_strings_equal"}) {
            EXPECT_NE(run.result.out.find("test tests::" + std::string(test) + " ... ok\n"),
                      std::string::npos)
                << test << "\n" << run.result.out;
        }
    }
}

// A failed assertion in a thread the test started ends that thread's routine, and one in a
// destructor (which cannot throw) is counted as a failed check: each fails its test with its
// report, in the test process and with everything in one process, which lives on.
TEST(UserLines, AFailedAssertionThatCannotBeThrownFailsItsTestAndTheProcessLives) {
    struct Case {
        const char* test;
        const char* thread;  // the name the report gives the failing thread
        std::string site;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"asserts_in_a_thread", "<unnamed>", site("thread_assert", "TARN_ASSERT_EQ"),
         "assertion `left == right` failed\n  left: 4\n right: 5\n"},
        {"asserts_in_a_destructor", "tests::asserts_in_a_destructor",
         site("destructor", "TARN_ASSERT_EQ"),
         "assertion `left == right` failed\n  left: 2\n right: 3\n"},
    };
    for (const Variant& variant : variants()) {
        for (const bool in_process : {false, true}) {
            SCOPED_TRACE(variant.label + (in_process ? " --force-run-in-process" : ""));
            std::vector<std::string> args = {"asserts_in_a_"};
            if (in_process) args.insert(args.end(), {"-Z", "unstable-options", "--force-run-in-process"});
            const ChildResult r =
                run_program(variant.executable, args, {{"TARN_UNSTABLE_FEATURES", "1"}});
            EXPECT_EQ(r.exit_status, 101) << r.err;
            EXPECT_NE(r.out.find("test result: FAILED. 0 passed; 2 failed;"), std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find("killed by signal"), std::string::npos) << r.out;
            for (const Case& c : cases) {
                const std::string pattern =
                    "thread '" + escaped(c.thread) + "' \\(\\d+\\) panicked at " + c.site + ":\n" +
                    escaped(c.message) + "(note: [^\n]*\n)?\nthread 'tests::" + c.test +
                    "' \\(\\d+\\) panicked at " + declaration(c.test) + ":\n1 check failed\n";
                EXPECT_TRUE(std::regex_search(section_of(r.out, c.test), std::regex(pattern)))
                    << pattern << "\n" << section_of(r.out, c.test);
            }
        }
    }
}

// ---- the stack traces ---------------------------------------------------------------------

TEST(UserLines, TheTraceOfAnEscapingExceptionIsItsThrowsStack) {
    for (const VariantRun& run : traced_runs()) {
        SCOPED_TRACE(run.variant.label);
        const std::string section = section_of(run.result.out, "throws_three_calls_deep");
        std::string pattern = "stack backtrace:\n +0: third_call\\(\\)[^\n]*\n";
        if (run.variant.debug_info) pattern += " +at " + site("third") + "\n";
        pattern += " +1: second_call\\(\\)\n";
        if (run.variant.debug_info) pattern += " +at " + site("second") + "\n";
        pattern += " +2: first_call\\(\\)\n";
        if (run.variant.debug_info) pattern += " +at " + site("first") + "\n";
        pattern += " +3: tests::throws_three_calls_deep\\(\\)\n";
        if (run.variant.debug_info) pattern += " +at " + site("deep_call") + "\n";
        EXPECT_TRUE(std::regex_search(section, std::regex(pattern))) << pattern << "\n" << section;
    }
}

TEST(UserLines, ACrashTraceStartsInTheFaultingFunction) {
    for (const VariantRun& run : traced_runs()) {
        SCOPED_TRACE(run.variant.label);
        const std::string section = section_of(run.result.out, "segfault");
        std::string pattern = "stack backtrace:\n +0: tests::segfault\\(\\)\n";
        if (run.variant.debug_info) pattern += " +at " + site("segfault") + "\n";
        EXPECT_TRUE(std::regex_search(section, std::regex(pattern))) << pattern << "\n" << section;
    }
}

// A test stopped at its time limit shows where its thread waited, in every build.
TEST(UserLines, ATestStoppedAtItsTimeLimitShowsWhereItWaited) {
    for (const Variant& variant : variants()) {
        SCOPED_TRACE(variant.label);
        const ChildResult r =
            run_program(variant.executable, {"--ignored", "hangs_in_a_helper"},
                        {{"TARN_BACKTRACE", "1"}, {"TARN_TEST_TIMEOUT", "1"}});
        EXPECT_EQ(r.exit_status, 101) << r.err;
        const std::string section = section_of(r.out, "hangs_in_a_helper");
        std::string pattern = "panicked at " + site("hangs_in_a_helper", "hangs_in_a_helper,") +
                              ":\ntest exceeded the time limit of 1s and was stopped\n"
                              "stack backtrace:\n(.*\n)* +[0-9]+: wait_here\\(\\)\n";
        if (variant.debug_info) pattern += " +at " + site("wait_here") + "\n";
        pattern += " +[0-9]+: tests::hangs_in_a_helper\\(\\)\n";
        if (variant.debug_info) pattern += " +at " + site("hang_call") + "\n";
        EXPECT_TRUE(std::regex_search(section, std::regex(pattern))) << pattern << "\n" << section;
    }
}

}  // namespace
}  // namespace tarn::testing
