// The line-per-test writer, byte for byte, over a string sink and a synthetic colour terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "report/writers.hpp"
#include "support/console_capture.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testing::CapturedConsole;
using testing::cyan;
using testing::green;
using testing::named;
using testing::record;
using testing::red;
using testing::yellow;

// The writers of a test share one console whose text keeps growing, so a test that checks several
// outputs clears it in between. The writers are locals of the test body and are gone before the
// console is destroyed.
class PrettyWriterTest : public ::testing::Test {
protected:
    // Overrides the caller's colored value in its own copy of the settings, so the caller can pass
    // the same settings to an uncoloured writer afterwards.
    PrettyWriter colored_writer(WriterSettings settings = {}) {
        settings.colored = true;
        return PrettyWriter(console_.terminal(), settings);
    }
    // Leaves colored as the caller gave it, which lets a test ask for colour on an output that
    // must not show it.
    PrettyWriter plain_writer(WriterSettings settings = {}) {
        return PrettyWriter(console_.plain(), settings);
    }
    // Reports one result against an empty tally; the writer must not need the tally's counts.
    void report(PrettyWriter& writer, const TestDescriptor& desc, const TestOutcome& outcome,
                std::optional<Duration> time = {}) {
        // The captured text is passed with each result but must not show up on the result line;
        // the tests compare the full console text, so a leak would fail them. A failed assertion
        // here leaves only this helper, and the calling test goes on to its own check.
        ASSERT_TRUE(writer.result(desc, outcome, time, "ignored capture", tally_).ok());
    }
    const std::string& text() const { return console_.text(); }

    CapturedConsole console_;
    // Stays empty: report only passes it along. Tests that check a summary fill a local tally
    // instead.
    RunTally tally_;
};

// With std::nullopt the test is ignored without a reason, and the writer is expected to show the
// bare word.
TestDescriptor ignored_test(std::optional<std::string> message) {
    TestDescriptor desc = named("tests::skipped");
    desc.ignore = true;
    desc.ignore_message = std::move(message);
    return desc;
}

// The plain text serves two checks: a terminal with colour switched off, and a plain output with
// colour asked for. Both must give the same bytes.
struct WordCase {
    const char* reason;
    TestDescriptor desc;
    TestOutcome outcome;
    std::string colored;
    std::string plain;
};

TEST_F(PrettyWriterTest, EveryOutcomeHasItsWordAndColour) {
    // The expected texts hold no test name, because these writers are not parallel and would write
    // the name in test_start, which is not called here. The benchmark row also shows digit
    // grouping: 1234567 becomes 1,234,567.
    const std::vector<WordCase> cases = {
        {"a pass is green", named("t"), TestOutcome::ok(), green("ok") + "\n", "ok\n"},
        {"a failure is red", named("t"), TestOutcome::failed(), red("FAILED") + "\n",
         "FAILED\n"},
        {"the message of a failure waits for the failures section", named("t"),
         TestOutcome::failed_with_message("test did not panic as expected"),
         red("FAILED") + "\n", "FAILED\n"},
        {"an ignored test without a reason", ignored_test(std::nullopt), TestOutcome::ignored(),
         yellow("ignored") + "\n", "ignored\n"},
        {"the reason is coloured with the word", ignored_test("needs the weights"),
         TestOutcome::ignored(), yellow("ignored, needs the weights") + "\n",
         "ignored, needs the weights\n"},
        {"a time failure says why", named("t"), TestOutcome::time_failed(),
         red("FAILED (time limit exceeded)") + "\n", "FAILED (time limit exceeded)\n"},
        {"only the word of a benchmark is coloured", named("t"),
         TestOutcome::measured({1234567, 890}),
         cyan("bench") + ": 1,234,567 ns/iter (+/- 890)\n",
         "bench: 1,234,567 ns/iter (+/- 890)\n"},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.reason);
        // Without this the text of the previous row would stand in front of the new one and the
        // full comparison would fail.
        console_.clear();
        PrettyWriter colored = colored_writer();
        report(colored, c.desc, c.outcome);
        EXPECT_EQ(text(), c.colored);

        console_.clear();
        // Colour needs both a terminal and the setting; this writer has the terminal but not the
        // setting.
        PrettyWriter uncolored(console_.terminal(), WriterSettings{});
        report(uncolored, c.desc, c.outcome);
        EXPECT_EQ(text(), c.plain) << "colored false on a terminal";

        console_.clear();
        WriterSettings asks_for_color;
        asks_for_color.colored = true;
        // The reverse of the writer above: the setting asks for colour, but the output is plain.
        PrettyWriter no_terminal = plain_writer(asks_for_color);
        report(no_terminal, c.desc, c.outcome);
        EXPECT_EQ(text(), c.plain) << "plain output never colours";
    }
}

