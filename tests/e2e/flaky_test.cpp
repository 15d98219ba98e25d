// Retries of failed tests seen from outside: TARN_TEST_RETRIES in every format, supervised and
// in one process, the flaky marks, and every byte unchanged without the setting.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/fixture_text.hpp"
#include "support/junit_check.hpp"

namespace tarn::testing {
namespace {

// In one process, the test that aborts would end the run: it is left out there.
ChildResult run_flaky(const TempDir& dir, std::vector<std::string> args, Env env, bool in_process) {
    // These go in front of the caller's arguments, so the same helper serves a call with no
    // arguments, a format or an exact name. With one test thread the tests run one after another.
    args.insert(args.begin(), {"--test-threads", "1"});
    // The word matches `aborts_on_first_attempt`, which is why the in-process summary below
    // expects 1 filtered out where the supervised one expects 0.
    if (in_process) args.insert(args.end(), {"--skip", "aborts"});
    // The fixture keeps its attempt counts in this directory, so they outlive a process that
    // aborts. Each caller makes its own TempDir, which starts the counts afresh, and must keep it
    // alive until the run has returned.
    env["FLAKY_DIR"] = dir.path();
    return run_fixture_in_mode("flaky", in_process, std::move(args), std::move(env));
}

// The search resumes one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa". An empty part would give the text's length plus one.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Two retries mean up to three attempts in total, which is where the "attempt 3" and the two
// failed attempts expected below come from.
const Env retries = {{"TARN_TEST_RETRIES", "2"}};

// The parameter is true for a run in one process and false for a supervised one. The plain TESTs
// named Retries do not derive from this class, so they have no GetParam() and pass the mode
// themselves.
class Retries : public ::testing::TestWithParam<bool> {};

TEST_P(Retries, APassOnARetryIsFlakyAndAFailureOnEveryAttemptNotesIt) {
    const TempDir dir;
    const ChildResult result = run_flaky(dir, {}, retries, GetParam());
    // Flaky tests count as passed, so the status comes from `fails_every_attempt` alone.
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.out.find("test tests::flaky::passes_on_third_attempt ... ok\n"),
              std::string::npos)
        << result.out;
    // The attempt's line must follow the header directly, so output of attempts 1 and 2 placed
    // before it would fail here.
    EXPECT_NE(result.out.find("---- tests::flaky::fails_every_attempt stdout ----\nattempt 3\n"),
              std::string::npos)
        << "the last attempt's output\n"
        << result.out;
    EXPECT_NE(result.out.find("note: every attempt failed (3); this output is the last one's\n"),
              std::string::npos)
        << result.out;
    // A flaky test is counted twice, under passed and under flaky. Supervised, 3 passed are
    // `passes` and the two flaky ones; in one process the aborting test is filtered out, leaving 2
    // passed and 1 flaky. The text stops before the running time, which varies.
    const std::string summary = GetParam() ? "test result: FAILED. 2 passed; 1 failed; 0 ignored; "
                                             "0 measured; 1 filtered out; 1 flaky; finished in "
                                           : "test result: FAILED. 3 passed; 1 failed; 0 ignored; "
                                             "0 measured; 0 filtered out; 2 flaky; finished in ";
    EXPECT_NE(result.out.find(summary), std::string::npos) << result.out;
}

// Supervised, a test that ended its process runs again in a fresh one, and is flaky when it
// passes there: its first attempt's output ends with the crash's report.
TEST(Retries, ATestThatEndedItsProcessRunsAgainInAFreshOne) {
    const TempDir dir;
    const ChildResult result =
        run_flaky(dir, {"--format", "junit", "--exact", "tests::flaky::aborts_on_first_attempt"},
                  retries, false);
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("<flakyFailure message=\"test process killed by signal 6"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("<![CDATA[attempt 1]]>"), std::string::npos) << result.out;
    // The count is read back from disk after the run: 2 means that the aborted attempt was
    // recorded and that one retry was enough, though two were allowed.
    EXPECT_EQ(read_file(dir.file("abort")), "2\n") << "two attempts, each in its own process";
}

// A retry gets what a test's first attempt gets: here, the 64 MiB stack TARN_MIN_STACK asks
// for (the library's default thread stack would overflow).
TEST_P(Retries, ARetryRunsOnAThreadWithTheTestsStack) {
    // A copy, because the shared settings are const and the other tests must not get this stack
    // size.
    Env env = retries;
    env["TARN_MIN_STACK"] = "67108864";
    const ChildResult result =
        run_fixture_in_mode("threads", GetParam(), {"retried_with_a_deeper_stack"}, env);
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("test tests::retried_with_a_deeper_stack ... ok\n"),
              std::string::npos)
        << result.out;
    // A zero exit status would also follow from a pass at the first attempt; the flaky count shows
    // that a retry took place.
    EXPECT_NE(result.out.find("1 flaky"), std::string::npos) << "the retry passed\n" << result.out;
}

