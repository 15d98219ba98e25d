// The tee: a console writer and a JUnit copy fed the same run, and what each one's output error
// does to the other.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "report/writers.hpp"
#include "support/console_capture.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testing::CapturedConsole;
using testing::named;

// A whole run of a passing test that printed and a failing one, stopping at the first error.
IoResult<bool> run_two_tests(ReportWriter& writer) {
    // Feeds a tee and its two writers separately with the same scripted run and compares the
    // bytes, so most expectations come from alone() and not from fixed text. The tests then make
    // one side fail: a broken copy must leave the console output whole and be reported by
    // run_finish, while a broken console stops the run at once. Byte limits on the captured
    // consoles decide where a failure strikes.
    const TestDescriptor passing = named("tests::passes");
    const TestDescriptor failing = named("tests::fails");
    RunTally tally;
    tally.total = 2;
    TARN_TRY(writer.run_start(2, 99));
    for (const TestDescriptor* desc : {&passing, &failing}) {
        const TestOutcome outcome = desc == &passing ? TestOutcome::ok() : TestOutcome::failed();
        TARN_TRY(writer.test_start(*desc));
        // Sent for both tests, between start and result, so that the comparison with alone() also
        // covers how the tee forwards this call.
        TARN_TRY(writer.timeout(*desc));
        TARN_TRY(writer.result(*desc, outcome, 3ms, "printed\n", tally));
        testing::record(tally, *desc, outcome, "printed\n");
    }
    tally.execution_time = 7ms;
    return writer.run_finish(tally);
}

// The bytes a writer alone writes for the run.
template <class Writer, class... Settings>
std::string alone(const Settings&... settings) {
    CapturedConsole console;
    Writer writer(console.plain(), settings...);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns a string.
    EXPECT_TRUE(run_two_tests(writer).ok());
    return console.text();
}

TEST(TeeWriter, EachWriterWritesWhatItWritesAlone) {
    CapturedConsole console;
    CapturedConsole file;
    // The tee takes ownership of both writers. The consoles are declared before it and so are
    // destroyed after it.
    TeeWriter tee(std::make_unique<PrettyWriter>(console.plain(), WriterSettings{}),
                  std::make_unique<JunitWriter>(file.plain(), "root"), "the copy");
    const IoResult<bool> finished = run_two_tests(tee);
    ASSERT_TRUE(finished.ok()) << finished.error().description();
    EXPECT_FALSE(finished.value()) << "a test failed";
    EXPECT_EQ(console.text(), alone<PrettyWriter>(WriterSettings{}));
    EXPECT_EQ(file.text(), alone<JunitWriter>(std::string("root")));
}

TEST(TeeWriter, AFailingCopyCostsTheConsoleNothingAndIsAnsweredAtTheEnd) {
    // The copy fails on the XML declaration, its first write; a failure in its last write (the
    // rest of the document) must be answered all the same.
    const std::size_t declaration = alone<JunitWriter>(std::string("root")).find("<testsuites>");
    for (const std::size_t fail_after : {std::size_t{0}, declaration}) {
        SCOPED_TRACE(fail_after);
        CapturedConsole console;
        CapturedConsole file(fail_after);
        TeeWriter tee(std::make_unique<PrettyWriter>(console.plain(), WriterSettings{}),
                      std::make_unique<JunitWriter>(file.plain(), "root"), "XML_OUTPUT_FILE out.xml");
        const IoResult<bool> finished = run_two_tests(tee);
        // Compared before the fatal check on the result, so a difference in the console text is
        // reported even if the run wrongly succeeds.
        EXPECT_EQ(console.text(), alone<PrettyWriter>(WriterSettings{}));
        ASSERT_FALSE(finished.ok());
        EXPECT_EQ(finished.error().os_error, ENOSPC);
        // The label given to the constructor is put before the copy's error, so the user can tell
        // which output failed.
        EXPECT_EQ(finished.error().description(),
                  "XML_OUTPUT_FILE out.xml: No space left on device (os error 28)");
        // With limit 0 the first write fails and the count stays at 1; with the declaration let
        // through, the second write fails and the count is 2. A higher count would mean the tee
        // went on calling the failed copy.
        EXPECT_EQ(file.write_count(), fail_after == 0 ? 1u : 2u)
            << "a failed copy gets no further call";
    }
}

TEST(TeeWriter, ACopyThatCouldNotBeSetUpIsAnsweredAfterTheConsoleSummary) {
    CapturedConsole console;
    // Here an error takes the place of the second writer. The tee holds it through the run and
    // answers with it from run_finish, once the console has its full text.
    TeeWriter tee(std::make_unique<TerseWriter>(console.plain(), WriterSettings{}),
                  IoError::from_errno(EACCES), "XML_OUTPUT_FILE /root/out.xml");
    const IoResult<bool> finished = run_two_tests(tee);
    EXPECT_EQ(console.text(), alone<TerseWriter>(WriterSettings{}));
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().description(),
              "XML_OUTPUT_FILE /root/out.xml: Permission denied (os error 13)");
}

TEST(TeeWriter, AFailingConsoleEndsTheRunAtOnce) {
    const std::string whole = alone<PrettyWriter>(WriterSettings{});
    // Half of the full output puts the failure inside the run: late enough for the copy to have
    // written its declaration, early enough that its run_finish is not reached.
    CapturedConsole console(whole.size() / 2);
    CapturedConsole file;
    TeeWriter tee(std::make_unique<PrettyWriter>(console.plain(), WriterSettings{}),
                  std::make_unique<JunitWriter>(file.plain(), "root"), "the copy");
    const IoResult<bool> finished = run_two_tests(tee);
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().description(), "No space left on device (os error 28)")
        << "the console's own error, not the copy's";
    EXPECT_EQ(file.text(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
        << "the copy stays where the run stopped";
}

TEST(TeeWriter, ListingsGoToBoth) {
    CapturedConsole console;
    CapturedConsole file;
    // Two different formats make a mix-up visible: for the same calls the pretty writer adds a
    // count line and the terse one does not.
    TeeWriter tee(std::make_unique<PrettyWriter>(console.plain(), WriterSettings{}),
                  std::make_unique<TerseWriter>(file.plain(), WriterSettings{}), "the copy");
    ListingTally tally;
    tally.tests = 1;
    ASSERT_TRUE(tee.discovery_start().ok());
    ASSERT_TRUE(tee.test_discovered(named("tests::a"), "test").ok());
    ASSERT_TRUE(tee.discovery_finish(tally).ok());
    EXPECT_EQ(console.text(), "tests::a: test\n\n1 test, 0 benchmarks\n");
    EXPECT_EQ(file.text(), "tests::a: test\n");
}

}  // namespace
}  // namespace tarn
