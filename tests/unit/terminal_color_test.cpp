// Colour through a terminal description: how many colours count as usable, the bytes that
// apply_color and reset_attributes write for the fixture entries, and their errors.
#include <gtest/gtest.h>

#include "terminal/terminal.hpp"
#include "support/approved.hpp"
#include "support/terminfo_fixture.hpp"

namespace tarn {
namespace {

using testing::escaped;
using testing::terminfo_fixture;

// A count of 0 stands for an entry that cannot be used for colour.
struct CountCase {
    const char* entry;
    unsigned colors;
};
void PrintTo(const CountCase& c, std::ostream* out) { *out << c.entry; }

class ColorCountTest : public ::testing::TestWithParam<CountCase> {};

// The count needs both setaf and setab, the capabilities that set foreground and background; an
// entry without setab gives 0. The sink is only there to construct the terminal, since asking for
// the count is a const call.
TEST_P(ColorCountTest, NeedsSetafAndSetab) {
    std::string out;
    StringSink sink(out);
    const ColorTerminal terminal(sink, terminfo_fixture(GetParam().entry));
    EXPECT_EQ(terminal.color_count(), GetParam().colors);
}

// The direct-colour count 0x1000000 is 2 to the power of 24, one for each 24-bit RGB value.
INSTANTIATE_TEST_SUITE_P(Fixtures, ColorCountTest,
                         ::testing::Values(CountCase{"tarn-color", 8},
                                           CountCase{"tarn-16color", 16},
                                           CountCase{"tarn-direct", 0x1000000},
                                           CountCase{"tarn-nosetab", 0},
                                           CountCase{"tarn-mono", 0}),
                         [](const auto& info) {
                             std::string name = info.param.entry;
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter name, so "tarn-16color" becomes "tarn16color". Entries
                             // that differ only in hyphens would collide.
                             std::erase(name, '-');
                             return name;
                         });

struct ColorCase {
    const char* name;
    const char* entry;
    unsigned color;
    std::string written;
    // False is a success that wrote nothing, as opposed to an error, so it goes together with an
    // empty expected text.
    bool wrote;
};
void PrintTo(const ColorCase& c, std::ostream* out) { *out << c.name; }

class ApplyColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ApplyColorTest, WritesTheForegroundSequence) {
    std::string out;
    StringSink sink(out);
    ColorTerminal terminal(sink, terminfo_fixture(GetParam().entry));
    const auto result = terminal.apply_color(GetParam().color);
    // The value may be read only after this assertion has ruled out an error; on failure the
    // description says why.
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value(), GetParam().wrote);
    EXPECT_EQ(escaped(out), escaped(GetParam().written));
}

