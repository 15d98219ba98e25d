// Tests that skip themselves at run time, in every format, supervised and in one process; and
// the context lines of failure reports.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/fixture_text.hpp"
#include "support/junit_check.hpp"

namespace tarn::testing {
namespace {

// The fixture's skipping tests, with the format's arguments; in one process when asked.
ChildResult run_skips(std::vector<std::string> args, bool in_process) {
    // One thread keeps the results in a fixed order, without which the comparison of a whole
    // report below would vary from run to run.
    args.insert(args.begin(), {"--test-threads", "1"});
    return run_fixture_in_mode("skips", in_process, std::move(args));
}

// The parameter becomes `in_process`: a skip has to look the same whether the test ran under
// supervision or in the runner's own process.
class Skips : public ::testing::TestWithParam<bool> {};

// The filter matches part of a name. `skips::skip` takes the five tests whose own name begins with
// `skip` and leaves out `passes` and `fails_then_skips`; 5 selected and 5 filtered out make 10.
TEST_P(Skips, ArePrettyLinesWithTheirReason) {
    const ChildResult result = run_skips({"skips::skip"}, GetParam());
    // Skips are no failure: the status is 0 although no test passed.
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(without_run_times(result.out),
              "\nrunning 5 tests\n"
              "test tests::skips::skipped_bench ... ignored, no timer\n"
              "test tests::skips::skips_in_set_up ... ignored, no device in set-up\n"
              "test tests::skips::skips_with_parts ... ignored, needs 2 devices\n"
              "test tests::skips::skips_with_reason ... ignored, no GPU on this machine\n"
              "test tests::skips::skips_without_reason ... ignored\n"
              "\ntest result: ok. 0 passed; 0 failed; 5 ignored; 0 measured; 5 filtered out; "
              "<time>\n\n");
}

TEST_P(Skips, AreIgnoredInTheTerseFormatAndItsLoneReason) {
    // The shorter filter `skips::` also takes the passing and the failing test, so 1 + 1 + 5 = 7
    // tests run. The line looked for holds six signs, a dot and five times `i`; the failed test is
    // not on it.
    const ChildResult all = run_skips({"--format", "terse", "skips::"}, GetParam());
    EXPECT_NE(all.out.find("\n.iiiii\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("1 passed; 1 failed; 5 ignored;"), std::string::npos) << all.out;
    // Run alone, the same test gets its name and reason printed, where the larger run shows just
    // an `i`.
    const ChildResult alone = run_skips(
        {"--format", "terse", "--exact", "tests::skips::skips_with_reason"}, GetParam());
    EXPECT_NE(alone.out.find("test: tests::skips::skips_with_reason, ignore_message: no GPU on "
                             "this machine\n"),
              std::string::npos)
        << alone.out;
}

TEST_P(Skips, CarryTheirReasonAsTheJsonMessage) {
    const ChildResult result = run_skips({"--format", "json", "skips::"}, GetParam());
    // The members depend on the test: `stdout` appears when it printed something before the skip,
    // `message` when it gave a reason, and neither otherwise. The last entry is a piece of the
    // suite event, cut off after the counts that matter here.
    for (const char* line : {
             "{ \"type\": \"test\", \"name\": \"tests::skips::skips_with_reason\", \"event\": "
             "\"ignored\", \"stdout\": \"before the skip\\n\", \"message\": \"no GPU on this "
             "machine\" }\n",
             "{ \"type\": \"test\", \"name\": \"tests::skips::skips_without_reason\", \"event\": "
             "\"ignored\" }\n",
             "{ \"type\": \"test\", \"name\": \"tests::skips::skipped_bench\", \"event\": "
             "\"ignored\", \"message\": \"no timer\" }\n",
             "\"event\": \"failed\", \"passed\": 1, \"failed\": 1, \"ignored\": 5,",
         }) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
}

TEST_P(Skips, AreCountedAsSkippedInAValidJunitDocument) {
    const ChildResult result = run_skips({"--format", "junit", "skips::"}, GetParam());
    // `tests` counts the skipped ones too: 5 skipped, 1 failed and 1 passed give 7.
    EXPECT_NE(result.out.find("errors=\"0\" failures=\"1\" tests=\"7\" skipped=\"5\" >"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("skips_with_reason"), std::string::npos)
        << "ignored tests have no test case";
    const TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the check reads it by its path.
    std::ofstream(dir.file("report.xml")) << result.out;
    (void)expect_valid_junit_file(dir.file("report.xml"));
}

// A failure before the skip stays the test's result.
TEST_P(Skips, AfterAFailedCheckTheTestStillFails) {
    const ChildResult result = run_skips({"--exact", "tests::skips::fails_then_skips"}, GetParam());
    // A run of nothing but skips ends with 0, so 101 shows that the earlier failure decided the
    // result.
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.out.find("test tests::skips::fails_then_skips ... FAILED\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SupervisedAndInProcess, Skips, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "in_process" : "supervised"; });

TEST(Context, EveryReportInScopeEndsWithItsLines) {
    const ChildResult result = run_skips({"--exact", "tests::context::message_and_values"}, false);
    // The search text spans three reports in a row, so nothing else may stand between them. The
    // first carries both context lines, the second only `loading grid.bin`, since the row's
    // context has ended by then. The note follows the context lines of the first report and is not
    // repeated in the second.
    EXPECT_NE(without_tids(result.out)
                  .find("panicked at tests/fixtures/tables/skips.cpp:50:9:\n"
                        "assertion `left < right` failed\n"
                        "  left: 4\n"
                        " right: 4\n"
                        "context: loading grid.bin\n"
                        "context: row := 2, column := 4\n"
                        "note: run with `TARN_BACKTRACE=1` environment variable to display a "
                        "backtrace\n\n"
                        "thread 'tests::context::message_and_values' (<tid>) panicked at "
                        "tests/fixtures/tables/skips.cpp:52:5:\n"
                        "assertion `left == right` failed\n"
                        "  left: 8\n"
                        " right: 0\n"
                        "context: loading grid.bin\n\n"
                        "thread 'tests::context::message_and_values' (<tid>) panicked at "
                        "tests/fixtures/tables/skips.cpp:44:11:\n1 check failed\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("row := 0"), std::string::npos) << "rows that passed add nothing";
}

TEST(Context, BelongsToItsScopeAndItsThread) {
    const ChildResult result = run_skips({"--exact", "tests::context::only_while_in_scope"}, false);
    // The context line comes straight after the assertion, so the other thread's report shows its
    // own context and none from the test's thread before it.
    EXPECT_NE(without_tids(result.out)
                  .find("assertion failed: false\ncontext: on the other thread\n"),
              std::string::npos)
        << result.out;
    // Here a blank line and the next report follow the assertion at once, which leaves no room for
    // a context line.
    EXPECT_NE(without_tids(result.out)
                  .find("skips.cpp:64:5:\nassertion failed: false\n\nthread"),
              std::string::npos)
        << "the test's own thread has no context left\n"
        << result.out;
    // The whole output is searched, which covers the reports of both threads.
    EXPECT_EQ(result.out.find("gone"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tarn::testing
