// The line-per-test writer: "test {name} ... ok" for every test, then sections and a summary.
#include "report/writers.hpp"

#include <utility>

#include "report/console_common.hpp"

namespace tarn {

namespace {

using Kind = TestOutcome::Kind;

// Leaves the line open: result() may still add a time and then ends it. Both failed kinds print
// the same word, so the message of failed_with_message does not appear on the test's line.
IoStatus write_outcome_word(ConsoleOutput& out, const TestDescriptor& desc,
                            const TestOutcome& outcome, bool colored) {
    switch (outcome.kind) {
        case Kind::ok: return out.write_colored("ok", Color::green, colored);
        case Kind::failed:
        case Kind::failed_with_message: return out.write_colored("FAILED", Color::red, colored);
        case Kind::ignored:
            if (desc.ignore_message) {
                // The reason is coloured along with the word: a test ignored with the message
                // "slow" shows "ignored, slow", where the log file has "ignored: slow".
                return out.write_colored("ignored, " + *desc.ignore_message, Color::yellow,
                                         colored);
            }
            return out.write_colored("ignored", Color::yellow, colored);
        case Kind::time_failed:
            return out.write_colored("FAILED (time limit exceeded)", Color::red, colored);
        case Kind::bench:
            // Only the word takes the colour; the figures follow in a plain write, which is not
            // tried once the first has failed.
            TARN_TRY(out.write_colored("bench", Color::cyan, colored));
            return out.write(": " + bench_summary_text(outcome.bench));
    }
    return {};
}

// The time is coloured by the limits of the test's kind: red from critical, yellow from warn.
IoStatus write_execution_time(ConsoleOutput& out, Duration time, const TimeLimits& limits,
                              bool colored) {
    const std::string text = console::execution_time_text(time);
    // The critical limit is tested first because a time past it is normally past the warning limit
    // too. With warn at 50 ms and critical at 100 ms, 120 ms is red, exactly 50 ms is yellow and
    // 49 ms is plain. Without colour both tests fall through to the plain write.
    if (colored && time >= limits.critical) return out.write_colored(text, Color::red, true);
    if (colored && time >= limits.warn) return out.write_colored(text, Color::yellow, true);
    return out.write(text);
}

}  // namespace

PrettyWriter::PrettyWriter(ConsoleOutput output, const WriterSettings& settings)
    : out_(std::move(output)), settings_(settings) {}

IoStatus PrettyWriter::discovery_start() { return {}; }

IoStatus PrettyWriter::test_discovered(const TestDescriptor& desc, std::string_view kind_word) {
    return out_.write(console::listing_line(desc, kind_word));
}

IoStatus PrettyWriter::discovery_finish(const ListingTally& tally) {
    // The blank line sets the counts apart from the entries already written, so an empty listing
    // prints its counts alone.
    if (tally.tests != 0 || tally.benchmarks != 0) TARN_TRY(out_.write("\n"));
    return out_.write(console::counted(tally.tests, "test") + ", " +
                      console::counted(tally.benchmarks, "benchmark") + "\n");
}

IoStatus PrettyWriter::run_start(std::uint64_t count, std::optional<std::uint64_t> seed) {
    return out_.write(console::run_header(count, seed));
}

IoStatus PrettyWriter::test_start(const TestDescriptor& desc) {
    // With one test at a time the name goes out before the test runs, so that a test that
    // hangs is seen by name; with several, the name waits for the result line.
    if (settings_.parallel) return {};
    // The text goes out without a newline of its own from here, since result() puts the outcome on
    // the same line.
    return out_.write(console::test_name_text(desc, settings_.name_width));
}

IoStatus PrettyWriter::timeout(const TestDescriptor& desc) {
    return out_.write(console::timeout_line(desc));
}

IoStatus PrettyWriter::result(const TestDescriptor& desc, const TestOutcome& outcome,
                              std::optional<Duration> execution_time,
                              const CapturedOutput& /*captured_output: shown from the tally*/,
                              const RunTally& /*tally*/) {
    // The mirror of the check in test_start(): exactly one of the two writes the name. Changing
    // one condition alone would print names twice or not at all.
    if (settings_.parallel) {
        TARN_TRY(out_.write(console::test_name_text(desc, settings_.name_width)));
    }
    TARN_TRY(write_outcome_word(out_, desc, outcome, settings_.colored));
    // A time is shown only if it was measured and time options were given, as the limits that
    // choose its colour come from those options.
    if (settings_.time_options && execution_time) {
        TARN_TRY(write_execution_time(out_, *execution_time,
                                      settings_.time_options->limits_for(desc.kind),
                                      settings_.colored));
    }
    return out_.write("\n");
}

IoResult<bool> PrettyWriter::run_finish(const RunTally& tally) {
    if (tally.show_output) TARN_TRY(console::write_section(out_, "successes", tally.successes));
    if (tally.failed != 0) {
        // Each list is checked by itself, so a run whose only failures are exceeded time limits
        // gets no empty "failures" section.
        if (!tally.failures.empty()) {
            TARN_TRY(console::write_section(out_, "failures", tally.failures));
        }
        if (!tally.time_failures.empty()) {
            TARN_TRY(console::write_section(out_, "failures (time limit exceeded)",
                                            tally.time_failures));
        }
    }
    TARN_TRY(console::write_summary_line(out_, tally, settings_.colored));
    // Failed tests make this a value of false, not an error; an error from this method means that
    // the output could not be written.
    return tally.succeeded();
}

}  // namespace tarn
