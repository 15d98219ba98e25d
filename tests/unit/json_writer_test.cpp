// The JSON writer line by line: framing, member order, optional members, the string rule inside
// values, one write per line, and output errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/writers.hpp"
#include "core/sink.hpp"

namespace tarn {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The position fields appear only in the discovery line; the other lines that use this descriptor
// print just its name. Columns 8 to 48 span the 40 bytes of the name's last piece.
TestDescriptor real_test() {
    TestDescriptor desc;
    desc.name = "tests::patch_grid_uses_valid_convolution_extent";
    desc.source_file = "crates/tarn-models/src/lib.cpp";
    desc.start_line = 292;
    desc.start_column = 8;
    desc.end_line = 292;
    desc.end_column = 48;
    return desc;
}

// The fields left alone keep their defaults, and the discovery line for "b::grid" shows them: an
// empty source path and zeros for the position.
TestDescriptor named(std::string name) {
    TestDescriptor desc;
    desc.name = std::move(name);
    return desc;
}

// One writer and one sink serve all calls within a test, so a test can send several lines through
// the same writer. GoogleTest builds a new fixture for each test, so nothing carries over between
// tests.
class JsonWriterTest : public ::testing::Test {
protected:
    // The text one call wrote; also checks that it went out in exactly one write.
    template <class Call>
    std::string line_of(Call call) {
        // The sink writes into this same string, so it is cleared in place; otherwise the result
        // would still hold the lines of earlier calls. The write counter is not reset, which is
        // why its value before the call is kept.
        out_.clear();
        const std::size_t writes_before = sink_.write_count();
        const auto status = call(writer_);
        EXPECT_TRUE(status.ok()) << status.error().description();
        EXPECT_EQ(sink_.write_count(), writes_before + 1) << "a line must be one write";
        return out_;
    }

    // Only show_output is set in the tally. The counts stay at their defaults, since a result line
    // prints none of them.
    std::string result_line(const TestDescriptor& desc, const TestOutcome& outcome,
                            std::optional<Duration> time, std::string_view output,
                            bool show_output = false) {
        RunTally tally;
        tally.show_output = show_output;
        return line_of([&](JsonWriter& w) { return w.result(desc, outcome, time, output, tally); });
    }

