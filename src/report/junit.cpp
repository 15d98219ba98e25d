// The JUnit document: the declaration when the run starts, everything else when it ends, all on
// one line. Results are kept in memory meanwhile, since the suite tag needs the final counts.
#include "report/writers.hpp"

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "text/text.hpp"

namespace tarn {

namespace {

std::string decimal(std::uint64_t value) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    return std::string(digits.data(), end);
}

// Attribute values come from test names and failure messages, which may hold any bytes.
std::string attribute(std::string_view bytes) {
    return text::xml_attribute(text::lossy_utf8(bytes));
}

std::string suite_tag(const RunTally& tally) {
    // An interrupt, or a test process's end that no test shows, is an error of the suite.
    const std::size_t errors = tally.process_failures.size() + (tally.interrupted ? 1 : 0);
    return "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"" + decimal(errors) +
           "\" failures=\"" +
           decimal(tally.failed) + "\" tests=\"" + decimal(tally.total) + "\" skipped=\"" +
           decimal(tally.ignored) + "\" >";
}

// "<testcase classname=".." name=".." time=".."" without the closing ">".
std::string open_prefix(const TestDescriptor& desc, Duration time, std::string_view root_class) {
    const JunitWriter::ClassAndName split = JunitWriter::split_name(desc.name, desc.kind, root_class);
    return "<testcase classname=\"" + attribute(split.class_name) + "\" name=\"" +
           attribute(split.name) + "\" time=\"" + text::seconds(time) + "\"";
}

// "<system-out>" with the output in CDATA sections, built in one pass a slice at a time.
IoStatus add_system_out(const CapturedOutput& captured_output, PieceBuffer& pieces) {
    pieces.text() += "<system-out>";
    text::CdataStream cdata;
    cdata.begin(pieces.text());
    TARN_TRY(pieces.add_in_slices(captured_output, [&](std::string_view slice, std::string& into) {
        cdata.add(slice, into);
    }));
    cdata.finish(pieces.text());
    pieces.text() += "</system-out>";
    return {};
}

// The failed attempts of a test that ran again, in the form Surefire writes for reruns:
// <flakyFailure> under a test that passed at last, <rerunFailure> under one that never did,
// each with that attempt's output.
IoStatus add_failed_attempts(const TestOutcome& outcome, PieceBuffer& pieces) {
    const std::string element = outcome.is_failure() ? "rerunFailure" : "flakyFailure";
    for (const FailedAttempt& attempt : outcome.earlier_failures) {
        pieces.text() += "<" + element;
        if (!attempt.message.empty()) pieces.text() += " message=\"" + attribute(attempt.message) + "\"";
        pieces.text() += " type=\"assert\">";
        if (!attempt.output.empty()) {
            CapturedOutput output;
            output.append(attempt.output);
            TARN_TRY(add_system_out(output, pieces));
        }
        pieces.text() += "</" + element + ">";
    }
    return {};
}

std::string_view trim_white_space(std::string_view text) {
    constexpr std::string_view white = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(white);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(white) - first + 1);
}

}  // namespace

JunitWriter::ClassAndName JunitWriter::split_name(std::string_view test_name, TestKind kind,
                                                  std::string_view root_class) {
    switch (kind) {
        case TestKind::unit: {
            // Cutting left to right at every "::" makes "a::::b" the pieces a, "" and b, so the
            // last cut found this way (not the last "::" in the text) separates the name.
            constexpr std::string_view separator = "::";
            std::size_t last_cut = std::string_view::npos;
            for (std::size_t at = test_name.find(separator); at != std::string_view::npos;
                 at = test_name.find(separator, at + separator.size())) {
                last_cut = at;
            }
            if (last_cut == std::string_view::npos) {
                return {std::string(root_class), std::string(test_name)};
            }
            return {std::string(test_name.substr(0, last_cut)),
                    std::string(test_name.substr(last_cut + separator.size()))};
        }
        case TestKind::integration: return {"integration", std::string(test_name)};
        case TestKind::doc: {
            // "{file} - {item}". A name without the separator keeps the whole name under the
            // class "doc"; with more than one, the first separates, since the item may hold one.
            constexpr std::string_view separator = " - ";
            const std::size_t cut = test_name.find(separator);
            if (cut == std::string_view::npos) {
                return {"doc", std::string(trim_white_space(test_name))};
            }
            return {std::string(trim_white_space(test_name.substr(0, cut))),
                    std::string(trim_white_space(test_name.substr(cut + separator.size())))};
        }
        case TestKind::unknown: break;
    }
    return {"unknown", std::string(test_name)};
}

