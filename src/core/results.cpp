#include "core/results.hpp"

#include "core/failure.hpp"
#include "core/settings.hpp"

namespace tarn {

std::uint64_t test_retries() {
    static const std::uint64_t retries = [] {
        const std::optional<std::string> value = read_setting("TARN_TEST_RETRIES");
        if (!value) return std::uint64_t{0};
        const ParsedNumber count = parse_number(*value);
        if (!count.ok()) {
            runner_failure("TARN_TEST_RETRIES is `" + *value +
                           "`, should be a number of times to run a failed test again.");
        }
        return count.value;
    }();
    return retries;
}

void RunTally::record(FinishedTest&& finished) {
    using Kind = TestOutcome::Kind;
    if (finished.outcome.flaky()) ++flaky;
    TestOutput entry{std::move(finished.desc), std::move(finished.captured_output)};
    switch (finished.outcome.kind) {
        case Kind::ok:
            ++passed;
            // Passing tests are listed, with their output, only with show_output; without it,
            // holding on to them until the run ends would only cost memory.
            if (show_output) successes.push_back(std::move(entry));
            break;
        case Kind::failed:
            ++failed;
            failures.push_back(std::move(entry));
            break;
        case Kind::failed_with_message:
            ++failed;
            // A piece of its own: the captured bytes stay where they are.
            entry.output.append("note: " + finished.outcome.message);
            failures.push_back(std::move(entry));
            break;
        case Kind::ignored:
            ++ignored;
            ignored_tests.push_back(std::move(entry));
            break;
        case Kind::bench:
            ++measured;
            break;
        case Kind::time_failed:
            ++failed;
            time_failures.push_back(std::move(entry));
            break;
    }
}

}  // namespace tarn
