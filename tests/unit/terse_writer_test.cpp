// The character-per-test writer: progress counts, failure lines, sections and the summary.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "report/writers.hpp"
#include "support/approved.hpp"
#include "support/console_capture.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testing::CapturedConsole;
using testing::green;
using testing::named;
using testing::record;
using testing::red;
using testing::yellow;

// Checks the exact text that TerseWriter sends to a captured console, from the run header to the
// closing summary. The fixture owns a console, a plain writer and an empty tally, and its `run`
// helper makes the header, start and result calls in the order a run makes them. Tests that need
// colour, a name width or a size limit build their own console and writer. Progress counts come
// from the writer's own state, while the summary comes from the tally given to `run_finish`, so
// tests of a run's end fill a tally through `record`.
constexpr std::string_view summary_ok_prefix = "\ntest result: ok. ";

class TerseWriterTest : public ::testing::Test {
protected:
    // `console_` is declared before `writer_`, so it is already built when the writer takes its
    // output from it. Swapping the two members would break that.
    TerseWriterTest() : writer_(console_.plain(), WriterSettings{}) {}

    using Results = std::vector<std::pair<std::string, TestOutcome>>;

    // Announces `planned` tests, then reports each outcome against an empty tally.
    void run(std::uint64_t planned, const Results& results) {
        // A failed ASSERT leaves only this helper, so the calling test still goes on to compare
        // the text. The macro returns without a value, which is why `run` must be void.
        ASSERT_TRUE(writer_.run_start(planned, std::nullopt).ok());
        for (const auto& [name, outcome] : results) {
            ASSERT_TRUE(writer_.test_start(named(name)).ok());
            // The tally stays empty for the whole run, so a correct count such as 87/200 shows
            // that the writer counts the results itself.
            ASSERT_TRUE(writer_.result(named(name), outcome, 1s, "", tally_).ok());
        }
    }
    static Results passes(int count) {
        return Results(static_cast<std::size_t>(count), {"tests::pass", TestOutcome::ok()});
    }
    const std::string& text() const { return console_.text(); }

    CapturedConsole console_;
    TerseWriter writer_;
    RunTally tally_;
};

// A line is full after 87 result characters and then gets its count. 200 results split into 87 +
// 87 + 26, so the last 26 dots stay on an open line without a count.
TEST_F(TerseWriterTest, TwoHundredPassesMakeTwoCountedLines) {
    run(200, passes(200));
    EXPECT_EQ(text(), "\nrunning 200 tests\n" + std::string(87, '.') + " 87/200\n" +
                          std::string(87, '.') + " 174/200\n" + std::string(26, '.'));
}

// A failure needs a line of its own, so the open line of three dots is closed first. The 3/4
// covers the results before the failure, not the failure itself.
TEST_F(TerseWriterTest, ThreePassesThenAFailure) {
    auto results = passes(3);
    results.emplace_back("tests::d_fails", TestOutcome::failed());
    run(4, results);
    EXPECT_EQ(text(), "\nrunning 4 tests\n... 3/4\ntests::d_fails --- FAILED\n");
}

// Nothing stands on the current line yet, so there is nothing to close and the failure line
// follows the header directly. Its message is not part of the progress text.
TEST_F(TerseWriterTest, AFailureFirstHasNoCountBeforeIt) {
    run(2, {{"tests::a_fails", TestOutcome::failed_with_message("why")},
            {"tests::b_passes", TestOutcome::ok()}});
    EXPECT_EQ(text(), "\nrunning 2 tests\ntests::a_fails --- FAILED\n.");
}

TEST_F(TerseWriterTest, FailuresCountTowardsTheProgress) {
    // The failure line counts as a result, so the next full line ends at 88, not at 87.
    auto results = passes(2);
    results.emplace_back("tests::slow", TestOutcome::time_failed());
    for (int i = 0; i < 87; ++i) results.emplace_back("tests::pass", TestOutcome::ok());
    // Two dots and the failure make 3 results, and the 87 dots after them fill a whole line: 3 +
    // 87 = 90. The failure adds to the count but takes no place on the new line.
    run(90, results);
    EXPECT_EQ(text(), "\nrunning 90 tests\n.. 2/90\ntests::slow --- FAILED\n" +
                          std::string(87, '.') + " 90/90\n");
}

// The 87th dot fills the line, which ends at once with 87/88. A further count before the failure
// line would only repeat that number.
TEST_F(TerseWriterTest, AFailureRightAfterACountAddsNoSecondCount) {
    auto results = passes(87);
    results.emplace_back("tests::late", TestOutcome::failed());
    run(88, results);
    EXPECT_EQ(text(), "\nrunning 88 tests\n" + std::string(87, '.') +
                          " 87/88\ntests::late --- FAILED\n");
}