struct NameCase {
    const char* reason;
    TestDescriptor desc;
    std::string expected;
};

// Takes the descriptor by value, applies the change and hands it back, so a table row can build a
// modified descriptor in one expression. The auto parameter makes this a template that accepts a
// different lambda in each row.
TestDescriptor with(TestDescriptor desc, auto change) {
    change(desc);
    return desc;
}

TEST_F(PrettyWriterTest, NameTextShowsModeAndPadding) {
    const auto padded = [](TestDescriptor& d) { d.name_padding = NamePadding::pad_on_right; };
    // The mode rows rank the marks: ignored hides the mode, then should panic, compile fail and
    // no-run, in that order. The padding rows use a width of 9: "b::x" has 4 characters and gets 5
    // spaces, "b::xxxxxx" has exactly 9 and gets none.
    const std::vector<NameCase> cases = {
        {"a plain test", named("tests::a"), "test tests::a ... "},
        {"expected failure", with(named("tests::a"), [](TestDescriptor& d) {
             d.failure_expectation = FailureExpectation::yes();
         }), "test tests::a - should panic ... "},
        {"expected failure with a message", with(named("tests::a"), [](TestDescriptor& d) {
             d.failure_expectation = FailureExpectation::yes_with_message("boom");
         }), "test tests::a - should panic ... "},
        {"an ignored test shows no mode", with(named("tests::a"), [](TestDescriptor& d) {
             d.ignore = true;
             d.failure_expectation = FailureExpectation::yes();
         }), "test tests::a ... "},
        {"should panic wins over compile fail", with(named("tests::a"), [](TestDescriptor& d) {
             d.failure_expectation = FailureExpectation::yes();
             d.compile_fail = true;
         }), "test tests::a - should panic ... "},
        {"compile fail wins over no-run", with(named("tests::a"), [](TestDescriptor& d) {
             d.compile_fail = true;
             d.no_run = true;
         }), "test tests::a - compile fail ... "},
        {"no-run", with(named("tests::a"), [](TestDescriptor& d) { d.no_run = true; }),
         "test tests::a - compile ... "},
        {"a benchmark is filled to the width", with(named("b::x"), padded),
         "test b::x      ... "},
        {"a name as long as the width stays", with(named("b::xxxxxx"), padded),
         "test b::xxxxxx ... "},
        {"a longer name is not cut", with(named("b::xxxxxxxxx"), padded),
         "test b::xxxxxxxxx ... "},
        {"unmarked names are never filled", named("b::x"), "test b::x ... "},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.reason);
        console_.clear();
        WriterSettings settings;
        // The padding rows are written for this number; changing it means recounting their spaces.
        settings.name_width = 9;
        PrettyWriter writer = plain_writer(settings);
        // Only the start is reported, so the text ends with the dots and the space after which the
        // outcome word would follow.
        ASSERT_TRUE(writer.test_start(c.desc).ok());
        EXPECT_EQ(text(), c.expected);
    }
}

