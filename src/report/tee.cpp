// The tee: one run reported by two writers, the console's and a JUnit document in a file.
#include "report/writers.hpp"

#include <utility>

namespace tarn {

// The copy writes through a plain pointer to its sink, so the tee takes ownership of the sink as
// well, and the sink has to live as long as the copy does.
TeeWriter::TeeWriter(std::unique_ptr<ReportWriter> primary, std::unique_ptr<ReportWriter> copy,
                     std::string copy_name, std::unique_ptr<OutputSink> copy_sink)
    : primary_(std::move(primary)),
      copy_sink_(std::move(copy_sink)),
      copy_(std::move(copy)),
      copy_name_(std::move(copy_name)) {}

// Used when the file could not be created: copy_ stays null, the primary writer reports the run as
// usual, and the stored error waits for run_finish().
TeeWriter::TeeWriter(std::unique_ptr<ReportWriter> primary, const IoError& error,
                     std::string copy_name)
    : primary_(std::move(primary)), copy_name_(std::move(copy_name)) {
    copy_failed(error);
}

// Dropping the copy keeps the rule that a writer gets no call after an error. It also keeps the
// first error, since later calls find no copy that could fail again.
void TeeWriter::copy_failed(const IoError& error) {
    copy_error_ = IoError{error.os_error, copy_name_ + ": " + error.description()};
    copy_.reset();
}

// Returns nothing on purpose: a failing copy must not stop the console's report, so its error is
// only stored.
template <class Call>
void TeeWriter::to_copy(Call call) {
    if (!copy_) return;
    if (IoStatus written = call(*copy_); !written.ok()) copy_failed(written.error());
}

IoStatus TeeWriter::discovery_start() {
    // The primary goes first here and in the methods below. Its error returns at once, before the
    // copy sees the event.
    TARN_TRY(primary_->discovery_start());
    to_copy([](ReportWriter& copy) { return copy.discovery_start(); });
    return {};
}

IoStatus TeeWriter::test_discovered(const TestDescriptor& desc, std::string_view kind_word) {
    TARN_TRY(primary_->test_discovered(desc, kind_word));
    to_copy([&](ReportWriter& copy) { return copy.test_discovered(desc, kind_word); });
    return {};
}

IoStatus TeeWriter::discovery_finish(const ListingTally& tally) {
    TARN_TRY(primary_->discovery_finish(tally));
    to_copy([&](ReportWriter& copy) { return copy.discovery_finish(tally); });
    return {};
}

IoStatus TeeWriter::run_start(std::uint64_t count, std::optional<std::uint64_t> seed) {
    TARN_TRY(primary_->run_start(count, seed));
    to_copy([&](ReportWriter& copy) { return copy.run_start(count, seed); });
    return {};
}

IoStatus TeeWriter::test_start(const TestDescriptor& desc) {
    TARN_TRY(primary_->test_start(desc));
    to_copy([&](ReportWriter& copy) { return copy.test_start(desc); });
    return {};
}

IoStatus TeeWriter::timeout(const TestDescriptor& desc) {
    TARN_TRY(primary_->timeout(desc));
    to_copy([&](ReportWriter& copy) { return copy.timeout(desc); });
    return {};
}

IoStatus TeeWriter::result(const TestDescriptor& desc, const TestOutcome& outcome,
                           std::optional<Duration> execution_time,
                           const CapturedOutput& captured_output, const RunTally& tally) {
    TARN_TRY(primary_->result(desc, outcome, execution_time, captured_output, tally));
    to_copy([&](ReportWriter& copy) {
        return copy.result(desc, outcome, execution_time, captured_output, tally);
    });
    return {};
}

// The copy is finished only after the primary has written its summary, and an error of the primary
// takes precedence over one of the copy.
IoResult<bool> TeeWriter::run_finish(const RunTally& tally) {
    IoResult<bool> succeeded = primary_->run_finish(tally);
    if (!succeeded.ok()) return succeeded;
    if (copy_) {
        IoResult<bool> copied = copy_->run_finish(tally);
        if (!copied.ok()) copy_failed(copied.error());
    }
    // Covers a failure at any stage, from creating the file to its last write. It replaces the
    // answer even when all tests passed, so a lost document cannot look like success.
    if (copy_error_) return *copy_error_;
    return succeeded;
}

std::unique_ptr<ReportWriter> with_junit_file(std::unique_ptr<ReportWriter> writer,
                                              const std::string& path, std::string root_class) {
    // Becomes the prefix of the error text: for the path "out.xml" it reads "XML_OUTPUT_FILE
    // out.xml: " and then the description.
    std::string name = "XML_OUTPUT_FILE " + path;
    IoResult<std::unique_ptr<FileSink>> file = FileSink::create(path);
    if (!file.ok()) return std::make_unique<TeeWriter>(std::move(writer), file.error(), name);
    std::unique_ptr<FileSink> sink = std::move(file.value());
    // A document for a file: never coloured, whatever the console is.
    auto copy = std::make_unique<JunitWriter>(ConsoleOutput(*sink, std::nullopt), std::move(root_class));
    // Moving the pointer leaves the FileSink itself where it is, so the address that the copy's
    // ConsoleOutput holds stays valid.
    return std::make_unique<TeeWriter>(std::move(writer), std::move(copy), std::move(name),
                                       std::move(sink));
}

}  // namespace tarn
