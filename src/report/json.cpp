// The JSON event stream: one object per line, each line handed to the output in one write so
// that text printed by uncaptured tests can fall between lines but never inside one.
#include "report/writers.hpp"

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "text/text.hpp"

namespace tarn {

namespace {

// Builds one event line: "{ ", members joined by ", ", " }" and the line feed. Keys are fixed
// ASCII words and need no escaping.
class JsonLine {
public:
    JsonLine& text(std::string_view key, std::string_view value) {
        // Names, messages and captured output may hold bytes that are not UTF-8; decoding them
        // lossily first keeps every line valid JSON, and leaves valid text as it is.
        begin_member(key);
        line_ += '"';
        text::LossyUtf8Stream decoder;
        decoded_.clear();
        decoder.decode(value, decoded_);
        decoder.finish(decoded_);
        text::append_json_escaped(decoded_, line_);
        line_ += '"';
        return *this;
    }

    // A text member for captured output, which may be far larger than any line should be: a
    // line that outgrows a piece goes out a piece at a time instead of being held whole, and
    // one that does not still goes out in one write when finished.
    [[nodiscard]] IoStatus long_text(std::string_view key, const CapturedOutput& value,
                                     ConsoleOutput& out) {
        begin_member(key);
        line_ += '"';
        text::LossyUtf8Stream decoder;
        PieceBuffer pieces(out);
        std::swap(pieces.text(), line_);
        const IoStatus status =
            pieces.add_in_slices(value, [&](std::string_view slice, std::string& into) {
                decoder.decode(slice, [&](std::string_view text) {
                    text::append_json_escaped(text, into);
                });
            });
        std::swap(pieces.text(), line_);
        if (!status.ok()) return status;
        decoded_.clear();
        decoder.finish(decoded_);
        text::append_json_escaped(decoded_, line_);
        line_ += '"';
        return {};
    }

    JsonLine& count(std::string_view key, std::uint64_t value) {
        begin_member(key);
        std::array<char, 24> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        line_.append(digits.data(), end);
        return *this;
    }

    JsonLine& flag(std::string_view key, bool value) {
        begin_member(key);
        line_ += value ? "true" : "false";
        return *this;
    }

    JsonLine& seconds(std::string_view key, Duration value) {
        begin_member(key);
        line_ += text::seconds(value);
        return *this;
    }

    // The complete line; the builder is spent afterwards.
    [[nodiscard]] std::string finish() {
        line_ += " }\n";
        return std::move(line_);
    }

private:
    void begin_member(std::string_view key) {
        line_ += members_ == 0 ? "{ \"" : ", \"";
        ++members_;
        line_ += key;
        line_ += "\": ";
    }