TEST_F(PrettyWriterTest, OneThreadWritesTheNameAtStartAndSeveralAtResult) {
    // Without parallel the name goes out at the start and the result adds just the word, so the
    // name must appear once in the final text.
    PrettyWriter sequential = colored_writer();
    ASSERT_TRUE(sequential.test_start(named("tests::a")).ok());
    EXPECT_EQ(text(), "test tests::a ... ");
    report(sequential, named("tests::a"), TestOutcome::ok());
    EXPECT_EQ(text(), "test tests::a ... " + green("ok") + "\n");

    console_.clear();
    WriterSettings settings;
    // With several threads a start writes nothing and the name waits for its result. That keeps
    // each line whole when a later test finishes first, as tests::b does here, and tests::a leaves
    // no trace yet.
    settings.parallel = true;
    PrettyWriter parallel = colored_writer(settings);
    ASSERT_TRUE(parallel.test_start(named("tests::a")).ok());
    ASSERT_TRUE(parallel.test_start(named("tests::b")).ok());
    EXPECT_EQ(text(), "");
    report(parallel, named("tests::b"), TestOutcome::failed());
    EXPECT_EQ(text(), "test tests::b ... " + red("FAILED") + "\n");
}

// The shown text includes its leading space, because that space lies inside the coloured part.
struct TimeCase {
    const char* reason;
    TestKind kind;
    Duration time;
    std::string shown;
    std::optional<Color> color;  // none: plain even when colouring
};

TEST_F(PrettyWriterTest, ExecutionTimeIsColouredFromItsLimits) {
    // The colour follows the exact time and the text follows the time rounded to milliseconds.
    // 49999999ns and 50ms both read 0.050s, but only the second reaches the warn limit and turns
    // yellow. A limit counts as reached when the time equals it.
    const std::vector<TimeCase> cases = {
        {"below warn is plain", TestKind::unit, 49999999ns, " <0.050s>", std::nullopt},
        {"exactly warn is yellow", TestKind::unit, 50ms, " <0.050s>", Color::yellow},
        {"just below critical is yellow", TestKind::unit, 99999999ns, " <0.100s>",
         Color::yellow},
        {"exactly critical is red", TestKind::unit, 100ms, " <0.100s>", Color::red},
        {"a millisecond and a half rounds up", TestKind::unit, 1500us, " <0.002s>",
         std::nullopt},
        {"integration limits apply to integration tests", TestKind::integration, 500ms,
         " <0.500s>", Color::yellow},
        {"doc limits apply to doc tests", TestKind::doc, 2s, " <2.000s>", Color::red},
        {"the unknown kind warns from a minute", TestKind::unknown, 60s, " <60.000s>",
         Color::yellow},
        {"the unknown kind is critical from two minutes", TestKind::unknown, 120s,
         " <120.000s>", Color::red},
        {"the unknown kind ignores the settings", TestKind::unknown, 59s, " <59.000s>",
         std::nullopt},
    };
    TimeOptions options;
    // Only the doc limits are set. The unit and integration rows run against the defaults of
    // TimeOptions, which for unit tests means 50 ms to warn and 100 ms as critical, so changing
    // those defaults changes these rows.
    options.doc_limits = {1s, 2s};
    WriterSettings settings;
    settings.time_options = options;
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.reason);
        console_.clear();
        TestDescriptor desc = named("t");
        desc.kind = c.kind;
        PrettyWriter colored = colored_writer(settings);
        report(colored, desc, TestOutcome::ok(), c.time);
        // A row without a colour expects the bare text even from a colouring writer, so no empty
        // colour codes may surround it.
        const std::string time = c.color ? testing::painted(c.shown, *c.color) : c.shown;
        EXPECT_EQ(text(), green("ok") + time + "\n");

        console_.clear();
        // These settings still have colored off, since colored_writer changed only its copy.
        PrettyWriter uncolored(console_.terminal(), settings);
        report(uncolored, desc, TestOutcome::ok(), c.time);
        EXPECT_EQ(text(), "ok" + c.shown + "\n") << "uncoloured times are plain";
    }
}