TEST_P(Retries, JsonResultsSayFlakyAndHowManyAttemptsFailed) {
    const TempDir dir;
    const ChildResult result = run_flaky(dir, {"--format", "json"}, retries, GetParam());
    // The second piece belongs to the test that never passes: 3 attempts failed, but the last one
    // is the result itself, so 2 are given as failed attempts. The third closes right after the
    // event, so a test that passes at once carries neither field.
    for (const char* part : {
             "{ \"type\": \"test\", \"name\": \"tests::flaky::passes_on_third_attempt\", "
             "\"event\": \"ok\", \"flaky\": true, \"failed_attempts\": 2 }\n",
             "\"flaky\": false, \"failed_attempts\": 2 }\n",
             "{ \"type\": \"test\", \"name\": \"tests::flaky::passes\", \"event\": \"ok\" }\n",
             "\"flaky\": ",
         }) {
        EXPECT_NE(result.out.find(part), std::string::npos) << part << "\n" << result.out;
    }
}

constexpr const char* junit_reader = R"(
import sys
from junitparser import JUnitXml, Failure
xml = JUnitXml.fromfile(sys.argv[1])
for suite in xml:
    for case in suite:
        print(case.name, sum(1 for result in case.result if isinstance(result, Failure)))
)";

TEST_P(Retries, JunitHasAFlakyFailureOrRerunFailureForEachFailedAttempt) {
    const TempDir dir;
    const ChildResult result = run_flaky(dir, {"--format", "junit"}, retries, GetParam());
    const std::string& out = result.out;
    // Attempts 1 and 2 of `passes_on_third_attempt` give the two. The aborting test's flaky
    // failure has another message, so the number is the same in both modes.
    EXPECT_EQ(count_of(out, "<flakyFailure message=\"assertion `left &gt;= right` failed"), 2u)
        << out;
    // Three attempts failed: one is the plain `<failure>` element and the other two are reruns.
    EXPECT_EQ(count_of(out, "<rerunFailure message=\"assertion `left == right` failed"), 2u)
        << out;
    // The line breaks of the message must be written as `&#xA;`, since an XML parser turns a raw
    // line break in an attribute into a space.
    EXPECT_NE(out.find("<flakyFailure message=\"assertion `left &gt;= right` failed&#xA;  left: "
                       "1&#xA; right: 3\" type=\"assert\"><system-out><![CDATA[attempt 1]]>"),
              std::string::npos)
        << "each with its attempt's failure and output\n"
        << out;
    EXPECT_NE(out.find("<failure type=\"assert\"/><rerunFailure"), std::string::npos) << out;
    const TempDir files;
    const std::string path = files.file("report.xml");
    // The temporary stream is closed at the end of this statement, so the whole report is on disk
    // before the checks open it.
    std::ofstream(path) << out;
    (void)expect_valid_junit_file(path);
    const ChildResult read = run_program("/usr/bin/python3", {"-c", junit_reader, path});
    EXPECT_EQ(read.exit_status, 0) << read.err;
    // Flaky and rerun elements are not counted as failures by the reader: the flaky tests show 0,
    // and the test with three failed attempts shows 1.
    EXPECT_EQ(read.out, std::string(GetParam() ? "" : "aborts_on_first_attempt 0\n") +
                            "fails_every_attempt 1\npasses 0\npasses_on_third_attempt 0\n");
}

INSTANTIATE_TEST_SUITE_P(SupervisedAndInProcess, Retries, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "in_process" : "supervised"; });

// Without the setting nothing runs again and nothing speaks of flaky tests.
TEST(Retries, WithoutTheSettingNothingChanges) {
    for (const char* format : {"pretty", "json", "junit"}) {
        const TempDir dir;
        const ChildResult result = run_flaky(dir, {"--format", format}, {}, false);
        EXPECT_EQ(result.exit_status, 101);
        // The patterns take in the punctuation after the word, because the tests' own names
        // contain `flaky::` and a search for the bare word would always find it.
        EXPECT_EQ(result.out.find("flaky\":"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find(" flaky;"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("Failure type"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("attempt 2"), std::string::npos) << result.out;
    }
}

TEST(Retries, AMalformedCountStopsTheRun) {
    const TempDir dir;
    const ChildResult result = run_flaky(dir, {}, {{"TARN_TEST_RETRIES", "two"}}, false);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.err.find("TARN_TEST_RETRIES is `two`, should be a number of times to run a "
                              "failed test again.\n"),
              std::string::npos)
        << result.err;
    // No result line at all: the bad value is refused before the first test runs, not when the
    // first failure would need a retry.
    EXPECT_EQ(result.out.find("test tests::"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tarn::testing
