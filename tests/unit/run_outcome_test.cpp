/*
 * Checks how a test's verdict follows from the failure it was expected to raise, the failure it
 * did raise, if any, and its running time. decide_outcome gets hand-built descriptors, payloads
 * and durations, so no test is run and no clock is read. outcome_after_join then covers the later
 * correction, when a failure turns up after an outcome has been reported.
 */
#include <gtest/gtest.h>

#include "run/run.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// File, line and column come back in the messages as src/lib.cpp:12:11, so a change to these
// values has to be repeated in the expected strings.
TestDescriptor descriptor(FailureExpectation expectation, std::string file = "src/lib.cpp") {
    TestDescriptor desc;
    desc.name = "tests::t";
    desc.source_file = std::move(file);
    desc.start_line = 12;
    desc.start_column = 11;
    desc.failure_expectation = std::move(expectation);
    return desc;
}

// A text payload has a message to search for the expected substring; a non-text one has only its
// type name, which the outcome quotes when a message was expected.
FailurePayload text(std::string value) { return {std::move(value), "tarn::TestPanic"}; }
FailurePayload non_text(std::string type) { return {std::nullopt, std::move(type)}; }

struct OutcomeCase {
    const char* reason;
    FailureExpectation expectation;
    // Holds nullopt when the test ended without a failure.
    std::optional<FailurePayload> failure;
    TestOutcome expected;
};

TEST(DecideOutcome, EveryRowOfTheExpectationTable) {
    // Messages are compared to the byte, padding spaces included. Both quoted strings are escaped,
    // so a line break within the panic message appears as a backslash and an n and does not split
    // the report's line.
    const std::vector<OutcomeCase> cases = {
        {"no expectation, no failure", FailureExpectation::no(), std::nullopt, TestOutcome::ok()},
        {"no expectation, failure", FailureExpectation::no(), text("boom"), TestOutcome::failed()},
        {"expected failure did not happen", FailureExpectation::yes(), std::nullopt,
         TestOutcome::failed_with_message("test did not panic as expected at src/lib.cpp:12:11")},
        {"expected failure happened", FailureExpectation::yes(), non_text("int"), TestOutcome::ok()},
        {"expected message, no failure", FailureExpectation::yes_with_message("grid"), std::nullopt,
         TestOutcome::failed_with_message("test did not panic as expected at src/lib.cpp:12:11")},
        {"expected message contained", FailureExpectation::yes_with_message("grid"),
         text("the grid is wrong"), TestOutcome::ok()},
        {"empty expected message is always contained", FailureExpectation::yes_with_message(""),
         text("x"), TestOutcome::ok()},
        {"expected message missing, quoted forms", FailureExpectation::yes_with_message("a\"b"),
         text("line\none\\"),
         TestOutcome::failed_with_message("panic did not contain expected string\n"
                                          "      panic message: \"line\\none\\\\\"\n"
                                          " expected substring: \"a\\\"b\"")},
        {"expected message, non-text payload", FailureExpectation::yes_with_message("grid"),
         non_text("int"),
         TestOutcome::failed_with_message("expected panic with string value,\n"
                                          " found non-string value: `int`\n"
                                          "     expected substring: \"grid\"")},
    };
    for (const OutcomeCase& c : cases) {
        // With neither time options nor a duration, only the expectation and the failure can
        // decide.
        EXPECT_EQ(decide_outcome(descriptor(c.expectation), c.failure, std::nullopt, std::nullopt),
                  c.expected)
            << c.reason;
    }
}

TEST(DecideOutcome, LocationIsLeftOutWithoutASourceFile) {
    EXPECT_EQ(decide_outcome(descriptor(FailureExpectation::yes(), ""), std::nullopt, std::nullopt,
                             std::nullopt),
              TestOutcome::failed_with_message("test did not panic as expected"));
}

TEST(DecideOutcome, CriticalTimeFailsOnlyPassingTestsAndOnlyWithErrorOnExcess) {
    TimeOptions strict;
    strict.error_on_excess = true;
    TimeOptions lenient;
    const TestDescriptor passing = descriptor(FailureExpectation::no());
    // Reaching the limit is already an excess: 100 ms fails, and one nanosecond less passes.
    EXPECT_EQ(decide_outcome(passing, std::nullopt, strict, 100ms), TestOutcome::time_failed());
    EXPECT_EQ(decide_outcome(passing, std::nullopt, strict, 99999999ns), TestOutcome::ok());
    EXPECT_EQ(decide_outcome(passing, std::nullopt, lenient, 5s), TestOutcome::ok());
    // A test that failed by itself stays failed and is not reported as a time failure, however
    // long it took.
    EXPECT_EQ(decide_outcome(passing, text("x"), strict, 5s), TestOutcome::failed());
    TestDescriptor integration = passing;
    integration.kind = TestKind::integration;
    EXPECT_EQ(decide_outcome(integration, std::nullopt, strict, 999ms), TestOutcome::ok());
    EXPECT_EQ(decide_outcome(integration, std::nullopt, strict, 1s), TestOutcome::time_failed());
    TestDescriptor unknown = passing;
    unknown.kind = TestKind::unknown;
    // Shrinking all three configurable limits to 1 ns shows that the unknown kind uses none of
    // them: 119 s still passes, and its limit stays at 120 s.
    strict.unit_limits = strict.integration_limits = strict.doc_limits = {1ns, 1ns};
    EXPECT_EQ(decide_outcome(unknown, std::nullopt, strict, 119s), TestOutcome::ok());
    EXPECT_EQ(decide_outcome(unknown, std::nullopt, strict, 120s), TestOutcome::time_failed());
}

TEST(OutcomeAfterJoin, OnlyAnOkOutcomeTurnsIntoAFailure) {
    // The flag tells whether a failure turned up afterwards. It overrides ok alone; failed and
    // ignored outcomes keep their value, so an earlier verdict is not replaced by this message.
    EXPECT_EQ(outcome_after_join(TestOutcome::ok(), true),
              TestOutcome::failed_with_message("panicked after reporting success"));
    EXPECT_EQ(outcome_after_join(TestOutcome::ok(), false), TestOutcome::ok());
    EXPECT_EQ(outcome_after_join(TestOutcome::failed(), true), TestOutcome::failed());
    EXPECT_EQ(outcome_after_join(TestOutcome::ignored(), true), TestOutcome::ignored());
}

}  // namespace
}  // namespace tarn