TEST_F(PrettyWriterTest, TimeNeedsBothTheOptionAndAMeasurement) {
    // First a measured time without time options, then time options without a measured time:
    // neither may print a time.
    PrettyWriter without_options = colored_writer();
    report(without_options, named("t"), TestOutcome::ok(), 200ms);
    EXPECT_EQ(text(), green("ok") + "\n");

    console_.clear();
    WriterSettings settings;
    // Default options are enough to switch time display on; what the result below lacks is the
    // time itself.
    settings.time_options = TimeOptions{};
    PrettyWriter without_time = colored_writer(settings);
    report(without_time, named("t"), TestOutcome::ignored());
    EXPECT_EQ(text(), yellow("ignored") + "\n");
}

TEST_F(PrettyWriterTest, RunHeaderAndTimeoutLine) {
    PrettyWriter writer = plain_writer();
    // The calls append to one text, which is checked at the end. Only the count 1 takes the
    // singular, so 0 reads "0 tests". The seed is 2^64 - 1 and would print as a negative number if
    // it were treated as signed.
    ASSERT_TRUE(writer.run_start(1, std::nullopt).ok());
    ASSERT_TRUE(writer.run_start(0, std::nullopt).ok());
    ASSERT_TRUE(writer.run_start(2, 18446744073709551615ULL).ok());
    ASSERT_TRUE(writer.timeout(named("tests::slow")).ok());
    EXPECT_EQ(text(),
              "\nrunning 1 test\n"
              "\nrunning 0 tests\n"
              "\nrunning 2 tests (shuffle seed: 18446744073709551615)\n"
              "test tests::slow has been running for over 60 seconds\n");
}

TEST_F(PrettyWriterTest, DefaultRunOfOnePassingTest) {
    const TestDescriptor desc = named("tests::patch_grid_uses_valid_convolution_extent");
    WriterSettings settings;
    // The width equals the name's length and the name is not marked for padding, so no fill is
    // expected on either account.
    settings.name_width = desc.name.size();
    PrettyWriter writer = colored_writer(settings);
    RunTally tally;
    tally.total = 1;
    ASSERT_TRUE(writer.run_start(1, std::nullopt).ok());
    ASSERT_TRUE(writer.test_start(desc).ok());
    // The result is written while the tally does not yet count this test. It has to be recorded
    // before run_finish, which prints the counts.
    ASSERT_TRUE(writer.result(desc, TestOutcome::ok(), std::nullopt, "", tally).ok());
    record(tally, desc, TestOutcome::ok(), "");
    // The summary rounds to hundredths of a second, so 4567 ms is shown as 4.57s.
    tally.execution_time = 4567ms;
    const IoResult<bool> finished = writer.run_finish(tally);
    ASSERT_TRUE(finished.ok());
    // The two layers differ: ok() says the output was written, value() says whether the run
    // passed.
    EXPECT_TRUE(finished.value());
    EXPECT_EQ(text(),
              "\nrunning 1 test\n"
              "test tests::patch_grid_uses_valid_convolution_extent ... " + green("ok") + "\n"
              "\ntest result: " + green("ok") +
              ". 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 4.57s\n\n");
}

TEST_F(PrettyWriterTest, ShowOutputListsSuccessesEvenWithoutOutput) {
    PrettyWriter writer = plain_writer();
    RunTally tally;
    // Shows the successes section, whose heading comes twice: once for the captured outputs, of
    // which there are none, and once for the list of names.
    tally.show_output = true;
    record(tally, named("tests::silent"), TestOutcome::ok(), "");
    tally.execution_time = 0ns;
    ASSERT_TRUE(writer.run_finish(tally).ok());
    EXPECT_EQ(text(),
              "\nsuccesses:\n"
              "\nsuccesses:\n"
              "    tests::silent\n"
              "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 0.00s\n\n");
}

