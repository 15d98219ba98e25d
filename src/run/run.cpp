// The entry, the run as a sequence of steps, and the listing.
#include "run/run.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>

#include "core/capture.hpp"
#include "core/death.hpp"
#include "core/registry.hpp"
#include "core/sink.hpp"
#include "report/report.hpp"
#include "run/alone.hpp"
#include "run/run_report.hpp"
#include "run/supervised.hpp"
#include "supervise/descriptors.hpp"

namespace tarn {
namespace {

using Clock = std::chrono::steady_clock;

// The process's arguments, handed over before main by the argv hook (src/argv_hook) when the
// program keeps it.
std::optional<std::vector<std::string>>& remembered_arguments() {
    static std::optional<std::vector<std::string>> arguments;
    return arguments;
}

// Without the argv hook, the arguments as the kernel handed them to the process: each ends with
// a NUL byte.
std::vector<std::string> arguments_from_proc() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file.is_open()) runner_failure("cannot read the command line from /proc/self/cmdline");
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        arguments.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return arguments;
}

// The JUnit class of a unit test outside any namespace: the root namespace the table was taken
// under, or else the program's name, without its folder.
std::string root_class_of(const std::vector<std::string>& arguments) {
    if (!registered_root_namespace().empty()) return registered_root_namespace();
    if (arguments.empty()) return "unknown";
    const std::string& program = arguments.front();
    return program.substr(program.rfind('/') + 1);
}

void write_error_line(const std::string& text) {
    FdSink sink(STDERR_FILENO);
    (void)sink.write(text);
}

// The log file the options ask for, created empty; null when none is asked for.
IoResult<std::unique_ptr<LogFile>> open_log(const RunOptions& options) {
    if (!options.log_file) return std::unique_ptr<LogFile>();
    return LogFile::create(*options.log_file);
}

// The build tool deletes the status file before a sharded run and takes the file's presence
// afterwards as the sign that this runner honoured the shard settings.
IoStatus acknowledge_shard_settings(const RunOptions& options) {
    if (!options.shard_status_file) return {};
    if (IoStatus touched = touch_file(*options.shard_status_file); !touched.ok()) {
        return IoError{touched.error().os_error, "TEST_SHARD_STATUS_FILE " +
                                                     *options.shard_status_file + ": " +
                                                     touched.error().description()};
    }
    return {};
}

bool stdout_is_terminal() {
    const int saved = errno;  // isatty sets errno for anything that is not a terminal
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    errno = saved;
    return terminal;
}

// The line after the summary of an interrupted run, naming the tests it stopped.
std::string interrupted_line(const WorkList& work, const std::vector<Position>& positions) {
    std::string line = "run interrupted; tests still running:";
    if (positions.empty()) line += " none";
    for (std::size_t i = 0; i < positions.size(); ++i) {
        line += i == 0 ? " " : ", ";
        line += work.items[positions[i].index].desc.name;
    }
    return line + "\n";
}

// The writer of the console report, teed into a JUnit file when the build tool asks for one.
std::unique_ptr<ReportWriter> make_console_writer(const RunOptions& options,
                                                  const std::vector<TestCase>& tests,
                                                  std::string root_class) {
    WriterSettings settings;
    settings.root_class = std::move(root_class);
    settings.name_width = longest_padded_name(tests);
    settings.colored = decide_colored(options.color, options.no_capture, stdout_is_terminal());
    settings.parallel = effective_thread_count(options) > 1;
    settings.time_options = options.time_options;
    std::unique_ptr<ReportWriter> writer = make_run_writer(
        options.format, ConsoleOutput::for_standard_output(settings.colored), settings);
    if (!options.xml_output_file) return writer;
    return with_junit_file(std::move(writer), *options.xml_output_file, settings.root_class);
}

// The report's tail once the tests have ended: the summary and, after an interrupt, the line
// naming the tests it stopped. An interrupt now waits for the report, so that every document
// is finished, and then fails the run.
IoResult<bool> write_tail(const RunOptions& options, const WorkList& work, const WorkListEnd& end,
                          ReportWriter& writer, RunTally& tally) {
    tally.interrupted = end.interrupted;
    // A run in this process watches on through its report; an interrupt after its last test
    // fails the run as one during the report does.
    std::optional<supervise::InterruptWatch> own_watch;
    const supervise::InterruptWatch& report_interrupts =
        end.interrupts ? *end.interrupts : own_watch.emplace();
    auto succeeded = writer.run_finish(tally);
    if (!succeeded.ok()) return succeeded;
    if (end.interrupted &&
        (options.format == ReportFormat::pretty || options.format == ReportFormat::terse)) {
        FdSink out(STDOUT_FILENO);
        TARN_TRY(out.write(interrupted_line(work, end.still_running)));
    }
    if (end.interrupted || report_interrupts.received()) return false;
    return succeeded;
}

}  // namespace

