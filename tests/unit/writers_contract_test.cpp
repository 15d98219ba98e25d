// What every report writer promises, whatever its format: the run's answer, output errors
// passed on, no colour unless asked for; and which writer the factory picks.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "report/writers.hpp"
#include "support/approved.hpp"
#include "support/console_capture.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testing::CapturedConsole;
using testing::named;

// Puts a writer of each listed format through the same checks by handing this list to a
// parameterized suite, then tests the two factory functions directly. A check builds a capturing
// console and a writer on it, drives the writer through run_two_tests or list_two_tests, and looks
// at the returned status, the captured text or both. The helpers fix the call order: a run opens,
// starts and reports each test in turn, then finishes; a listing opens, names its tests, then
// finishes. Their early return carries an output error back to the check.
const std::vector<ReportFormat>& every_format() {
    static const std::vector<ReportFormat> formats = {ReportFormat::pretty, ReportFormat::terse,
                                                      ReportFormat::json, ReportFormat::junit};
    return formats;
}

// Supplies both the test-name suffix and the text PrintTo shows on failure. GoogleTest takes only
// letters, digits and underscores in a suffix and needs it unique, so two formats must not share a
// word.
std::string format_word(ReportFormat format) {
    switch (format) {
        case ReportFormat::pretty: return "Pretty";
        case ReportFormat::terse: return "Terse";
        case ReportFormat::json: return "Json";
        case ReportFormat::junit: return "Junit";
    }
    // The switch has no default, so a compiler can warn about a forgotten enumerator; a value
    // outside the four cases ends up here.
    return "Unknown";
}

std::string format_name(const ::testing::TestParamInfo<ReportFormat>& info) {
    return format_word(info.param);
}

}  // namespace

// Found by argument-dependent lookup, so it lives beside the enumeration, not in the anonymous
// namespace.
void PrintTo(ReportFormat format, std::ostream* out) { *out << format_word(format); }

namespace {

// A whole run of one passing and one failing test, stopping at the first output error.
IoResult<bool> run_two_tests(ReportWriter& writer) {
    const TestDescriptor passing = named("tests::passes");
    const TestDescriptor failing = named("tests::fails");
    RunTally tally;
    tally.total = 2;
    TARN_TRY(writer.run_start(2, std::nullopt));
    for (const TestDescriptor* desc : {&passing, &failing}) {
        // The address picks the outcome: the first round points at passing and gets ok, the second
        // gets failed.
        const TestOutcome outcome = desc == &passing ? TestOutcome::ok() : TestOutcome::failed();
        TARN_TRY(writer.test_start(*desc));
        // The tally is passed before this test is recorded in it, so the first result comes with
        // no test recorded and the second with one; run_finish sees both.
        TARN_TRY(writer.result(*desc, outcome, 3ms, "printed\n", tally));
        FinishedTest finished{SelectionNumber{0}, *desc, outcome, 3ms, "printed\n"};
        tally.record(std::move(finished));
    }
    tally.execution_time = 7ms;
    return writer.run_finish(tally);
}

IoStatus list_two_tests(ReportWriter& writer) {
    ListingTally tally;
    // Set by hand, so it must match the number of test_discovered calls below.
    tally.tests = 2;
    TARN_TRY(writer.discovery_start());
    TARN_TRY(writer.test_discovered(named("tests::a"), "test"));
    TARN_TRY(writer.test_discovered(named("tests::b"), "test"));
    return writer.discovery_finish(tally);
}

class WriterContract : public ::testing::TestWithParam<ReportFormat> {};

TEST(WriterContractGuard, EveryFormatIsCovered) {
    // The literal is compared with the list above, so adding or dropping an entry there fails here
    // until both agree.
    ASSERT_EQ(every_format().size(), 4u) << "a format without its contract run";
    for (const ReportFormat format : every_format()) {
        CapturedConsole console;
        EXPECT_NE(make_run_writer(format, console.plain(), WriterSettings{}), nullptr);
        EXPECT_NE(make_listing_writer(format, console.plain()), nullptr);
    }
}

TEST_P(WriterContract, RunFinishAnswersWhetherNothingFailed) {
    CapturedConsole console;
    std::unique_ptr<ReportWriter> writer =
        make_run_writer(GetParam(), console.plain(), WriterSettings{});
    const IoResult<bool> failing_run = run_two_tests(*writer);
    // Two answers are nested: ok() says the output was written, value() says whether the tests
    // passed. One failure in two tests must leave the first true and the second false.
    ASSERT_TRUE(failing_run.ok());
    EXPECT_FALSE(failing_run.value());

    // A fresh writer, since the first has already finished its run. It shares the console, which
    // does no harm as the text is not looked at here.
    std::unique_ptr<ReportWriter> empty_run =
        make_run_writer(GetParam(), console.plain(), WriterSettings{});
    ASSERT_TRUE(empty_run->run_start(0, std::nullopt).ok());
    RunTally tally;
    tally.filtered_out = 1;
    tally.execution_time = 0ns;
    const IoResult<bool> finished = empty_run->run_finish(tally);
    ASSERT_TRUE(finished.ok());
    EXPECT_TRUE(finished.value()) << "a run that selected nothing succeeds";
}

TEST_P(WriterContract, OutputErrorOfARunIsPassedOn) {
    CapturedConsole console(0);  // refuses every byte
    const WriterSettings colored_parallel{true, 0, true, std::nullopt};
    std::unique_ptr<ReportWriter> writer =
        make_run_writer(GetParam(), console.terminal(), colored_parallel);
    // The writer may meet the refused write at whichever call writes first; the helper returns
    // that error, so the check holds for formats that write at different moments.
    const IoResult<bool> run = run_two_tests(*writer);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().os_error, ENOSPC);
}

