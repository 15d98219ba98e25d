// The character-per-test writer: "." for a pass, "i" for an ignored test, a line of its own for
// a failure, with a progress count after every 87 characters.
#include "report/writers.hpp"

#include <utility>

#include "report/console_common.hpp"

namespace tarn {

namespace {

// Result characters a line holds before its progress text.
constexpr std::uint64_t results_per_line = 87;

}  // namespace

TerseWriter::TerseWriter(ConsoleOutput output, const WriterSettings& settings)
    : out_(std::move(output)), settings_(settings) {}

IoStatus TerseWriter::discovery_start() { return {}; }

IoStatus TerseWriter::test_discovered(const TestDescriptor& desc, std::string_view kind_word) {
    return out_.write(console::listing_line(desc, kind_word));
}

// A terse listing is the per-test lines alone.
IoStatus TerseWriter::discovery_finish(const ListingTally& /*tally*/) { return {}; }

IoStatus TerseWriter::run_start(std::uint64_t count, std::optional<std::uint64_t> seed) {
    planned_count_ = count;
    return out_.write(console::run_header(count, seed));
}

IoStatus TerseWriter::test_start(const TestDescriptor& desc) {
    // Only a measured benchmark run one at a time gets its name up front; its result follows.
    if (settings_.parallel || desc.name_padding != NamePadding::pad_on_right) return {};
    return out_.write(console::test_name_text(desc, settings_.name_width));
}

IoStatus TerseWriter::timeout(const TestDescriptor& desc) {
    return out_.write(console::timeout_line(desc));
}

IoStatus TerseWriter::result(const TestDescriptor& desc, const TestOutcome& outcome,
                             std::optional<Duration> /*execution_time: never shown*/,
                             const CapturedOutput& /*captured_output: shown from the tally*/,
                             const RunTally& /*tally*/) {
    using Kind = TestOutcome::Kind;
    switch (outcome.kind) {
        case Kind::ok: return write_short_result(".", Color::green);
        case Kind::ignored: return write_short_result("i", Color::yellow);
        case Kind::failed:
        case Kind::failed_with_message:
        case Kind::time_failed: return write_failure_line(desc);
        case Kind::bench:
            if (settings_.parallel) {
                TARN_TRY(out_.write(console::test_name_text(desc, settings_.name_width)));
            }
            TARN_TRY(out_.write_colored("bench", Color::cyan, settings_.colored));
            return out_.write(": " + bench_summary_text(outcome.bench) + "\n");
    }
    return {};
}

IoResult<bool> TerseWriter::run_finish(const RunTally& tally) {
    if (tally.show_output) TARN_TRY(console::write_section(out_, "successes", tally.successes));
    // A test that failed on time alone counts as failed but is not named here; the section is
    // written whenever something failed, even when it lists nobody.
    if (tally.failed != 0) TARN_TRY(console::write_section(out_, "failures", tally.failures));
    TARN_TRY(console::write_summary_line(out_, tally, settings_.colored));
    if (planned_count_ == 1 && tally.ignored_tests.size() == 1) {
        const TestDescriptor& ignored = tally.ignored_tests.front().desc;
        if (ignored.ignore_message) {
            TARN_TRY(out_.write("test: " + ignored.name + ", ignore_message: " +
                                *ignored.ignore_message + "\n\n"));
        }
    }
    return tally.succeeded();
}

IoStatus TerseWriter::write_short_result(std::string_view character, Color color) {
    TARN_TRY(out_.write_colored(character, color, settings_.colored));
    ++result_count_;
    ++line_column_;
    if (line_column_ % (results_per_line + 1) == results_per_line) return write_progress();
    return {};
}

IoStatus TerseWriter::write_progress() {
    std::string text = " ";
    text.append(console::decimal(result_count_)).append("/");
    text.append(console::decimal(planned_count_)).append("\n");
    line_column_ = 0;
    return out_.write(text);
}

IoStatus TerseWriter::write_failure_line(const TestDescriptor& desc) {
    // A failure starts a line of its own; the characters before it get their count first.
    if (line_column_ != 0) TARN_TRY(write_progress());
    ++result_count_;
    TARN_TRY(out_.write(desc.name + " --- "));
    TARN_TRY(out_.write_colored("FAILED", Color::red, settings_.colored));
    return out_.write("\n");
}

}  // namespace tarn