IoResult<bool> run_console(const RunOptions& options, const std::vector<TestCase>& tests,
                           std::string root_class) {
    const std::unique_ptr<ReportWriter> writer =
        alone::continue_report(make_console_writer(options, tests, std::move(root_class)));
    auto opened = open_log(options);
    if (!opened.ok()) return opened.error();
    const std::unique_ptr<LogFile> log = std::move(opened.value());
    TARN_TRY(acknowledge_shard_settings(options));
    RunReport report(options, *writer, log.get());
    report.tally().count_flaky = test_retries() > 0;
    const auto started = alone::run_started(Clock::now());

    const WorkList work = build_work_list(options, tests);
    TARN_TRY(report.handle(event::FilteredOut{work.filtered_out}));
    TARN_TRY(report.handle(event::RunStart{work.items.size(), work.seed}));
    auto ran = run_work_list(options, work, report);
    if (!ran.ok()) return ran.error();
    report.tally().execution_time = std::chrono::duration_cast<Duration>(Clock::now() - started);
    // `ran` keeps the finishing test processes until the report is written.
    return write_tail(options, work, ran.value(), *writer, report.tally());
}

IoStatus list_console(const RunOptions& options, const std::vector<TestCase>& tests) {
    std::unique_ptr<ReportWriter> writer =
        make_listing_writer(options.format, ConsoleOutput::for_standard_output(false),
                            options.list_kinds);
    auto opened = open_log(options);
    if (!opened.ok()) return opened.error();
    std::unique_ptr<LogFile> log = std::move(opened.value());
    ListingTally tally;
    tally.log_file = log.get();
    TARN_TRY(writer->discovery_start());
    for (const TestCase& test : select_tests(options, tests)) {
        const std::string_view kind_word = test.is_benchmark() ? "benchmark" : "test";
        ++(test.is_benchmark() ? tally.benchmarks : tally.tests);
        if (test.desc.ignore) ++tally.ignored;
        TARN_TRY(writer->test_discovered(test.desc, kind_word));
        if (log) TARN_TRY(log_listed(*log, kind_word, test.desc));
    }
    return writer->discovery_finish(tally);
}

void runner_main(const std::vector<std::string>& arguments, const std::vector<TestCase>& tests) {
    // A process started for a death check runs that check's statement and nothing else.
    run_death_check_if_asked(tests);
    CommandLineOutcome parsed = parse_command_line(arguments);
    if (std::holds_alternative<HelpShown>(parsed)) return;
    if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
        write_error_line("error: " + error->message + "\n");
        end_process(failure_status);
    }
    const RunOptions& options = std::get<RunOptions>(parsed);
    if (options.list) {
        if (IoStatus listed = list_console(options, tests); !listed.ok()) {
            write_error_line("error: io error when listing tests: " + listed.error().description() +
                             "\n");
            end_process(failure_status);
        }
        return;
    }
    IoResult<bool> outcome = [&]() -> IoResult<bool> {
        try {
            std::optional<RunHooks> hooks;
            if (!options.no_capture) hooks.emplace();
            return run_rounds(options, tests, root_class_of(arguments));
        } catch (const std::bad_alloc&) {
            // Memory refused to the runner's thread (a huge output under a memory limit) is a
            // situation the runner cannot go on from. Unwinding has released what the run held,
            // so the report can still be written.
            runner_failure("the test runner ran out of memory");
        }
    }();
    if (!outcome.ok()) {
        write_error_line("error: io error when writing the test report: " +
                         outcome.error().description() + "\n");
        end_process(failure_status);
    }
    if (!outcome.value()) end_process(failure_status);
}

void remember_arguments(int argc, char** argv) {
    std::vector<std::string>& arguments = remembered_arguments().emplace();
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
}

void runner_main_static(std::vector<TestCase> table) {
    // Writing to a closed standard output must be an output error, not a silent death.
    ::signal(SIGPIPE, SIG_IGN);
    std::optional<std::vector<std::string>>& arguments = remembered_arguments();
    // The table is never destroyed: the process ends after the run, and freeing every test's
    // strings on the way out is work the kernel does anyway, in one go.
    static auto* const kept_table = new std::vector<TestCase>();
    *kept_table = std::move(table);
    runner_main(arguments ? *arguments : arguments_from_proc(), *kept_table);
}

}  // namespace tarn
