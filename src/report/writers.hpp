// The four report writers (internal: the runner goes through make_run_writer; unit tests
// construct them directly).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/pieces.hpp"
#include "report/report.hpp"

namespace tarn {

class PrettyWriter final : public ReportWriter {
public:
    PrettyWriter(ConsoleOutput output, const WriterSettings& settings);
    IoStatus discovery_start() override;
    IoStatus test_discovered(const TestDescriptor& desc, std::string_view kind_word) override;
    IoStatus discovery_finish(const ListingTally& tally) override;
    IoStatus run_start(std::uint64_t count, std::optional<std::uint64_t> seed) override;
    IoStatus test_start(const TestDescriptor& desc) override;
    IoStatus timeout(const TestDescriptor& desc) override;
    IoStatus result(const TestDescriptor& desc, const TestOutcome& outcome,
                    std::optional<Duration> execution_time, const CapturedOutput& captured_output,
                    const RunTally& tally) override;
    IoResult<bool> run_finish(const RunTally& tally) override;

private:
    ConsoleOutput out_;
    WriterSettings settings_;
};

class TerseWriter final : public ReportWriter {
public:
    TerseWriter(ConsoleOutput output, const WriterSettings& settings);
    IoStatus discovery_start() override;
    IoStatus test_discovered(const TestDescriptor& desc, std::string_view kind_word) override;
    IoStatus discovery_finish(const ListingTally& tally) override;
    IoStatus run_start(std::uint64_t count, std::optional<std::uint64_t> seed) override;
    IoStatus test_start(const TestDescriptor& desc) override;
    IoStatus timeout(const TestDescriptor& desc) override;
    IoStatus result(const TestDescriptor& desc, const TestOutcome& outcome,
                    std::optional<Duration> execution_time, const CapturedOutput& captured_output,
                    const RunTally& tally) override;
    IoResult<bool> run_finish(const RunTally& tally) override;

private:
    // One result character; a full line then gets its progress text.
    [[nodiscard]] IoStatus write_short_result(std::string_view character, Color color);
    // " {result_count}/{planned_count}\n", after which a new line of characters begins.
    [[nodiscard]] IoStatus write_progress();
    [[nodiscard]] IoStatus write_failure_line(const TestDescriptor& desc);

    ConsoleOutput out_;
    WriterSettings settings_;
    std::uint64_t result_count_ = 0;
    std::uint64_t line_column_ = 0;
    std::uint64_t planned_count_ = 0;
};

class JsonWriter final : public ReportWriter {
public:
    // With `with_kinds`, a listed test's event also names its kind ("unit", "integration",
    // "doc" or "unknown"); without it every event has exactly its usual members.
    explicit JsonWriter(ConsoleOutput output, bool with_kinds = false);
    IoStatus discovery_start() override;
    IoStatus test_discovered(const TestDescriptor& desc, std::string_view kind_word) override;
    IoStatus discovery_finish(const ListingTally& tally) override;
    IoStatus run_start(std::uint64_t count, std::optional<std::uint64_t> seed) override;
    IoStatus test_start(const TestDescriptor& desc) override;
    IoStatus timeout(const TestDescriptor& desc) override;
    IoStatus result(const TestDescriptor& desc, const TestOutcome& outcome,
                    std::optional<Duration> execution_time, const CapturedOutput& captured_output,
                    const RunTally& tally) override;
    IoResult<bool> run_finish(const RunTally& tally) override;

private:
    ConsoleOutput out_;
    bool with_kinds_;
};

class JunitWriter final : public ReportWriter {
public:
    JunitWriter(ConsoleOutput output, std::string root_class);
    IoStatus discovery_start() override;
    IoStatus test_discovered(const TestDescriptor& desc, std::string_view kind_word) override;
    IoStatus discovery_finish(const ListingTally& tally) override;
    IoStatus run_start(std::uint64_t count, std::optional<std::uint64_t> seed) override;
    IoStatus test_start(const TestDescriptor& desc) override;
    IoStatus timeout(const TestDescriptor& desc) override;
    IoStatus result(const TestDescriptor& desc, const TestOutcome& outcome,
                    std::optional<Duration> execution_time, const CapturedOutput& captured_output,
                    const RunTally& tally) override;
    IoResult<bool> run_finish(const RunTally& tally) override;

    // The class and name a test case shows, cut from the test's name by its kind.
    struct ClassAndName {
        std::string class_name;
        std::string name;
        friend bool operator==(const ClassAndName&, const ClassAndName&) = default;
    };
    // `root_class` is the class of a unit test whose name holds no "::" (one outside any
    // namespace): the root namespace the table was registered under, or the program's name.
    [[nodiscard]] static ClassAndName split_name(std::string_view test_name, TestKind kind,
                                                 std::string_view root_class);

private:
    struct Record {
        TestDescriptor desc;
        TestOutcome outcome;
        Duration execution_time{};
        CapturedOutput captured_output;  // shares the bytes with the tally
    };
    // Writes one test case's element (nothing for an ignored test).
    [[nodiscard]] static IoStatus write_test_case(const Record& record, bool show_output,
                                                  std::string_view root_class, PieceBuffer& pieces);
    ConsoleOutput out_;
    std::string root_class_;
    std::vector<Record> records_;
};

// Forwards every call to a primary writer and then to a copy (the JUnit document of
// XML_OUTPUT_FILE beside the console report). An error of the primary is returned at once. An
// error of the copy only ends the copy, which gets no further call: the primary's report loses
// nothing, and run_finish returns the copy's error, named by `copy_name`, once the primary has
// written its summary.
class TeeWriter final : public ReportWriter {
public:
    // `copy_sink`, when given, is the sink `copy` writes to, kept alive as long as the copy.
    TeeWriter(std::unique_ptr<ReportWriter> primary, std::unique_ptr<ReportWriter> copy,
              std::string copy_name, std::unique_ptr<OutputSink> copy_sink = nullptr);
    // A copy that could not be set up: run_finish returns `error`.
    TeeWriter(std::unique_ptr<ReportWriter> primary, const IoError& error, std::string copy_name);

    IoStatus discovery_start() override;
    IoStatus test_discovered(const TestDescriptor& desc, std::string_view kind_word) override;
    IoStatus discovery_finish(const ListingTally& tally) override;
    IoStatus run_start(std::uint64_t count, std::optional<std::uint64_t> seed) override;
    IoStatus test_start(const TestDescriptor& desc) override;
    IoStatus timeout(const TestDescriptor& desc) override;
    IoStatus result(const TestDescriptor& desc, const TestOutcome& outcome,
                    std::optional<Duration> execution_time, const CapturedOutput& captured_output,
                    const RunTally& tally) override;
    IoResult<bool> run_finish(const RunTally& tally) override;

private:
    // Hands one call to the copy while it is still working, and keeps its first error.
    template <class Call>
    void to_copy(Call call);
    void copy_failed(const IoError& error);

    std::unique_ptr<ReportWriter> primary_;
    std::unique_ptr<OutputSink> copy_sink_;  // declared before the copy, so it outlives it
    std::unique_ptr<ReportWriter> copy_;     // null once the copy has failed
    std::string copy_name_;
    std::optional<IoError> copy_error_;
};

}  // namespace tarn