TEST_F(TerseWriterTest, TimeoutLineLeavesTheCountersAlone) {
    ASSERT_TRUE(writer_.run_start(88, std::nullopt).ok());
    for (int i = 0; i < 86; ++i) {
        ASSERT_TRUE(writer_.result(named("t"), TestOutcome::ok(), {}, "", tally_).ok());
    }
    // The message follows the dots without a line break and then ends the line itself. The writer
    // still holds 86 characters, so the `i` after it is the 87th and brings the count, although it
    // stands alone on its line.
    ASSERT_TRUE(writer_.timeout(named("tests::slow")).ok());
    ASSERT_TRUE(writer_.result(named("t"), TestOutcome::ignored(), {}, "", tally_).ok());
    EXPECT_EQ(text(), "\nrunning 88 tests\n" + std::string(86, '.') +
                          "test tests::slow has been running for over 60 seconds\ni 87/88\n");
}

TEST(TerseWriterColours, ResultCharactersAreColouredAlone) {
    CapturedConsole console;
    TerseWriter writer(console.terminal(), WriterSettings{true, 0, true, std::nullopt});
    RunTally tally;
    ASSERT_TRUE(writer.run_start(3, std::nullopt).ok());
    ASSERT_TRUE(writer.result(named("a"), TestOutcome::ok(), {}, "", tally).ok());
    ASSERT_TRUE(writer.result(named("b"), TestOutcome::ignored(), {}, "", tally).ok());
    ASSERT_TRUE(writer.result(named("tests::c"), TestOutcome::failed(), {}, "", tally).ok());
    // The colour wraps just the result character or the word FAILED; the count, the name and the
    // dashes stay plain.
    EXPECT_EQ(console.text(), "\nrunning 3 tests\n" + green(".") + yellow("i") + " 2/3\n" +
                                  "tests::c --- " + red("FAILED") + "\n");
}

TEST(TerseWriterTimes, NeverShown) {
    CapturedConsole console;
    WriterSettings settings;
    // Time options are set and the test took five seconds, so a writer that showed durations would
    // add text after the dot.
    settings.time_options = TimeOptions{};
    TerseWriter writer(console.plain(), settings);
    RunTally tally;
    ASSERT_TRUE(writer.result(named("a"), TestOutcome::ok(), 5s, "", tally).ok());
    EXPECT_EQ(console.text(), ".");
}