    // The order of these three members matters: the sink refers to the string and the writer's
    // output refers to the sink, so each must be built after the one it uses and destroyed before
    // it.
    std::string out_;
    StringSink sink_{out_};
    JsonWriter writer_{ConsoleOutput(sink_, std::nullopt)};
};

TEST_F(JsonWriterTest, RunStartLines) {
    EXPECT_EQ(line_of([](JsonWriter& w) { return w.run_start(1, std::nullopt); }),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n");
    // The seed member appears only when a seed is given; the call above passes none and gets no
    // member, not a null.
    EXPECT_EQ(line_of([](JsonWriter& w) { return w.run_start(0, 42); }),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0, "
              "\"shuffle_seed\": 42 }\n");
    // The largest 64-bit seed has to come out with all its 20 digits, which a signed or
    // floating-point conversion on the way would spoil.
    EXPECT_EQ(line_of([](JsonWriter& w) { return w.run_start(3, UINT64_MAX); }),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3, "
              "\"shuffle_seed\": 18446744073709551615 }\n");
}

// Result lines put the name before the event, the other way round from these two. Whole lines are
// compared byte by byte, so swapping members fails even though the JSON would mean the same.
TEST_F(JsonWriterTest, TestStartAndTimeoutPutEventBeforeName) {
    EXPECT_EQ(line_of([](JsonWriter& w) { return w.test_start(real_test()); }),
              "{ \"type\": \"test\", \"event\": \"started\", "
              "\"name\": \"tests::patch_grid_uses_valid_convolution_extent\" }\n");
    EXPECT_EQ(line_of([](JsonWriter& w) { return w.timeout(named("slow::one")); }),
              "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"slow::one\" }\n");
}

TEST_F(JsonWriterTest, ResultLinesByOutcome) {
    // The message of an ignored test comes from its descriptor; TestOutcome::ignored() carries no
    // text.
    TestDescriptor ignored_with_reason = named("a::ignored");
    ignored_with_reason.ignore = true;
    ignored_with_reason.ignore_message = "needs weights";
    TestDescriptor ignored_bare = named("a::bare");
    ignored_bare.ignore = true;

    // Each row is one call of result() and the exact line it must give. An empty time leaves out
    // exec_time altogether, and empty output leaves out stdout, even with show_output on.
    struct Case {
        const char* reason;
        TestDescriptor desc;
        TestOutcome outcome;
        std::optional<Duration> time;
        std::string output;
        bool show_output;
        std::string expected;
    };
    // This fits only rows that are named t::x and have the type "test". The benchmark row spells
    // out its whole line, because it has another type and no event member.
    const std::string head = "{ \"type\": \"test\", \"name\": \"t::x\", \"event\": ";
    // A failure shows its output whatever show_output says, while a passing test needs the flag.
    // Times are seconds without trailing zeros: 12 ms gives 0.012, 150 ms gives 0.15 and 1'500'000
    // ns gives 0.0015. A time failure is reported as "failed", and only the reason at the end
    // tells it from the others.
    const std::vector<Case> cases = {
        {"the real test passing", real_test(), TestOutcome::ok(), std::nullopt, "", false,
         "{ \"type\": \"test\", \"name\": \"tests::patch_grid_uses_valid_convolution_extent\", "
         "\"event\": \"ok\" }\n"},
        {"passing output hidden without show_output", named("t::x"), TestOutcome::ok(),
         std::nullopt, "hi\n", false, head + "\"ok\" }\n"},
        {"passing output shown with show_output", named("t::x"), TestOutcome::ok(), std::nullopt,
         "hi\n", true, head + "\"ok\", \"stdout\": \"hi\\n\" }\n"},
        {"show_output with empty output adds nothing", named("t::x"), TestOutcome::ok(),
         std::nullopt, "", true, head + "\"ok\" }\n"},
        {"failure with its report", named("t::x"), TestOutcome::failed(), std::nullopt,
         "\nthread 't::x' panicked\n", false,
         head + "\"failed\", \"stdout\": \"\\nthread 't::x' panicked\\n\" }\n"},
        {"failure with empty output has no stdout", named("t::x"), TestOutcome::failed(),
         std::nullopt, "", false, head + "\"failed\" }\n"},
        {"failure with message", named("t::x"),
         TestOutcome::failed_with_message("test did not panic as expected at f.cpp:3:4"),
         std::nullopt, "", false,
         head + "\"failed\", \"message\": \"test did not panic as expected at f.cpp:3:4\" }\n"},
        {"exec_time stands between event and stdout", named("t::x"), TestOutcome::failed(),
         milliseconds(12), "boom", false,
         head + "\"failed\", \"exec_time\": 0.012, \"stdout\": \"boom\" }\n"},
        {"time failure: reason is last", named("t::x"), TestOutcome::time_failed(),
         milliseconds(150), "slow\n", false,
         head + "\"failed\", \"exec_time\": 0.15, \"stdout\": \"slow\\n\", "
                "\"reason\": \"time limit exceeded\" }\n"},
        {"time failure without output", named("t::x"), TestOutcome::time_failed(),
         milliseconds(100), "", false,
         head + "\"failed\", \"exec_time\": 0.1, \"reason\": \"time limit exceeded\" }\n"},
        {"ignored with a message", ignored_with_reason, TestOutcome::ignored(), std::nullopt, "",
         false,
         "{ \"type\": \"test\", \"name\": \"a::ignored\", \"event\": \"ignored\", "
         "\"message\": \"needs weights\" }\n"},
        {"ignored without a message", ignored_bare, TestOutcome::ignored(), std::nullopt, "",
         false, "{ \"type\": \"test\", \"name\": \"a::bare\", \"event\": \"ignored\" }\n"},
        {"passing with a time", named("t::x"), TestOutcome::ok(), nanoseconds(1'500'000), "",
         false, head + "\"ok\", \"exec_time\": 0.0015 }\n"},
        {"a measured benchmark", named("t::x"), TestOutcome::measured({1234, 56}), std::nullopt,
         "", false,
         "{ \"type\": \"bench\", \"name\": \"t::x\", \"median\": 1234, \"deviation\": 56 }\n"},
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining rows run after a mismatch, and the reason names the row that
        // failed.
        EXPECT_EQ(result_line(c.desc, c.outcome, c.time, c.output, c.show_output), c.expected)
            << c.reason;
    }
}

TEST_F(JsonWriterTest, StringRuleAppliesInsideValues) {
    struct Case {
        const char* reason;
        std::string name;
        std::string output;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"quote, backslash, tab, carriage return and delete in a name",
         "q\"b\\t\tr\rd\x7F", "",
         "{ \"type\": \"test\", \"name\": \"q\\\"b\\\\t\\tr\\rd\\u007f\", \"event\": \"failed\" }\n"},
        {"U+00E9 passes through as two bytes", "caf\xC3\xA9", "",
         "{ \"type\": \"test\", \"name\": \"caf\xC3\xA9\", \"event\": \"failed\" }\n"},
        {"ill-formed output becomes U+FFFD", "t", "\xFF" "A",
         "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"failed\", "
         "\"stdout\": \"\xEF\xBF\xBD" "A\" }\n"},
        {"ill-formed name becomes U+FFFD", "t\xC3", "",
         "{ \"type\": \"test\", \"name\": \"t\xEF\xBF\xBD\", \"event\": \"failed\" }\n"},
        {"escape sequence and vertical tab in output", "t", "\x1B[31m\v",
         "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"failed\", "
         "\"stdout\": \"\\u001b[31m\\u000b\" }\n"},
    };
    for (const auto& c : cases) {
        // A failed outcome is used because its output is printed without show_output, so one line
        // can test both the name and the output.
        EXPECT_EQ(result_line(named(c.name), TestOutcome::failed(), std::nullopt, c.output),
                  c.expected)
            << c.reason;
    }
}

TEST_F(JsonWriterTest, RunFinishReportsCountsAndSuccess) {
    RunTally tally;
    tally.total = 1;
    tally.passed = 1;
    tally.execution_time = milliseconds(250);
    // It starts as false, so the check for true below can pass only if run_finish supplied the
    // value.
    IoResult<bool> answer = false;
    EXPECT_EQ(line_of([&](JsonWriter& w) {
                  answer = w.run_finish(tally);
                  // line_of expects a plain status, while run_finish returns a bool or an error.
                  // The bool is kept in `answer`, and only the error is passed on.
                  return answer.ok() ? IoStatus{} : IoStatus{answer.error()};
              }),
              "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, "
              "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 0, \"exec_time\": 0.25 }\n");
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer.value());