// With 8 colours, 8 to 15 are lowered by 8: 9 becomes 1 and writes 31, 15 becomes 7 and writes 37,
// while 16 is out of range and writes nothing. With 16 colours, 9 is kept and writes 91. With
// direct colour, 2 is still a palette colour, but 9 is taken as the RGB value 0:0:9.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ApplyColorTest,
    ::testing::Values(
        ColorCase{"Green", "tarn-color", 2, "\x1b[32m", true},
        ColorCase{"Cyan", "tarn-color", 6, "\x1b[36m", true},
        ColorCase{"BrightLoweredWithoutBrightColors", "tarn-color", 9, "\x1b[31m", true},
        ColorCase{"BrightWhiteLowered", "tarn-color", 15, "\x1b[37m", true},
        ColorCase{"BeyondBrightIsNothing", "tarn-color", 16, "", false},
        ColorCase{"BrightSentAsItIs", "tarn-16color", 9, "\x1b[91m", true},
        ColorCase{"FirstBright", "tarn-16color", 8, "\x1b[90m", true},
        ColorCase{"DirectNormal", "tarn-direct", 2, "\x1b[32m", true},
        ColorCase{"DirectNineIsARgbValue", "tarn-direct", 9, "\x1b[38:2::0:0:9m", true},
        ColorCase{"WithoutSetabNothing", "tarn-nosetab", 2, "", false},
        ColorCase{"WithoutColorsNothing", "tarn-mono", 2, "", false},
        ColorCase{"LoweredStillNothing", "tarn-mono", 10, "", false},
        ColorCase{"PaddingRemoved", "tarn-padded", 2, "\x1b[32m", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ResetCase {
    const char* name;
    // May be null, which the test turns into an empty description.
    const char* entry;
    std::string written;
    bool wrote;
};
void PrintTo(const ResetCase& c, std::ostream* out) { *out << c.name; }

class ResetTest : public ::testing::TestWithParam<ResetCase> {};

// The capabilities are tried in the order sgr0, sgr, op, and the first one present is written.
// Colour support plays no part: the entries whose colour count is 0 still reset.
TEST_P(ResetTest, WritesTheFirstOfSgr0SgrOp) {
    std::string out;
    StringSink sink(out);
    // No entry: a description without any capability.
    ColorTerminal terminal(sink, GetParam().entry ? terminfo_fixture(GetParam().entry)
                                                  : TerminalDescription{});
    const auto result = terminal.reset_attributes();
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value(), GetParam().wrote);
    EXPECT_EQ(escaped(out), escaped(GetParam().written));
}

// The op row expects 39;49, which restores only the default foreground and background, whereas the
// other sequences clear all attributes.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ResetTest,
    ::testing::Values(ResetCase{"Sgr0BeforeSgrAndOp", "tarn-color", "\x1b[0m", true},
                      ResetCase{"SgrWithEveryParameterZero", "tarn-sgr", "\x1b[0m", true},
                      ResetCase{"OpLast", "tarn-op", "\x1b[39;49m", true},
                      ResetCase{"WithoutColorsStillReset", "tarn-mono", "\x1b[m", true},
                      ResetCase{"WithoutSetabStillReset", "tarn-nosetab", "\x1b[0m", true},
                      ResetCase{"PaddingRemoved", "tarn-padded", "\x1b[m", true},
                      ResetCase{"NoneOfTheThree", nullptr, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs colour, text and reset through one sink, so the order of the bytes is checked as well as
// their content.
TEST(ColorTerminalTest, BuiltinDescriptionColoursLikeTheFallbackTerminal) {
    std::string out;
    StringSink sink(out);
    ColorTerminal terminal(sink, builtin_terminal_description());
    EXPECT_EQ(terminal.color_count(), 8u);
    ASSERT_TRUE(terminal.apply_color(2).ok());
    ASSERT_TRUE(terminal.write("ok").ok());
    ASSERT_TRUE(terminal.reset_attributes().ok());
    EXPECT_EQ(escaped(out), escaped("\x1b[32mok\x1b[0m"));
}

TEST(ColorTerminalTest, ExpansionErrorsAreInvalidData) {
    std::string out;
    StringSink sink(out);
    ColorTerminal terminal(sink, terminfo_fixture("tarn-broken"));
    const auto color = terminal.apply_color(2);
    // Stops here on an unexpected success, since the error may be read only when there is one.
    ASSERT_FALSE(color.ok());
    EXPECT_EQ(color.error().os_error, EINVAL);
    EXPECT_EQ(color.error().description(),
              "cannot expand terminal capability \"\\x1b[3%p1%zm\": unknown directive \"%z\"");
    const auto reset = terminal.reset_attributes();
    ASSERT_FALSE(reset.ok());
    // In this capability %p1 pushes one value and the first %d pops it, so the second %d finds the
    // stack empty.
    EXPECT_EQ(reset.error().description(),
              "cannot expand terminal capability \"\\x1b[%p1%d%dm\": pop from an empty stack at "
              "\"%d\"");
    // Checked after both failures: the literal prefix before the bad directive must not have
    // reached the sink either, so expansion has to finish before anything is written.
    EXPECT_EQ(out, "") << "nothing is written when the expansion fails";
}

TEST(ColorTerminalTest, WriteErrorsArePassedOn) {
    std::string out;
    // A limit of 0 leaves no room for a single byte, so colour, reset and text each fail with
    // ENOSPC.
    StringSink full(out, 0);
    ColorTerminal terminal(full, terminfo_fixture("tarn-color"));
    const auto color = terminal.apply_color(2);
    ASSERT_FALSE(color.ok());
    EXPECT_EQ(color.error().os_error, ENOSPC);
    const auto reset = terminal.reset_attributes();
    ASSERT_FALSE(reset.ok());
    EXPECT_EQ(reset.error().os_error, ENOSPC);
    const auto text = terminal.write("ok");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().os_error, ENOSPC);
}

TEST(ColorTerminalTest, TextGoesOutUnchanged) {
    std::string out;
    StringSink sink(out);
    ColorTerminal terminal(sink, terminfo_fixture("tarn-color"));
    // The text holds what would be an escaped percent sign and a padding mark in a capability
    // string; plain text must not be expanded or stripped that way.
    ASSERT_TRUE(terminal.write("100%% $<2> \x1b").ok());
    EXPECT_EQ(out, "100%% $<2> \x1b");
}

// The environment is passed in, so the result does not depend on the terminal the tests run in.
// TERM names the entry and TERMINFO the directory to find it in.
TEST(OpenTerminalTest, FollowsTheEnvironment) {
    std::string out;
    StringSink sink(out);
    const auto found = open_terminal(
        sink, testing::fake_environment({{"TERM", "tarn-color"},
                                         {"TERMINFO", testing::terminfo_fixture_directory()}}));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->color_count(), 8u);
    EXPECT_EQ(found->description().names.front(), "tarn-color");
    // Without TERM there is no entry to look for, and the result is empty rather than a built-in
    // description.
    EXPECT_FALSE(open_terminal(sink, testing::fake_environment({})).has_value());
}

}  // namespace
}  // namespace tarn