TEST_F(PrettyWriterTest, FailuresSectionShowsOutputAsTextAndSortsNames) {
    PrettyWriter writer = colored_writer();
    RunTally tally;
    tally.show_output = false;  // successes stay hidden
    record(tally, named("tests::ok_one"), TestOutcome::ok(), "passing output\n");
    // The byte 0xFF cannot occur in UTF-8, so it is shown as the replacement character U+FFFD, the
    // bytes EF BF BD in the expected text.
    record(tally, named("tests::b_fails"), TestOutcome::failed(), "bad byte \xff here\n");
    // A failure with neither output nor message gets no stdout block, but its name is still
    // listed.
    record(tally, named("tests::a_quiet"), TestOutcome::failed(), "");
    // The message is printed as a note inside a stdout block, even though nothing was captured.
    record(tally, named("tests::C_upper"),
           TestOutcome::failed_with_message("test did not panic as expected"), "");
    tally.execution_time = 10ms;
    const IoResult<bool> finished = writer.run_finish(tally);
    ASSERT_TRUE(finished.ok());
    EXPECT_FALSE(finished.value());
    // The two parts are ordered differently. The output blocks keep the order of recording,
    // b_fails before C_upper, while the names are sorted by byte value, which puts the capital C
    // (0x43) before a (0x61).
    EXPECT_EQ(text(),
              "\nfailures:\n"
              "\n"
              "---- tests::b_fails stdout ----\n"
              "bad byte \xEF\xBF\xBD here\n"
              "\n"
              "---- tests::C_upper stdout ----\n"
              "note: test did not panic as expected\n"
              "\nfailures:\n"
              "    tests::C_upper\n"
              "    tests::a_quiet\n"
              "    tests::b_fails\n"
              "\ntest result: " + red("FAILED") +
              ". 1 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.01s\n\n");
}

TEST_F(PrettyWriterTest, TimeFailuresHaveTheirOwnNamedSection) {
    PrettyWriter writer = plain_writer();
    RunTally tally;
    // A time failure counts as failed in the summary, but it is listed under its own heading, and
    // no ordinary failures section appears for it.
    record(tally, named("tests::slow"), TestOutcome::time_failed(), "");
    tally.filtered_out = 2;
    tally.execution_time = 1s;
    ASSERT_TRUE(writer.run_finish(tally).ok());
    EXPECT_EQ(text(),
              "\nfailures (time limit exceeded):\n"
              "\nfailures (time limit exceeded):\n"
              "    tests::slow\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 2 filtered out; "
              "finished in 1.00s\n\n");
}

TEST_F(PrettyWriterTest, BothFailureSectionsInOrder) {
    PrettyWriter writer = plain_writer();
    RunTally tally;
    // Recorded first, yet its section must come after the ordinary failures. Its output has no
    // final newline and the writer adds one; output that already ends in a newline, like that of
    // b_fails above, gets none.
    record(tally, named("tests::slow"), TestOutcome::time_failed(), "slow output");
    record(tally, named("tests::broken"), TestOutcome::failed(), "");
    tally.execution_time = 0ns;
    ASSERT_TRUE(writer.run_finish(tally).ok());
    EXPECT_EQ(text(),
              "\nfailures:\n"
              "\nfailures:\n"
              "    tests::broken\n"
              "\nfailures (time limit exceeded):\n"
              "\n---- tests::slow stdout ----\nslow output\n"
              "\nfailures (time limit exceeded):\n"
              "    tests::slow\n"
              "\ntest result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 0.00s\n\n");
}

struct ListingCase {
    const char* reason;
    std::uint64_t tests;
    std::uint64_t benchmarks;
    std::string expected;
};

