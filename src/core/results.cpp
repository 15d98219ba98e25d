#include "core/results.hpp"

namespace tarn {

void RunTally::record(FinishedTest&& finished) {
    using Kind = TestOutcome::Kind;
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