TEST_P(WriterContract, OutputErrorOfAListingIsPassedOn) {
    CapturedConsole console(0);
    std::unique_ptr<ReportWriter> writer = make_listing_writer(GetParam(), console.plain());
    const IoStatus listed = list_two_tests(*writer);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().os_error, ENOSPC);
}

TEST_P(WriterContract, NoColourUnlessAskedFor) {
    CapturedConsole console;
    std::unique_ptr<ReportWriter> writer =
        make_run_writer(GetParam(), console.terminal(), WriterSettings{});
    ASSERT_TRUE(run_two_tests(*writer).ok());
    // The console poses as a terminal, so default settings alone must keep the escape byte, which
    // opens ANSI colour sequences, out of the text.
    EXPECT_EQ(console.text().find('\x1b'), std::string::npos) << testing::escaped(console.text());
}

TEST_P(WriterContract, ListingIsNeverColoured) {
    CapturedConsole console;
    std::unique_ptr<ReportWriter> writer = make_listing_writer(GetParam(), console.terminal());
    ASSERT_TRUE(list_two_tests(*writer).ok());
    // Without this, a writer that printed nothing would pass the search for escape bytes below.
    EXPECT_FALSE(console.text().empty());
    EXPECT_EQ(console.text().find('\x1b'), std::string::npos) << testing::escaped(console.text());
}

// Yields names such as EveryFormat/WriterContract.ListingIsNeverColoured/Json, which can be used
// in a test filter.
INSTANTIATE_TEST_SUITE_P(EveryFormat, WriterContract, ::testing::ValuesIn(every_format()),
                         format_name);

// A row cannot hold a type, so it holds pointers to instances of the template below, one for the
// run writer and one for the listing writer.
struct FactoryCase {
    ReportFormat format;
    bool (*is_run_writer)(const ReportWriter&);
    bool (*is_listing_writer)(const ReportWriter&);
};

// Casting the pointer gives null on a mismatch, where casting the reference would throw. A class
// derived from W would match too.
template <class W>
bool is(const ReportWriter& writer) {
    return dynamic_cast<const W*>(&writer) != nullptr;
}

TEST(WriterFactory, OneWriterPerFormatAndJunitListsAsPretty) {
    const std::vector<FactoryCase> cases = {
        {ReportFormat::pretty, is<PrettyWriter>, is<PrettyWriter>},
        {ReportFormat::terse, is<TerseWriter>, is<TerseWriter>},
        {ReportFormat::json, is<JsonWriter>, is<JsonWriter>},
        {ReportFormat::junit, is<JunitWriter>, is<PrettyWriter>},
    };
    for (const FactoryCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        CapturedConsole console;
        // The temporary unique_ptr lives until the end of the full expression, so the reference
        // stays valid during the call.
        EXPECT_TRUE(c.is_run_writer(*make_run_writer(c.format, console.plain(), WriterSettings{})));
        EXPECT_TRUE(c.is_listing_writer(*make_listing_writer(c.format, console.plain())));
    }
}

TEST(WriterFactory, RunWriterGetsItsSettings) {
    CapturedConsole console;
    WriterSettings settings{true, 0, true, TimeOptions{}};
    std::unique_ptr<ReportWriter> writer =
        make_run_writer(ReportFormat::pretty, console.terminal(), settings);
    RunTally tally;
    ASSERT_TRUE(writer->test_start(named("tests::a")).ok());
    // With these settings 100ms must come out as a red " <0.100s>" after a green "ok", which shows
    // that both the colour and the time options reached the writer.
    ASSERT_TRUE(writer->result(named("tests::a"), TestOutcome::ok(), 100ms, "", tally).ok());
    EXPECT_EQ(console.text(),
              "test tests::a ... " + testing::green("ok") + testing::red(" <0.100s>") + "\n");
}

TEST(WriterFactory, ListingWritersAlignNoNames) {
    // A listing writer is told nothing of the run: test_start of a padded name writes it
    // unfilled, as with name width 0.
    TestDescriptor bench = named("b");
    bench.name_padding = NamePadding::pad_on_right;
    for (const ReportFormat format : {ReportFormat::pretty, ReportFormat::terse}) {
        CapturedConsole console;
        std::unique_ptr<ReportWriter> writer = make_listing_writer(format, console.plain());
        ASSERT_TRUE(writer->test_start(bench).ok());
        EXPECT_EQ(console.text(), "test b ... ");
    }
}

}  // namespace
}  // namespace tarn
