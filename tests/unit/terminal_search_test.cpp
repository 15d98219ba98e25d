// Where entries are searched, in which order, and what is found: directory lists from the
// environment settings, and real lookups in temporary database trees.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "terminal/terminal.hpp"
#include "support/temp_env.hpp"
#include "support/terminfo_fixture.hpp"

namespace tarn {
namespace {

using testing::fake_environment;
using testing::terminfo_fixture_bytes;
using Variables = std::map<std::string, std::string>;
using Directories = std::vector<std::string>;

// Tests the search for a terminal description in two stages: which directories the environment
// settings give, and what a lookup in them returns. The list tests compare complete ordered
// results of terminfo_directories. The tree tests write fixture entries into temporary
// directories, run find_terminal_description with made-up variables and tell by the first name
// which file was used. The fallback cases add the built-in description to the same path, and the
// last tests check that description and the reading of real environment variables.
const Directories system_directories = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                        "/boot/system/data/terminfo"};

// Appends the system directories behind the given ones. Cases that set a valid TERMINFO_DIRS do
// not use it, because that setting replaces both the home directory and this list.
Directories with_system(Directories first) {
    first.insert(first.end(), system_directories.begin(), system_directories.end());
    return first;
}

struct DirectoryCase {
    const char* name;
    Variables variables;
    Directories expected;
};
void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.name; }

class DirectoryListTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryListTest, FollowsTheSettings) {
    EXPECT_EQ(terminfo_directories(fake_environment(GetParam().variables)), GetParam().expected);
}

