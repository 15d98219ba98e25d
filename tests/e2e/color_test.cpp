// Colour end to end: the real executable run with TERM and the terminfo settings pointing at the
// fixture entries of tests/fixtures/terminfo, under each --color mode, to a pipe and to a
// pseudo-terminal. Standard output is checked byte for byte (the run time masked).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/approved.hpp"
#include "support/child_process.hpp"
#include "support/terminfo_fixture.hpp"

namespace tarn::testing {
namespace {


// Each case starts the tests executable as a child with an environment of its own, masks the run
// time in what it wrote, and compares the bytes with a report built by passing_run. Both sides go
// through escaped first, so that a mismatch shows escape sequences as text. The table cases reach
// the child through run; the ColorEntryFileTest cases mostly lay out terminfo directories of their
// own; the last part gives the child a pseudo-terminal through run_on_terminal, because auto
// depends on what standard output is. Strings at namespace scope are initialised from top to
// bottom, so test_name must stay above plain.
const std::string test_name = "tests::patch_grid_uses_valid_convolution_extent";

// The whole output of a passing run of the one test, with `ok` the result word as written.
std::string passing_run(const std::string& ok) {
    // The result word appears twice, after the test name and in the summary, and nothing else is
    // coloured. <secs> is what the masking leaves in place of the real run time.
    return "\nrunning 1 test\ntest " + test_name + " ... " + ok + "\n\ntest result: " + ok +
           ". 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in <secs>s\n\n";
}

const std::string plain = passing_run("ok");

// Terminal settings that find the fixture `entry` and nothing from the machine.
Env fixture_terminal(const std::string& entry) {
    // TERMINFO_DIRS is set to a useless path, not left out, because leaving it out would bring the
    // home directory's .terminfo into the search.
    return {{"TERM", entry},
            {"TERMINFO", terminfo_fixture_directory()},
            {"TERMINFO_DIRS", "/nonexistent"}};
}

// Entries of `more` replace those of the same name in `env`, which is a copy, so the caller's
// settings stay as they were. A nullopt value takes a variable away: with {{"TERM", std::nullopt}}
// the two search settings stay and TERM has no value.
Env with(Env env, const Env& more) {
    for (const auto& [name, value] : more) env[name] = value;
    return env;
}

ChildResult run(const std::vector<std::string>& args, const Env& env) {
    return run_program(models_executable(), args, env);
}

struct ColorCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    Env env;
    std::vector<std::string> args;
    std::string out;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ColorCase.
void PrintTo(const ColorCase& c, std::ostream* out) { *out << c.name; }

class ColorMatrixTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorMatrixTest, WritesExactlyTheseBytes) {
    const ChildResult result = run(GetParam().args, GetParam().env);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(escaped(mask_run_time(result.out)), escaped(GetParam().out));
    // Holds for unset and unknown terminals too: a missing entry costs the colour but gives no
    // warning.
    EXPECT_EQ(result.err, "");
}

// Standard output is a pipe in these cases, where auto writes plain text, so the escape sequences
// only show up when colour is forced.
const std::vector<std::string> always = {"--color", "always"};

// The bytes around the word come from the entry: tarn-op gives \x1b[32m before ok and \x1b[39;49m
// after it, and an entry that cannot set a colour still writes its reset, as in ok\x1b[0m.
// MSYSCON=mintty.exe brings colour back for a TERM without an entry, but not for an unset TERM.
// TERMINFO_DIRS is a colon-separated list, and neither a missing directory nor an empty first
// element ends the search.
INSTANTIATE_TEST_SUITE_P(
    TermAndColorMode, ColorMatrixTest,
    ::testing::Values(
        ColorCase{"EightColors", fixture_terminal("tarn-color"), always,
                  passing_run("\x1b[32mok\x1b[0m")},
        ColorCase{"SixteenColors", fixture_terminal("tarn-16color"), always,
                  passing_run("\x1b[32mok\x1b[0m")},
        ColorCase{"DirectColorExtendedNumbers", fixture_terminal("tarn-direct"), always,
                  passing_run("\x1b[32mok\x1b(B\x1b[m")},
        ColorCase{"PaddingRemoved", fixture_terminal("tarn-padded"), always,
                  passing_run("\x1b[32mok\x1b[m")},
        ColorCase{"ResetThroughSgr", fixture_terminal("tarn-sgr"), always,
                  passing_run("\x1b[32mok\x1b[0m")},
        ColorCase{"ResetThroughOp", fixture_terminal("tarn-op"), always,
                  passing_run("\x1b[32mok\x1b[39;49m")},
        ColorCase{"NoSetabOnlyTheReset", fixture_terminal("tarn-nosetab"), always,
                  passing_run("ok\x1b[0m")},
        ColorCase{"NoColorsOnlyTheReset", fixture_terminal("tarn-mono"), always,
                  passing_run("ok\x1b[m")},
        ColorCase{"Never", fixture_terminal("tarn-color"), {"--color", "never"}, plain},
        ColorCase{"AutoToAPipe", fixture_terminal("tarn-color"), {"--color", "auto"}, plain},
        ColorCase{"DefaultToAPipe", fixture_terminal("tarn-color"), {}, plain},
        ColorCase{"FoundThroughTerminfoDirs",
                  {{"TERM", "tarn-color"},
                   {"TERMINFO_DIRS",
                    std::string("/nonexistent:").append(terminfo_fixture_directory())}},
                  always, passing_run("\x1b[32mok\x1b[0m")},
        ColorCase{"LeadingColonInTerminfoDirs",
                  {{"TERM", "tarn-color"},
                   {"TERMINFO_DIRS", std::string(":").append(terminfo_fixture_directory())}},
                  always, passing_run("\x1b[32mok\x1b[0m")},
        ColorCase{"TermUnset", with(fixture_terminal("tarn-color"), {{"TERM", std::nullopt}}),
                  always, plain},
        ColorCase{"TermUnsetWithMintty",
                  with(fixture_terminal("tarn-color"),
                       {{"TERM", std::nullopt}, {"MSYSCON", "mintty.exe"}}),
                  always, plain},
        ColorCase{"UnknownTerm", fixture_terminal("tarn-no-such-terminal"), always, plain},
        ColorCase{"UnknownTermWithMinttyFallback",
                  with(fixture_terminal("tarn-no-such-terminal"), {{"MSYSCON", "mintty.exe"}}),
                  always, passing_run("\x1b[32mok\x1b[0m")}),
    [](const auto& info) { return std::string(info.param.name); });

// The home directory's .terminfo is searched, unless TERMINFO_DIRS is set, even to nothing.
TEST(ColorEntryFileTest, EmptyTerminfoDirsLeavesOutTheHomeDirectory) {
    const TempDir home;
    std::filesystem::create_directories(home.file(".terminfo/t"));
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the child reads it.
    std::ofstream(home.file(".terminfo/t/tarn-color"), std::ios::binary)
        << terminfo_fixture_bytes("tarn-color");
    const ChildResult found = run(always, {{"TERM", "tarn-color"}, {"HOME", home.path()}});
    EXPECT_EQ(escaped(mask_run_time(found.out)), escaped(passing_run("\x1b[32mok\x1b[0m")));
    // Only TERMINFO_DIRS differs from the run above, so the lost colour can be put down to it.
    const ChildResult left_out =
        run(always, {{"TERM", "tarn-color"}, {"HOME", home.path()}, {"TERMINFO_DIRS", ""}});
    EXPECT_EQ(escaped(mask_run_time(left_out.out)), escaped(plain));
}

TEST(ColorEntryFileTest, EntryOnlyUnderTheHexDirectoryColours) {
    const TempDir tree;
    // 74 is the hexadecimal code of 't', the first letter of the entry's name. No t directory is
    // made, so the entry can be found by this spelling alone.
    std::filesystem::create_directories(tree.file("74"));
    std::ofstream(tree.file("74/tarn-color"), std::ios::binary)
        << terminfo_fixture_bytes("tarn-color");
    const ChildResult result =
        run(always, {{"TERM", "tarn-color"}, {"TERMINFO", tree.path()},
                     {"TERMINFO_DIRS", "/nonexistent"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(escaped(mask_run_time(result.out)), escaped(passing_run("\x1b[32mok\x1b[0m")));
}

TEST(ColorEntryFileTest, WrongMagicIsPlainWithoutMessage) {
    const TempDir tree;
    std::filesystem::create_directories(tree.file("t"));
    std::string bytes = terminfo_fixture_bytes("tarn-color");
    // Spoils the magic number and leaves the rest of the entry intact, so the plain output comes
    // from the header check.
    bytes[0] = '\x1b';
    std::ofstream(tree.file("t/tarn-color"), std::ios::binary) << bytes;
    const ChildResult result =
        run(always, {{"TERM", "tarn-color"}, {"TERMINFO", tree.path()},
                     {"TERMINFO_DIRS", "/nonexistent"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(escaped(mask_run_time(result.out)), escaped(plain));
    EXPECT_EQ(result.err, "");
}

// A capability that cannot be expanded fails the first coloured write like an output error.
TEST(ColorEntryFileTest, UnexpandableCapabilityEndsTheRunWithItsMessage) {
    const ChildResult result = run(always, fixture_terminal("tarn-broken"));
    EXPECT_EQ(result.exit_status, 101);
    // The first coloured write is the result word, so the report stops right before it. The
    // summary is never reached, which leaves no run time to mask.
    EXPECT_EQ(escaped(result.out), escaped("\nrunning 1 test\ntest " + test_name + " ... "));
    EXPECT_EQ(result.err,
              "error: io error when writing the test report: cannot expand terminal capability "
              "\"\\x1b[3%p1%zm\": unknown directive \"%z\"\n");
}

// Runs the executable with standard output on a pseudo-terminal (output processing off, so
// that line ends arrive as written) and returns what arrived there.
std::string run_on_terminal(const std::vector<std::string>& args, const Env& env,
                            int& exit_status) {
    int master = -1;
    int slave = -1;
    termios settings{};
    // With output processing on, each \n would arrive as \r\n and the byte comparison would fail.
    cfmakeraw(&settings);
    if (::openpty(&master, &slave, nullptr, &settings, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        // exit_status is left alone here, so the caller should start it at a value that no good
        // run gives.
        return {};
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> env_strings;
    if (const char* path = std::getenv("PATH")) env_strings.push_back(std::string("PATH=") + path);
    for (const auto& [name, value] : env) {
        // A variable without a value is left out, which is how it ends up unset in the child.
        if (value) env_strings.push_back(name + "=" + *value);
    }
    // The pointers lead into env_strings, so that vector must be complete before they are taken
    // and must stay unchanged until the spawn. The same goes for argv and arg_strings.
    std::vector<char*> envp;
    for (std::string& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = {models_executable()};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : arg_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Only standard output is the terminal. Standard input and standard error go to /dev/null, so
    // they cannot be what turns colour on.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    std::string out;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        ::close(master);
        return out;
    }
    char buffer[4096];
    // The loop ends because the parent has closed its own slave end by now; with that still open,
    // the read would block after the child had gone.
    while (true) {
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;  // EIO once the child has closed the terminal
        out.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(master);
    // The child is waited for only after its output has been drained, since it could otherwise
    // block on a full terminal buffer while the parent waits for it.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1, which no exit status can equal.
    exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

struct TerminalCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
};
void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

class AutoColorOnTerminalTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(AutoColorOnTerminalTest, ColoursExactlyWhenCapturing) {
    int exit_status = -1;
    const std::string out =
        run_on_terminal(GetParam().args, fixture_terminal("tarn-color"), exit_status);
    EXPECT_EQ(exit_status, 0);
    EXPECT_EQ(escaped(mask_run_time(out)), escaped(GetParam().out));
}

// A terminal alone is not enough for auto: --no-capture turns colour off there as well. Giving no
// --color option acts like auto.
INSTANTIATE_TEST_SUITE_P(
    PseudoTerminal, AutoColorOnTerminalTest,
    ::testing::Values(
        TerminalCase{"Auto", {"--color", "auto"}, passing_run("\x1b[32mok\x1b[0m")},
        TerminalCase{"Default", {}, passing_run("\x1b[32mok\x1b[0m")},
        TerminalCase{"AutoWithoutCapture", {"--color", "auto", "--no-capture"}, plain},
        TerminalCase{"Never", {"--color", "never"}, plain}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn::testing