    // The four outcome counts add up to the total, 1 + 2 + 1 + 1 = 5, and the 7 filtered out stand
    // outside it. The total itself is not printed. No execution time is set, so the line ends
    // after filtered_out.
    RunTally failing;
    failing.total = 5;
    failing.passed = 1;
    failing.failed = 2;
    failing.ignored = 1;
    failing.measured = 1;
    failing.filtered_out = 7;
    EXPECT_EQ(line_of([&](JsonWriter& w) {
                  answer = w.run_finish(failing);
                  return answer.ok() ? IoStatus{} : IoStatus{answer.error()};
              }),
              "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 2, "
              "\"ignored\": 1, \"measured\": 1, \"filtered_out\": 7 }\n")
        << "exec_time is left out only when the tally has none";
    ASSERT_TRUE(answer.ok());
    // Failed tests make the answer false but are not an error: the call itself still succeeds.
    EXPECT_FALSE(answer.value());
}

TEST_F(JsonWriterTest, ListingLines) {
    EXPECT_EQ(line_of([](JsonWriter& w) { return w.discovery_start(); }),
              "{ \"type\": \"suite\", \"event\": \"discovery\" }\n");
    // The second argument becomes the "type" of the line. Unlike a result line, a listing prints
    // every member each time, so a test that is not ignored still has an empty ignore_message.
    EXPECT_EQ(line_of([](JsonWriter& w) { return w.test_discovered(real_test(), "test"); }),
              "{ \"type\": \"test\", \"event\": \"discovered\", "
              "\"name\": \"tests::patch_grid_uses_valid_convolution_extent\", \"ignore\": false, "
              "\"ignore_message\": \"\", \"source_path\": \"crates/tarn-models/src/lib.cpp\", "
              "\"start_line\": 292, \"start_col\": 8, \"end_line\": 292, \"end_col\": 48 }\n");
    TestDescriptor bench = named("b::grid");
    bench.ignore = true;
    // The quotes check that the ignore message goes through the same escaping as names and output.
    bench.ignore_message = "slow \"one\"";
    EXPECT_EQ(line_of([&](JsonWriter& w) { return w.test_discovered(bench, "benchmark"); }),
              "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"b::grid\", "
              "\"ignore\": true, \"ignore_message\": \"slow \\\"one\\\"\", \"source_path\": \"\", "
              "\"start_line\": 0, \"start_col\": 0, \"end_line\": 0, \"end_col\": 0 }\n");
    // The printed total is worked out from the tally as 3 tests + 2 benchmarks = 5. The ignored
    // one is already among them and is not added again.
    ListingTally tally;
    tally.tests = 3;
    tally.benchmarks = 2;
    tally.ignored = 1;
    EXPECT_EQ(line_of([&](JsonWriter& w) { return w.discovery_finish(tally); }),
              "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 3, \"benchmarks\": 2, "
              "\"total\": 5, \"ignored\": 1 }\n");
}

TEST(JsonWriterErrors, OutputErrorIsReturnedUnchanged) {
    std::string out;
    // The second argument limits how many bytes the sink takes. Ten are too few for either line
    // written below, so both calls run into ENOSPC.
    StringSink full(out, 10);
    JsonWriter writer{ConsoleOutput(full, std::nullopt)};
    const IoStatus status = writer.test_start(named("t::x"));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().os_error, ENOSPC);

    RunTally tally;
    // A failed write comes back as an error and not as the answer false, so a caller can tell lost
    // output from a run with failed tests.
    const IoResult<bool> finish = writer.run_finish(tally);
    ASSERT_FALSE(finish.ok());
    EXPECT_EQ(finish.error().os_error, ENOSPC);
}

}  // namespace
}  // namespace tarn