IoStatus JunitWriter::write_test_case(const Record& record, bool show_output,
                                      std::string_view root_class, PieceBuffer& pieces) {
    using Kind = TestOutcome::Kind;
    const CapturedOutput& output = record.captured_output;
    std::string& text = pieces.text();
    switch (record.outcome.kind) {
        case Kind::ignored:
            return {};
        case Kind::ok:
            if ((output.empty() || !show_output) && record.outcome.earlier_failures.empty()) {
                text += open_prefix(record.desc, record.execution_time, root_class) + "/>";
                return pieces.write();
            }
            text += open_prefix(record.desc, record.execution_time, root_class) + ">";
            TARN_TRY(add_failed_attempts(record.outcome, pieces));
            if (!output.empty() && show_output) TARN_TRY(add_system_out(output, pieces));
            text += "</testcase>";
            return pieces.write();
        case Kind::bench: {
            // A measured benchmark shows its median time per iteration.
            const Duration median(static_cast<Duration::rep>(record.outcome.bench.median_ns));
            text += open_prefix(record.desc, median, root_class) + "/>";
            return pieces.write();
        }
        case Kind::time_failed:
            text += open_prefix(record.desc, record.execution_time, root_class) +
                    "><failure type=\"timeout\"/></testcase>";
            return pieces.write();
        case Kind::failed:
        case Kind::failed_with_message:
            break;
    }
    text += open_prefix(record.desc, record.execution_time, root_class) + ">";
    if (record.outcome.kind == Kind::failed_with_message) {
        text += "<failure message=\"" + attribute(record.outcome.message) + "\" type=\"assert\"/>";
    } else {
        text += "<failure type=\"assert\"/>";
    }
    TARN_TRY(add_failed_attempts(record.outcome, pieces));
    if (!output.empty()) TARN_TRY(add_system_out(output, pieces));
    text += "</testcase>";
    return pieces.write();
}

JunitWriter::JunitWriter(ConsoleOutput output, std::string root_class)
    : out_(std::move(output)), root_class_(std::move(root_class)) {}

IoStatus JunitWriter::discovery_start() { return {}; }

IoStatus JunitWriter::test_discovered(const TestDescriptor&, std::string_view) { return {}; }

IoStatus JunitWriter::discovery_finish(const ListingTally&) { return {}; }

IoStatus JunitWriter::run_start(std::uint64_t, std::optional<std::uint64_t>) {
    return out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

IoStatus JunitWriter::test_start(const TestDescriptor&) { return {}; }

IoStatus JunitWriter::timeout(const TestDescriptor&) { return {}; }

IoStatus JunitWriter::result(const TestDescriptor& desc, const TestOutcome& outcome,
                             std::optional<Duration> execution_time,
                             const CapturedOutput& captured_output, const RunTally& tally) {
    // Only output that the document shows is kept; copying it shares the tally's bytes.
    const bool shown = outcome.kind == TestOutcome::Kind::failed ||
                       outcome.kind == TestOutcome::Kind::failed_with_message ||
                       (outcome.kind == TestOutcome::Kind::ok && tally.show_output);
    records_.push_back(Record{desc, outcome, execution_time.value_or(Duration::zero()),
                              shown ? captured_output : CapturedOutput()});
    return {};
}

IoResult<bool> JunitWriter::run_finish(const RunTally& tally) {
    // The list is emptied whether or not the document gets out whole.
    const std::vector<Record> records = std::exchange(records_, {});
    TARN_TRY(out_.write("<testsuites>"));
    TARN_TRY(out_.write(suite_tag(tally)));
    PieceBuffer pieces(out_);
    for (const Record& record : records) {
        TARN_TRY(write_test_case(record, tally.show_output, root_class_, pieces));
    }
    TARN_TRY(out_.write("<system-out/><system-err/>"));
    TARN_TRY(out_.write("</testsuite></testsuites>"));
    TARN_TRY(out_.write("\n"));
    return tally.succeeded();
}

}  // namespace tarn