    std::string line_;
    std::string decoded_;
    int members_ = 0;
};

std::string_view result_event_word(TestOutcome::Kind kind) {
    switch (kind) {
        case TestOutcome::Kind::ok: return "ok";
        case TestOutcome::Kind::ignored: return "ignored";
        case TestOutcome::Kind::failed:
        case TestOutcome::Kind::failed_with_message:
        case TestOutcome::Kind::time_failed:
        case TestOutcome::Kind::bench: break;
    }
    return "failed";
}

std::string_view test_kind_word(TestKind kind) {
    switch (kind) {
        case TestKind::unit: return "unit";
        case TestKind::integration: return "integration";
        case TestKind::doc: return "doc";
        case TestKind::unknown: break;
    }
    return "unknown";
}

// A measured benchmark has an object of its own: its median and spread per iteration.
std::string bench_line(const TestDescriptor& desc, const BenchSummary& summary) {
    return JsonLine()
        .text("type", "bench")
        .text("name", desc.name)
        .count("median", summary.median_ns)
        .count("deviation", summary.deviation_ns)
        .finish();
}

}  // namespace

JsonWriter::JsonWriter(ConsoleOutput output, bool with_kinds)
    : out_(std::move(output)), with_kinds_(with_kinds) {}

IoStatus JsonWriter::discovery_start() {
    return out_.write(JsonLine().text("type", "suite").text("event", "discovery").finish());
}

IoStatus JsonWriter::test_discovered(const TestDescriptor& desc, std::string_view kind_word) {
    JsonLine line;
    line.text("type", kind_word)
        .text("event", "discovered")
        .text("name", desc.name)
        .flag("ignore", desc.ignore)
        .text("ignore_message", desc.ignore_message.value_or(""))
        .text("source_path", desc.source_file)
        .count("start_line", desc.start_line)
        .count("start_col", desc.start_column)
        .count("end_line", desc.end_line)
        .count("end_col", desc.end_column);
    if (with_kinds_) line.text("kind", test_kind_word(desc.kind));
    return out_.write(line.finish());
}

IoStatus JsonWriter::discovery_finish(const ListingTally& tally) {
    return out_.write(JsonLine()
                          .text("type", "suite")
                          .text("event", "completed")
                          .count("tests", tally.tests)
                          .count("benchmarks", tally.benchmarks)
                          .count("total", tally.tests + tally.benchmarks)
                          .count("ignored", tally.ignored)
                          .finish());
}

IoStatus JsonWriter::run_start(std::uint64_t count, std::optional<std::uint64_t> seed) {
    JsonLine line;
    line.text("type", "suite").text("event", "started").count("test_count", count);
    if (seed) line.count("shuffle_seed", *seed);
    return out_.write(line.finish());
}

IoStatus JsonWriter::test_start(const TestDescriptor& desc) {
    return out_.write(
        JsonLine().text("type", "test").text("event", "started").text("name", desc.name).finish());
}

IoStatus JsonWriter::timeout(const TestDescriptor& desc) {
    return out_.write(
        JsonLine().text("type", "test").text("event", "timeout").text("name", desc.name).finish());
}

IoStatus JsonWriter::result(const TestDescriptor& desc, const TestOutcome& outcome,
                            std::optional<Duration> execution_time,
                            const CapturedOutput& captured_output, const RunTally& tally) {
    using Kind = TestOutcome::Kind;
    if (outcome.kind == Kind::bench) return out_.write(bench_line(desc, outcome.bench));

    JsonLine line;
    line.text("type", "test").text("name", desc.name).text("event", result_event_word(outcome.kind));
    if (execution_time) line.seconds("exec_time", *execution_time);
    if (!captured_output.empty() && (outcome.kind != Kind::ok || tally.show_output)) {
        TARN_TRY(line.long_text("stdout", captured_output, out_));
    }
    // A test that ran again says so: flaky when it passed at last, and how often it failed.
    if (!outcome.earlier_failures.empty()) {
        line.flag("flaky", outcome.flaky()).count("failed_attempts", outcome.earlier_failures.size());
    }
    if (outcome.kind == Kind::failed_with_message) {
        line.text("message", outcome.message);
    } else if (outcome.kind == Kind::ignored && desc.ignore_message) {
        line.text("message", *desc.ignore_message);
    } else if (outcome.kind == Kind::time_failed) {
        line.text("reason", "time limit exceeded");
    }
    return out_.write(line.finish());
}

IoResult<bool> JsonWriter::run_finish(const RunTally& tally) {
    JsonLine line;
    line.text("type", "suite")
        .text("event", tally.succeeded() ? "ok" : "failed")
        .count("passed", tally.passed)
        .count("failed", tally.failed)
        .count("ignored", tally.ignored)
        .count("measured", tally.measured)
        .count("filtered_out", tally.filtered_out);
    if (tally.count_flaky) line.count("flaky", tally.flaky);
    if (tally.execution_time) line.seconds("exec_time", *tally.execution_time);
    TARN_TRY(out_.write(line.finish()));
    return tally.succeeded();
}

}  // namespace tarn
