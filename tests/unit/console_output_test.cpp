// Console output: plain or through a colour terminal, coloured words as three pieces, and the
// colour decision.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "report/report.hpp"
#include "support/console_capture.hpp"
#include "support/temp_env.hpp"

namespace tarn {
namespace {

using testing::CapturedConsole;

// One row of the decision: mode, no_capture and terminal go in, `colored` is the expected answer,
// and `reason` names the row when it fails.
struct ColorDecisionCase {
    const char* reason;
    ColorMode mode;
    bool no_capture;
    bool terminal;
    bool colored;
};

TEST(DecideColored, FollowsModeCaptureAndTerminal) {
    // The modes always and never settle the answer whatever the other two inputs are. auto_detect
    // colours when the output is a terminal and capture is on; losing either one turns colour off.
    const std::vector<ColorDecisionCase> cases = {
        {"always colours a file", ColorMode::always, false, false, true},
        {"always colours without capture", ColorMode::always, true, false, true},
        {"always on a terminal", ColorMode::always, false, true, true},
        {"never on a terminal", ColorMode::never, false, true, false},
        {"never anywhere", ColorMode::never, true, false, false},
        {"auto on a terminal with capture", ColorMode::auto_detect, false, true, true},
        {"auto on a terminal without capture", ColorMode::auto_detect, true, true, false},
        {"auto to a file or pipe", ColorMode::auto_detect, false, false, false},
        {"auto to a pipe without capture", ColorMode::auto_detect, true, false, false},
    };
    for (const ColorDecisionCase& c : cases) {
        EXPECT_EQ(decide_colored(c.mode, c.no_capture, c.terminal), c.colored) << c.reason;
    }
}

TEST(ConsoleOutput, ColouredWordIsColourWordResetEachWrittenAtOnce) {
    CapturedConsole console;
    // Writes through `out` end up in `console`, which keeps the bytes and counts the separate
    // writes.
    ConsoleOutput out = console.terminal();
    ASSERT_TRUE(out.has_terminal());
    ASSERT_TRUE(out.write_colored("ok", Color::green, true).ok());
    // Green is colour number 2, which the terminal description turns into 32; the last sequence is
    // the reset.
    EXPECT_EQ(console.text(), "\x1b[32mok\x1b[0m");
    // Colour sequence, word and reset are one write each. Joining them into a single write would
    // leave the text the same but fail here.
    EXPECT_EQ(console.write_count(), 3u);
}

TEST(ConsoleOutput, EveryColourNumberOfTheRoles) {
    CapturedConsole console;
    ConsoleOutput out = console.terminal();
    // The numbers follow the ANSI order, so red, green and yellow give 31, 32 and 33, and cyan
    // gives 36.
    for (const Color color : {Color::red, Color::green, Color::yellow, Color::cyan}) {
        ASSERT_TRUE(out.write_colored("w", color, true).ok());
    }
    EXPECT_EQ(console.text(), "\x1b[31mw\x1b[0m\x1b[32mw\x1b[0m\x1b[33mw\x1b[0m\x1b[36mw\x1b[0m");
}

TEST(ConsoleOutput, PlainWhenNotColouredOrWithoutTerminal) {
    CapturedConsole console;
    ConsoleOutput terminal = console.terminal();
    // The last argument turns colour off even though a terminal is present.
    ASSERT_TRUE(terminal.write_colored("FAILED", Color::red, false).ok());
    ConsoleOutput plain = console.plain();
    EXPECT_FALSE(plain.has_terminal());
    // The reverse case: colour is asked for, but without a terminal description the word goes out
    // bare.
    ASSERT_TRUE(plain.write_colored("ok", Color::green, true).ok());
    ASSERT_TRUE(plain.write(" text\n").ok());
    EXPECT_EQ(console.text(), "FAILEDok text\n");
    // Both outputs share one console, so this counts all three calls. A plain word takes a single
    // write, with no empty pieces around it.
    EXPECT_EQ(console.write_count(), 3u);
}

TEST(ConsoleOutput, TerminalWithoutUsableColoursStillResets) {
    // setaf without setab gives no usable colours, but the reset still follows the word.
    TerminalDescription description = testing::eight_color_terminal();
    // Both the foreground and the background capability are needed before colours count as usable;
    // removing one is enough to lose the colour sequence.
    description.strings.erase("setab");
    CapturedConsole console;
    ConsoleOutput out = console.terminal(description);
    ASSERT_TRUE(out.write_colored("ok", Color::green, true).ok());
    EXPECT_EQ(console.text(), "ok\x1b[0m");
}

TEST(ConsoleOutput, ExpansionErrorFailsTheWrite) {
    TerminalDescription description = testing::eight_color_terminal();
    // The final percent sign has no directive letter after it, so expansion fails with EINVAL
    // before the word is written.
    description.strings["setaf"] = "\x1b[3%p1%";  // a directive cut short
    CapturedConsole console;
    ConsoleOutput out = console.terminal(description);
    const IoStatus written = out.write_colored("ok", Color::green, true);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().os_error, EINVAL);
    EXPECT_FALSE(written.error().message.empty());
    EXPECT_EQ(console.text(), "") << "nothing after a failed colour sequence";
}

TEST(ConsoleOutput, ResetExpansionErrorFailsTheWrite) {
    TerminalDescription description = testing::eight_color_terminal();
    // Here the colour expands normally and the reset does not. The error of this last piece must
    // still reach the caller; what had been written by then is left unchecked.
    description.strings["sgr0"] = "%";
    CapturedConsole console;
    ConsoleOutput out = console.terminal(description);
    const IoStatus written = out.write_colored("ok", Color::green, true);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().os_error, EINVAL);
}

TEST(ConsoleOutput, SinkErrorsPassThrough) {
    CapturedConsole console(3);
    ConsoleOutput out = console.terminal();
    const IoStatus colored = out.write_colored("ok", Color::green, true);
    ASSERT_FALSE(colored.ok());
    EXPECT_EQ(colored.error().os_error, ENOSPC);
    // The sink keeps refusing after its first error, and a plain write hands on the same ENOSPC as
    // a coloured one.
    const IoStatus plain = out.write("more");
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().os_error, ENOSPC);
}

TEST(ConsoleOutput, StandardOutputWithoutTermIsPlain) {
    testing::TempEnv term("TERM", std::nullopt);
    // The mintty setting does not help when TERM is missing altogether; it matters for a type that
    // is set but unknown, as in the next test.
    testing::TempEnv msyscon("MSYSCON", "mintty.exe");
    EXPECT_FALSE(ConsoleOutput::for_standard_output(true).has_terminal());
}

TEST(ConsoleOutput, StandardOutputThroughTheTerminalTheEnvironmentNames) {
    // An unknown type with the mintty fallback gives the built-in description.
    testing::TempEnv term("TERM", "tarn-no-such-terminal");
    // Both search paths point at a directory that does not exist, which keeps the result
    // independent of terminal databases those variables might name on the machine.
    testing::TempEnv terminfo("TERMINFO", "/nonexistent");
    testing::TempEnv dirs("TERMINFO_DIRS", "/nonexistent");
    testing::TempEnv msyscon("MSYSCON", "mintty.exe");
    // The argument asks for coloured output. With true the description is looked up and the
    // fallback found; with false the same environment gives a plain output.
    EXPECT_TRUE(ConsoleOutput::for_standard_output(true).has_terminal());
    EXPECT_FALSE(ConsoleOutput::for_standard_output(false).has_terminal())
        << "uncoloured output never needs the description";
}

}  // namespace
}  // namespace tarn