TEST_F(PrettyWriterTest, ListingCounts) {
    // The empty line before the counts depends on whether either count is above zero, and each
    // word takes its plural from its own number: 0 and 2 get an s, 1 does not.
    const std::vector<ListingCase> cases = {
        {"nothing listed: no empty line", 0, 0, "0 tests, 0 benchmarks\n"},
        {"one test", 1, 0, "\n1 test, 0 benchmarks\n"},
        {"two tests", 2, 0, "\n2 tests, 0 benchmarks\n"},
        {"one benchmark alone", 0, 1, "\n0 tests, 1 benchmark\n"},
        {"both plural", 3, 2, "\n3 tests, 2 benchmarks\n"},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.reason);
        console_.clear();
        PrettyWriter writer = plain_writer();
        ListingTally tally;
        tally.tests = c.tests;
        tally.benchmarks = c.benchmarks;
        tally.ignored = c.tests;  // ignored tests are counted but not shown
        // No listing call comes before this one, so both the counts and the empty line must come
        // from the tally and not from what the writer has shown.
        ASSERT_TRUE(writer.discovery_finish(tally).ok());
        EXPECT_EQ(text(), c.expected);
    }
}

TEST_F(PrettyWriterTest, ListingOfOneTest) {
    PrettyWriter writer = plain_writer();
    ListingTally tally;
    // The tally counts one test and no benchmark although a benchmark is listed below; the last
    // line must follow the tally and not the entries.
    tally.tests = 1;
    ASSERT_TRUE(writer.discovery_start().ok());
    ASSERT_TRUE(writer.test_discovered(named("tests::patch_grid"), "test").ok());
    TestDescriptor bench = named("benches::grid");
    // The padding mark must not add spaces in a listing: the colon follows the name directly.
    bench.name_padding = NamePadding::pad_on_right;
    ASSERT_TRUE(writer.test_discovered(bench, "benchmark").ok());
    ASSERT_TRUE(writer.discovery_finish(tally).ok());
    EXPECT_EQ(text(),
              "tests::patch_grid: test\nbenches::grid: benchmark\n\n1 test, 0 benchmarks\n");
}

TEST(PrettyWriterErrors, OutputErrorMidRunIsReturned) {
    // The sink takes the header and the first word of the name, then refuses everything.
    CapturedConsole console(20);
    // Parallel has to be off here, since a parallel writer puts out nothing at the start of a test
    // and the start below could not fail.
    PrettyWriter writer(console.terminal(), WriterSettings{true, 0, false, std::nullopt});
    RunTally tally;
    // The header "\nrunning 1 test\n" takes 16 of the 20 bytes, so it succeeds and leaves room for
    // exactly the 4 bytes of "test".
    ASSERT_TRUE(writer.run_start(1, std::nullopt).ok());
    const IoStatus started = writer.test_start(named("tests::a_long_name"));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().os_error, ENOSPC);
    // The call after a failed one meets the full sink again and must return the error itself, as
    // must the summary below.
    const IoStatus reported = writer.result(named("t"), TestOutcome::ok(), {}, "", tally);
    ASSERT_FALSE(reported.ok());
    EXPECT_EQ(reported.error().os_error, ENOSPC);
    tally.execution_time = 0ns;
    const IoResult<bool> finished = writer.run_finish(tally);
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().os_error, ENOSPC);
    // The text still ends where the sink filled up, so none of the failed calls got a later piece
    // through.
    EXPECT_EQ(console.text(), "\nrunning 1 test\ntest");
}

TEST(PrettyWriterErrors, ErrorInTheSummaryStopsIt) {
    // The sink holds exactly the 14 bytes of the summary's opening, so the word that follows is
    // the first write to be refused.
    CapturedConsole console(std::string("\ntest result: ").size());
    PrettyWriter writer(console.plain(), WriterSettings{});
    RunTally tally;
    tally.execution_time = 0ns;
    const IoResult<bool> finished = writer.run_finish(tally);
    // With an output error there is no verdict to read, even though the empty tally has no
    // failures.
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(console.text(), "\ntest result: ");
}

}  // namespace
}  // namespace tarn
