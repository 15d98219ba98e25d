// The log file: one line per finished or listed test, written as it happens.
#include "report/report.hpp"

#include "report/console_common.hpp"

namespace tarn {

// When the file cannot be created, the error goes back to the caller and no LogFile exists, so a
// LogFile in hand starts out owning an open sink.
IoResult<std::unique_ptr<LogFile>> LogFile::create(const std::string& path) {
    IoResult<std::unique_ptr<FileSink>> file = FileSink::create(path);
    if (!file.ok()) return file.error();
    // The constructor is private, which std::make_unique cannot reach, so this static member calls
    // new and hands the pointer straight to its owner.
    return std::unique_ptr<LogFile>(new LogFile(std::move(file.value())));
}

namespace {

std::string outcome_word(const TestDescriptor& desc, const TestOutcome& outcome) {
    using Kind = TestOutcome::Kind;
    switch (outcome.kind) {
        case Kind::ok: return "ok";
        case Kind::failed: return "failed";
        case Kind::failed_with_message: return "failed: " + outcome.message;
        case Kind::ignored:
            return desc.ignore_message ? "ignored: " + *desc.ignore_message : "ignored";
        case Kind::time_failed: return "failed (time limit exceeded)";
        case Kind::bench: return bench_summary_text(outcome.bench);
    }
    // Reached only by a value that no case matches. Without a default label a compiler can warn
    // when a new kind is left out.
    return {};
}

}  // namespace

IoStatus log_outcome(LogFile& log, const TestDescriptor& desc, const TestOutcome& outcome,
                     std::optional<Duration> execution_time) {
    std::string line = outcome_word(desc, outcome) + " " + desc.name;
    // No space is added here, so the time text has to bring its own separator.
    if (execution_time) line += console::execution_time_text(*execution_time);
    line += '\n';
    return log.write(line);
}

IoStatus log_listed(LogFile& log, std::string_view kind_word, const TestDescriptor& desc) {
    std::string line(kind_word);
    line += ' ';
    line += desc.name;
    line += '\n';
    return log.write(line);
}

}  // namespace tarn