TEST(TerseWriterNames, OnlyBenchmarksRunOneAtATimeAreNamedAtStart) {
    TestDescriptor bench = named("benches::grid");
    bench.name_padding = NamePadding::pad_on_right;
    struct Case {
        const char* reason;
        TestDescriptor desc;
        bool parallel;
        std::string expected;
    };
    // The last two cases differ only in `parallel`: with several threads, other results could land
    // between a name and its own result.
    const std::vector<Case> cases = {
        {"a test is never named", named("tests::a"), false, ""},
        {"a benchmark is named and padded", bench, false, "test benches::grid     ... "},
        {"not with several threads", bench, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        CapturedConsole console;
        // Width 17 against the 13 characters of `benches::grid` gives four spaces of padding, then
        // the one that precedes the dots.
        TerseWriter writer(console.plain(), WriterSettings{false, 17, c.parallel, std::nullopt});
        ASSERT_TRUE(writer.test_start(c.desc).ok());
        EXPECT_EQ(console.text(), c.expected);
    }
}

TEST(TerseWriterBench, ResultLineWithSummary) {
    CapturedConsole console;
    TestDescriptor bench = named("benches::grid");
    bench.name_padding = NamePadding::pad_on_right;
    TerseWriter writer(console.terminal(), WriterSettings{true, 15, true, std::nullopt});
    RunTally tally;
    // With several threads the name was not written at the start, so the result line brings it,
    // padded here from 13 to 15 characters. 999 is the time per iteration and 1000 the spread,
    // which gets a thousands separator.
    ASSERT_TRUE(writer.result(bench, TestOutcome::measured({999, 1000}), {}, "", tally).ok());
    EXPECT_EQ(console.text(),
              "test benches::grid   ... " + testing::cyan("bench") + ": 999 ns/iter (+/- 1,000)\n");
}

TEST_F(TerseWriterTest, OnePassingTestEndsWithTheSummary) {
    run(1, passes(1));
    RunTally tally;
    record(tally, named("tests::pass"), TestOutcome::ok(), "");
    tally.execution_time = 20ms;
    // The status tells whether the writing worked, the value whether the run succeeded; a failed
    // run can still be written without error.
    const IoResult<bool> finished = writer_.run_finish(tally);
    ASSERT_TRUE(finished.ok());
    EXPECT_TRUE(finished.value());
    EXPECT_EQ(text(),
              "\nrunning 1 test\n."
              "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 0.02s\n\n");
}

TEST_F(TerseWriterTest, TimeFailureIsCountedButNotNamed) {
    RunTally tally;
    // The test has output, yet neither that nor its name appears. Both headings stay empty while
    // the summary counts one failure.
    record(tally, named("tests::slow"), TestOutcome::time_failed(), "printed");
    tally.execution_time = 0ns;
    const IoResult<bool> finished = writer_.run_finish(tally);
    ASSERT_TRUE(finished.ok());
    EXPECT_FALSE(finished.value());
    EXPECT_EQ(text(),
              "\nfailures:\n"
              "\nfailures:\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 0.00s\n\n");
}

TEST_F(TerseWriterTest, SectionsShowSuccessesAndFailures) {
    RunTally tally;
    tally.show_output = true;
    // Recorded as b before a, so the listing shows that names are sorted. Only `b_ok` printed
    // something, so only it gets an output block.
    record(tally, named("tests::b_ok"), TestOutcome::ok(), "hello\n");
    record(tally, named("tests::a_ok"), TestOutcome::ok(), "");
    record(tally, named("tests::broken"), TestOutcome::failed(), "report\n");
    record(tally, named("tests::slow"), TestOutcome::time_failed(), "");
    tally.execution_time = 0ns;
    ASSERT_TRUE(writer_.run_finish(tally).ok());
    EXPECT_EQ(text(),
              "\nsuccesses:\n"
              "\n---- tests::b_ok stdout ----\nhello\n\n"
              "\nsuccesses:\n"
              "    tests::a_ok\n"
              "    tests::b_ok\n"
              "\nfailures:\n"
              "\n---- tests::broken stdout ----\nreport\n\n"
              "\nfailures:\n"
              "    tests::broken\n"
              "\ntest result: FAILED. 2 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 0.00s\n\n");
}

struct IgnoreLineCase {
    const char* reason;
    std::uint64_t planned;
    std::vector<std::optional<std::string>> ignored_messages;
    bool line_expected;
};

TEST(TerseWriterIgnoreMessage, LineOnlyForASingleIgnoredTestWithAReason) {
    const std::vector<IgnoreLineCase> cases = {
        {"one planned, ignored with a reason", 1, {"needs weights"}, true},
        {"no reason", 1, {std::nullopt}, false},
        {"two planned", 2, {"needs weights"}, false},
        {"two ignored", 1, {"needs weights", "other"}, false},
    };
    for (const IgnoreLineCase& c : cases) {
        SCOPED_TRACE(c.reason);
        CapturedConsole console;
        TerseWriter writer(console.plain(), WriterSettings{});
        // The writer takes the planned number from this call and the ignored tests from the tally.
        // The extra line needs exactly one of each, and a message.
        ASSERT_TRUE(writer.run_start(c.planned, std::nullopt).ok());
        RunTally tally;
        for (const auto& message : c.ignored_messages) {
            TestDescriptor desc = named("tests::skipped");
            desc.ignore = true;
            desc.ignore_message = message;
            record(tally, desc, TestOutcome::ignored(), "");
        }
        tally.execution_time = 0ns;
        ASSERT_TRUE(writer.run_finish(tally).ok());
        const std::string line = "test: tests::skipped, ignore_message: needs weights\n\n";
        const bool ends_with_line =
            console.text().ends_with("filtered out; finished in 0.00s\n\n" + line);
        EXPECT_EQ(ends_with_line, c.line_expected) << testing::escaped(console.text());
        EXPECT_TRUE(console.text().find(summary_ok_prefix) != std::string::npos);
    }
}

TEST(TerseWriterListing, LinesWithoutCounts) {
    CapturedConsole console;
    TerseWriter writer(console.plain(), WriterSettings{});
    ListingTally tally;
    // Both counts are non-zero, so a line with totals would show up in the comparison.
    tally.tests = 1;
    tally.benchmarks = 1;
    ASSERT_TRUE(writer.discovery_start().ok());
    ASSERT_TRUE(writer.test_discovered(named("tests::a"), "test").ok());
    ASSERT_TRUE(writer.test_discovered(named("benches::b"), "benchmark").ok());
    ASSERT_TRUE(writer.discovery_finish(tally).ok());
    EXPECT_EQ(console.text(), "tests::a: test\nbenches::b: benchmark\n");
}

TEST(TerseWriterErrors, ErrorInTheProgressTextIsReturned) {
    // 87 dots fit after the header; the progress text does not.
    const std::string header = "\nrunning 100 tests\n";
    // The header has 19 bytes, so the console accepts 106. The 87th dot takes the last one, and
    // the count that should follow it fails with ENOSPC.
    CapturedConsole console(header.size() + 87);
    TerseWriter writer(console.plain(), WriterSettings{});
    RunTally tally;
    ASSERT_TRUE(writer.run_start(100, std::nullopt).ok());
    for (int i = 0; i < 86; ++i) {
        ASSERT_TRUE(writer.result(named("t"), TestOutcome::ok(), {}, "", tally).ok());
    }
    const IoStatus last = writer.result(named("t"), TestOutcome::ok(), {}, "", tally);
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error().os_error, ENOSPC);
    // The dot written before the error stays; the failed call does not take it back.
    EXPECT_EQ(console.text(), header + std::string(87, '.'));
}

}  // namespace
}  // namespace tarn