// An empty part of TERMINFO_DIRS stands for /usr/share/terminfo, and repeats are kept: "/a::/b:"
// splits into "/a", "", "/b" and "", giving four directories. A byte that is not UTF-8 makes
// TERMINFO_DIRS count as unset, while TERMINFO is taken as it is. An empty HOME adds no directory,
// which differs from an unset one.
INSTANTIATE_TEST_SUITE_P(
    Settings, DirectoryListTest,
    ::testing::Values(
        DirectoryCase{"HomeThenSystem", {{"HOME", "/h"}}, with_system({"/h/.terminfo"})},
        DirectoryCase{"HomeWithSlash", {{"HOME", "/h/"}}, with_system({"/h/.terminfo"})},
        DirectoryCase{"EmptyHomeNamesNoDirectory", {{"HOME", ""}}, with_system({})},
        DirectoryCase{"TerminfoFirst",
                      {{"TERMINFO", "/t"}, {"HOME", "/h"}},
                      with_system({"/t", "/h/.terminfo"})},
        DirectoryCase{"TerminfoAnyBytes",
                      {{"TERMINFO", "/t\xff"}, {"HOME", "/h"}},
                      with_system({"/t\xff", "/h/.terminfo"})},
        DirectoryCase{"EmptyTerminfoDirsIsOnlyTheDefault",
                      {{"TERMINFO_DIRS", ""}, {"HOME", "/h"}},
                      {"/usr/share/terminfo"}},
        DirectoryCase{"TerminfoStaysBeforeTerminfoDirs",
                      {{"TERMINFO", "/t"}, {"TERMINFO_DIRS", ""}},
                      {"/t", "/usr/share/terminfo"}},
        DirectoryCase{"LeadingColon", {{"TERMINFO_DIRS", ":/d"}}, {"/usr/share/terminfo", "/d"}},
        DirectoryCase{"EveryEmptyPart",
                      {{"TERMINFO_DIRS", "/a::/b:"}},
                      {"/a", "/usr/share/terminfo", "/b", "/usr/share/terminfo"}},
        DirectoryCase{"InvalidTerminfoDirsIsIgnored",
                      {{"TERMINFO_DIRS", "/a\xff"}, {"HOME", "/h"}},
                      with_system({"/h/.terminfo"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DirectoryListTest, HomeFromTheAccountWhenHomeIsNotSet) {
    const passwd* account = ::getpwuid(::getuid());
    // getpwuid returns null for a user without an account entry, so the test needs a user that has
    // one with a home directory.
    ASSERT_NE(account, nullptr);
    ASSERT_NE(std::string(account->pw_dir), "");
    EXPECT_EQ(terminfo_directories(fake_environment({})),
              with_system({std::filesystem::path(account->pw_dir) / ".terminfo"}));
}

// A temporary database tree to search.
class TerminfoTreeTest : public ::testing::Test {
protected:
    // Writes `bytes` as the entry file `relative` (for example "t/tarn-color") under `root`.
    static void put(const std::string& root, const std::string& relative,
                    const std::string& bytes) {
        const std::filesystem::path path = std::filesystem::path(root) / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a lookup reads it. Binary mode keeps the bytes unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // The lookup gets just the variables a test lists, so a test that leaves out TERM, HOME or
    // MSYSCON has them unset.
    [[nodiscard]] std::optional<TerminalDescription> find(Variables variables) const {
        return find_terminal_description(fake_environment(std::move(variables)));
    }

    // Gives one text for both no result and a description without names, so a failed comparison
    // shows readable values.
    [[nodiscard]] static std::string first_name(const std::optional<TerminalDescription>& found) {
        return found && !found->names.empty() ? found->names.front() : "(none)";
    }

    // GoogleTest builds a new fixture object for each test, so no entries carry over from one test
    // to the next.
    testing::TempDir tree_;
    testing::TempDir other_tree_;
    // Two entries with different names: stored under the same file name in two places, they show
    // which file was read.
    const std::string color_ = terminfo_fixture_bytes("tarn-color");
    const std::string mono_ = terminfo_fixture_bytes("tarn-mono");
};

TEST_F(TerminfoTreeTest, FindsTheEntryUnderItsFirstLetter) {
    put(tree_.path(), "t/tarn-color", color_);
    EXPECT_EQ(first_name(find({{"TERM", "tarn-color"}, {"TERMINFO", tree_.path()}})),
              "tarn-color");
}

TEST_F(TerminfoTreeTest, FindsAnEntryStoredOnlyUnderTheHexDirectory) {
    put(tree_.path(), "74/tarn-color", color_);  // 't' is 0x74
    EXPECT_EQ(first_name(find({{"TERM", "tarn-color"}, {"TERMINFO", tree_.path()}})),
              "tarn-color");
}

// If the hex directory were tried first, the result would be tarn-mono.
TEST_F(TerminfoTreeTest, FirstLetterWinsOverHex) {
    put(tree_.path(), "t/tarn-color", color_);
    put(tree_.path(), "74/tarn-color", mono_);
    EXPECT_EQ(first_name(find({{"TERM", "tarn-color"}, {"TERMINFO", tree_.path()}})),
              "tarn-color");
}

// The hex directory is named after the code point, e9, and not after the first UTF-8 byte, c3. The
// names inside the entry need not match TERM, so the result is still tarn-color.
TEST_F(TerminfoTreeTest, HexDirectoryOfAMultibyteFirstCharacter) {
    put(tree_.path(), "e9/\xc3\xa9t", color_);  // U+00E9 has the code e9
    EXPECT_EQ(first_name(find({{"TERM", "\xc3\xa9t"}, {"TERMINFO", tree_.path()}})),
              "tarn-color");
    // Here the directory is the whole first character, both of its bytes. The second tree has no
    // e9 directory, so the hex form cannot answer.
    put(other_tree_.path(), "\xc3\xa9/\xc3\xa9t", mono_);
    EXPECT_EQ(first_name(find({{"TERM", "\xc3\xa9t"}, {"TERMINFO", other_tree_.path()}})),
              "tarn-mono");
}

TEST_F(TerminfoTreeTest, LaterDirectoryWhenEarlierOnesLackTheEntry) {
    put(other_tree_.path(), "t/tarn-color", color_);
    // This path is never created. The search has to pass an existing tree without the entry and
    // then a directory that does not exist.
    const std::string missing = tree_.file("missing");
    EXPECT_EQ(first_name(find({{"TERM", "tarn-color"},
                               {"TERMINFO", tree_.path()},
                               {"TERMINFO_DIRS", missing + ":" + other_tree_.path()}})),
              "tarn-color");
}

TEST_F(TerminfoTreeTest, TerminfoIsSearchedBeforeTerminfoDirs) {
    put(tree_.path(), "t/tarn-color", mono_);
    put(other_tree_.path(), "t/tarn-color", color_);
    EXPECT_EQ(first_name(find({{"TERM", "tarn-color"},
                               {"TERMINFO", tree_.path()},
                               {"TERMINFO_DIRS", other_tree_.path()}})),
              "tarn-mono");
}

TEST_F(TerminfoTreeTest, HomeTerminfoIsSearched) {
    put(tree_.path(), ".terminfo/t/tarn-color", color_);
    EXPECT_EQ(first_name(find({{"TERM", "tarn-color"}, {"HOME", tree_.path()}})), "tarn-color");
}

// The first file that exists is the entry, readable or not: later directories are not tried.
TEST_F(TerminfoTreeTest, UnusableFirstFileEndsTheSearch) {
    std::string wrong_magic = color_;
    // Turns the magic from 0432 into 0433, which the parser rejects; the rest of the entry is
    // intact.
    wrong_magic[0] = '\x1b';
    put(tree_.path(), "t/tarn-color", wrong_magic);
    put(other_tree_.path(), "t/tarn-color", color_);
    const Variables variables = {{"TERM", "tarn-color"},
                                 {"TERMINFO", tree_.path()},
                                 {"TERMINFO_DIRS", other_tree_.path()}};
    EXPECT_FALSE(find(variables).has_value());
}

TEST_F(TerminfoTreeTest, DirectoryInPlaceOfTheEntryIsNoEntry) {
    // Puts a directory at the exact path of the entry. The good entry in the second tree shows
    // that the search stops here and does not move on.
    std::filesystem::create_directories(std::filesystem::path(tree_.path()) / "t/tarn-color");
    put(other_tree_.path(), "t/tarn-color", color_);
    EXPECT_FALSE(find({{"TERM", "tarn-color"},
                       {"TERMINFO", tree_.path()},
                       {"TERMINFO_DIRS", other_tree_.path()}})
                     .has_value());
}

TEST_F(TerminfoTreeTest, FifoInPlaceOfTheEntryIsNoEntryAndDoesNotBlock) {
    std::filesystem::create_directories(std::filesystem::path(tree_.path()) / "t");
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a lookup
    // that did this would hang the test. mkfifo does not create parent directories, hence the line
    // before.
    ASSERT_EQ(::mkfifo(tree_.file("t/tarn-color").c_str(), 0600), 0);
    EXPECT_FALSE(find({{"TERM", "tarn-color"}, {"TERMINFO", tree_.path()}}).has_value());
}

TEST_F(TerminfoTreeTest, EntryTooLargeIsNoEntry) {
    // The front of the file is a valid entry, and a few trailing bytes do not make the parser
    // fail; the file is turned down for its size.
    put(tree_.path(), "t/tarn-color", color_ + std::string(70000, '\0'));
    EXPECT_FALSE(find({{"TERM", "tarn-color"}, {"TERMINFO", tree_.path()}}).has_value());
}

// TERM, the lookup and the MSYSCON fallback together.
struct FallbackCase {
    const char* name;
    Variables variables;  // TERMINFO_DIRS points at an empty tree in every case
    const char* found;    // the first name of the description, or "(none)"
};
void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }

// TerminfoTreeTest is already a test class, so just the parameter interface is added. Deriving
// from TestWithParam would bring in a second Test base.
class FallbackTest : public TerminfoTreeTest,
                     public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackTest, GivesTheExpectedDescription) {
    Variables variables = GetParam().variables;
    // Setting this keeps the home and system directories out of the search, so entries installed
    // on the machine cannot change a result. The tree holds tarn-color and nothing else.
    variables["TERMINFO_DIRS"] = tree_.path();
    put(tree_.path(), "t/tarn-color", color_);
    EXPECT_EQ(first_name(find(variables)), GetParam().found);
}

// The fallback needs three things: TERM is set and valid UTF-8, even if empty; the lookup finds
// nothing; and MSYSCON is exactly "mintty.exe". "mintty" alone is not enough, and an entry that is
// found wins over the fallback.
INSTANTIATE_TEST_SUITE_P(
    Fallback, FallbackTest,
    ::testing::Values(
        FallbackCase{"TermUnset", {}, "(none)"},
        FallbackCase{"TermUnsetWithMintty", {{"MSYSCON", "mintty.exe"}}, "(none)"},
        FallbackCase{"TermNotUtf8WithMintty",
                     {{"TERM", "tarn-color\xff"}, {"MSYSCON", "mintty.exe"}},
                     "(none)"},
        FallbackCase{"UnknownTerm", {{"TERM", "no-such-terminal"}}, "(none)"},
        FallbackCase{"UnknownTermWithMintty",
                     {{"TERM", "no-such-terminal"}, {"MSYSCON", "mintty.exe"}},
                     "cygwin"},
        FallbackCase{"EmptyTermWithMintty", {{"TERM", ""}, {"MSYSCON", "mintty.exe"}}, "cygwin"},
        FallbackCase{"OtherMsyscon", {{"TERM", "no-such"}, {"MSYSCON", "mintty"}}, "(none)"},
        FallbackCase{"KnownTermIgnoresMintty",
                     {{"TERM", "tarn-color"}, {"MSYSCON", "mintty.exe"}},
                     "tarn-color"}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the whole description, so a boolean or any further capability would fail too. Its name,
// cygwin, is what the fallback cases look for.
TEST(BuiltinDescriptionTest, IsTheMinttyFallback) {
    TerminalDescription expected;
    expected.names = {"cygwin"};
    expected.numbers = {{"colors", 8}};
    expected.strings = {{"sgr0", "\x1b[0m"},
                        {"bold", "\x1b[1m"},
                        {"setaf", "\x1b[3%p1%dm"},
                        {"setab", "\x1b[4%p1%dm"}};
    EXPECT_EQ(builtin_terminal_description(), expected);
}

TEST(ProcessEnvironmentTest, ReadsTheRealEnvironment) {
    // Created before the variable is set, so the test also shows that the lookup reads the
    // environment at each call and keeps no copy. The inner block ends the life of TempEnv, after
    // which the variable must be gone.
    const EnvironmentLookup environment = process_environment();
    {
        const testing::TempEnv set("TARN_TERMINAL_TEST_VARIABLE", "value\xff");
        EXPECT_EQ(environment("TARN_TERMINAL_TEST_VARIABLE"), "value\xff");
    }
    EXPECT_EQ(environment("TARN_TERMINAL_TEST_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace tarn
