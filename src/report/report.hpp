// The report writers' interface, the console output they write through, the log file, and the
// factory that picks one writer per process.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/io.hpp"
#include "options/options.hpp"
#include "core/results.hpp"
#include "core/sink.hpp"
#include "terminal/terminal.hpp"

namespace tarn {

// The colours of the result words, by role.
enum class Color : unsigned { red = 1, green = 2, yellow = 3, cyan = 6 };

// Standard output through a colour terminal, or plain. Every piece is written whole at once.
class ConsoleOutput {
public:
    // Plain output over `sink`, or through `terminal` when one was found.
    ConsoleOutput(OutputSink& sink, std::optional<ColorTerminal> terminal);

    // Standard output, through the terminal that the environment describes if any. Without
    // `colored` the output stays plain: the terminal description only ever serves coloured words,
    // and looking it up and parsing it costs about a quarter of the process's start-up.
    static ConsoleOutput for_standard_output(bool colored);

    [[nodiscard]] IoStatus write(std::string_view text);
    // The word in `color` when `colored` is set and the output is a colour terminal; else plain.
    [[nodiscard]] IoStatus write_colored(std::string_view word, Color color, bool colored);
    [[nodiscard]] bool has_terminal() const { return terminal_.has_value(); }

private:
    OutputSink* sink_;
    std::optional<ColorTerminal> terminal_;
};

// The interface of the four writers. The runner calls it from its own thread only, in the order
// listed: a listing is discovery_start, test_discovered per entry, discovery_finish; a run is
// run_start, per test test_start ... (timeout) ... result, then run_finish. After an operation
// returns an error the writer gets no further call. Arguments are borrowed for the call only.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;

    // A listing begins.
    [[nodiscard]] virtual IoStatus discovery_start() = 0;
    // One listed entry; kind_word is "test" or "benchmark".
    [[nodiscard]] virtual IoStatus test_discovered(const TestDescriptor& desc,
                                                   std::string_view kind_word) = 0;
    // The listing is complete.
    [[nodiscard]] virtual IoStatus discovery_finish(const ListingTally& tally) = 0;
    // A run of `count` selected tests begins; `seed` is present when the order was shuffled.
    [[nodiscard]] virtual IoStatus run_start(std::uint64_t count,
                                             std::optional<std::uint64_t> seed) = 0;
    // A test is about to start.
    [[nodiscard]] virtual IoStatus test_start(const TestDescriptor& desc) = 0;
    // A test has been running for LONG_TEST_WARNING_SECONDS.
    [[nodiscard]] virtual IoStatus timeout(const TestDescriptor& desc) = 0;
    // A test has finished; the tally does not count it yet.
    [[nodiscard]] virtual IoStatus result(const TestDescriptor& desc, const TestOutcome& outcome,
                                          std::optional<Duration> execution_time,
                                          const CapturedOutput& captured_output,
                                          const RunTally& tally) = 0;
    // The run is complete; answers whether it succeeded (tally.succeeded()).
    [[nodiscard]] virtual IoResult<bool> run_finish(const RunTally& tally) = 0;
};

inline constexpr unsigned LONG_TEST_WARNING_SECONDS = 60;

// What a run's writer is told when it is created.
struct WriterSettings {
    bool colored = false;
    std::size_t name_width = 0;  // longest_padded_name
    bool parallel = false;
    std::optional<TimeOptions> time_options;
    // The JUnit class of a unit test outside any namespace: the table's root namespace, or else
    // the program's name.
    std::string root_class = {};
};

[[nodiscard]] std::unique_ptr<ReportWriter> make_run_writer(ReportFormat format,
                                                            ConsoleOutput output,
                                                            const WriterSettings& settings);
// `writer`, with the run's JUnit document written to the file at `path` as well: the bytes
// `--format junit` prints, whatever the writer's format. A file that cannot be created or written
// is the run's output error, returned by run_finish after the writer's own summary.
[[nodiscard]] std::unique_ptr<ReportWriter> with_junit_file(std::unique_ptr<ReportWriter> writer,
                                                            const std::string& path,
                                                            std::string root_class);
// json lists as JSON, terse as terse, pretty and junit as pretty; never coloured. With
// `with_kinds`, each JSON "discovered" event ends with the test's "kind".
[[nodiscard]] std::unique_ptr<ReportWriter> make_listing_writer(ReportFormat format,
                                                                ConsoleOutput output,
                                                                bool with_kinds = false);

// Whether a run's console writer colours its words (isatty on descriptor 1 under auto).
[[nodiscard]] bool decide_colored(ColorMode mode, bool no_capture, bool stdout_is_terminal);

// The log file of a run or listing: created empty (0666 before the umask), unbuffered.
class LogFile {
public:
    [[nodiscard]] static IoResult<std::unique_ptr<LogFile>> create(const std::string& path);

    [[nodiscard]] IoStatus write(std::string_view line) { return file_->write(line); }

private:
    explicit LogFile(std::unique_ptr<FileSink> file) : file_(std::move(file)) {}
    std::unique_ptr<FileSink> file_;
};

// The text a benchmark's result shows: "{median} ns/iter (+/- {deviation})", digits grouped.
[[nodiscard]] std::string bench_summary_text(const BenchSummary& summary);

// "{word} {name}[ <{time}>]\n" for a finished test.
[[nodiscard]] IoStatus log_outcome(LogFile& log, const TestDescriptor& desc,
                                   const TestOutcome& outcome,
                                   std::optional<Duration> execution_time);
// "{kind_word} {name}\n" for a listed test.
[[nodiscard]] IoStatus log_listed(LogFile& log, std::string_view kind_word,
                                  const TestDescriptor& desc);

}  // namespace tarn
