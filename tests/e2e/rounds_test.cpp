// Repeated runs seen from outside: TARN_TEST_REPEAT and its until-fail form, in the pretty and
// JSON formats, supervised and in one process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/fixture_text.hpp"

namespace tarn::testing {
namespace {

// The thread option goes in front of the caller's arguments: with one test at a time the results
// come in a fixed order, which the comparisons of long stretches of output below rely on.
ChildResult run_rounds(std::vector<std::string> args, Env env, bool in_process) {
    args.insert(args.begin(), {"--test-threads", "1"});
    return run_fixture_in_mode("skips", in_process, std::move(args), std::move(env));
}

// The parameter is passed on as `in_process`, so each body runs twice and its expectations must
// hold in both modes.
class Rounds : public ::testing::TestWithParam<bool> {};

// The chosen test passes in round 1 and fails in rounds 2 and 3. ROUNDS_DIR is a new temporary
// directory for each instance, so the two modes share nothing through it.
TEST_P(Rounds, EachRoundIsAWholeRunAndTheLastLineNamesTheFailedOnes) {
    const TempDir dir;
    const ChildResult result =
        run_rounds({"--exact", "tests::rounds::fails_after_its_first_run"},
                   {{"TARN_TEST_REPEAT", "3"}, {"ROUNDS_DIR", dir.path()}}, GetParam());
    EXPECT_EQ(result.exit_status, 101);
    const std::string out = without_run_times(result.out);
    // The prefix stops at the first FAILED line, before the failure report. One test selected and
    // 9 filtered out make up the fixture's 10.
    EXPECT_TRUE(out.starts_with("round 1 of 3\n\nrunning 1 test\n"
                                "test tests::rounds::fails_after_its_first_run ... ok\n\n"
                                "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 9 "
                                "filtered out; <time>\n\n"
                                "round 2 of 3\n\nrunning 1 test\n"
                                "test tests::rounds::fails_after_its_first_run ... FAILED\n"))
        << out;
    // A plain count runs to its end: the failure in round 2 does not keep round 3 from starting.
    EXPECT_NE(out.find("\nround 3 of 3\n\nrunning 1 test\n"), std::string::npos) << out;
    // The last summary counts its own round alone, 1 failed and not 2; only the closing line looks
    // across the rounds.
    EXPECT_TRUE(out.ends_with("test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 9 "
                              "filtered out; <time>\n\nrounds: 3 run; failed: 2, 3\n"))
        << out;
}

TEST_P(Rounds, UntilFailStopsAfterTheFirstFailedRound) {
    const TempDir dir;
    const ChildResult result =
        run_rounds({"--exact", "tests::rounds::fails_after_its_first_run"},
                   {{"TARN_TEST_REPEAT", "until-fail:50"}, {"ROUNDS_DIR", dir.path()}}, GetParam());
    EXPECT_EQ(result.exit_status, 101);
    // With until-fail the number is an upper bound, and the round header says so.
    EXPECT_NE(result.out.find("round 2 of at most 50\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("round 3"), std::string::npos) << result.out;
    // The count is of rounds that ran, 2, not of the 50 allowed.
    EXPECT_TRUE(result.out.ends_with("\nrounds: 2 run; failed: 2\n")) << result.out;
}

TEST_P(Rounds, JsonRoundsOpenWithAnEventAndEachShuffleTakesTheNextSeed) {
    const ChildResult result =
        run_rounds({"--format", "json", "--exact", "tests::skips::passes"},
                   {{"TARN_TEST_REPEAT", "2"}, {"TARN_TEST_SHUFFLE_SEED", "41"}}, GetParam());
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    const std::string out = without_run_times(result.out);
    // These events are the same in both rounds. With a single test a shuffle cannot change the
    // order, so the seed shows only in the suite's opening event.
    const std::string round = "{ \"type\": \"test\", \"event\": \"started\", \"name\": "
                              "\"tests::skips::passes\" }\n"
                              "{ \"type\": \"test\", \"name\": \"tests::skips::passes\", "
                              "\"event\": \"ok\" }\n"
                              "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, "
                              "\"failed\": 0, \"ignored\": 0, \"measured\": 0, \"filtered_out\": "
                              "9, <time> }\n";
    // The whole stream is compared, so an extra event anywhere fails the test. Seed 41 serves
    // round 1 and 41 + 1 = 42 round 2.
    EXPECT_EQ(out,
              "{ \"type\": \"round\", \"event\": \"started\", \"round\": 1, \"rounds\": 2 }\n"
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1, "
              "\"shuffle_seed\": 41 }\n" +
                  round +
                  "{ \"type\": \"round\", \"event\": \"started\", \"round\": 2, \"rounds\": 2 }\n"
                  "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1, "
                  "\"shuffle_seed\": 42 }\n" +
                  round + "{ \"type\": \"rounds\", \"event\": \"ok\", \"run\": 2, \"failed\": [] }\n");
}

INSTANTIATE_TEST_SUITE_P(SupervisedAndInProcess, Rounds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "in_process" : "supervised"; });

// The empty argument list selects the whole fixture, yet standard output must stay empty: the
// count is checked before even a round header is written.
TEST(RoundsSetting, AMalformedCountStopsTheProcessBeforeAnyTestRuns) {
    for (const char* value : {"0", "x", "until-fail:", "until-fail:0", "-1"}) {
        const ChildResult result = run_rounds({}, {{"TARN_TEST_REPEAT", value}}, false);
        EXPECT_EQ(result.exit_status, 101) << value;
        EXPECT_EQ(result.out, "") << value;
        EXPECT_NE(result.err.find("TARN_TEST_REPEAT is `" + std::string(value) +
                                  "`, should be a positive number of rounds, or until-fail: and "
                                  "one.\n"),
                  std::string::npos)
            << result.err;
    }
}

}  // namespace
}  // namespace tarn::testing
