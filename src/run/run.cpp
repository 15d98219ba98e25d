// The entry, the run and the listing: everything the runner's thread does.
#include "run/run.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <map>

#include "core/capture.hpp"
#include "report/report.hpp"

namespace tarn {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> long_test_warning_ms{LONG_TEST_WARNING_SECONDS * 1000};

// The process's arguments, handed over by the C runtime before main.
std::vector<std::string>& process_arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

void remember_arguments(int argc, char** argv, char**) {
    for (int i = 0; i < argc; ++i) process_arguments().emplace_back(argv[i]);
}

// glibc passes argc and argv to the functions of .init_array.
__attribute__((used, section(".init_array"))) void (*capture_arguments)(int, char**, char**) =
    &remember_arguments;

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

// One run: the writer, the tally and the log file, fed one event at a time.
class Run {
public:
    Run(const RunOptions& options, ReportWriter& writer, LogFile* log) : writer_(writer) {
        tally_.log_file = log;
        tally_.show_output = options.show_output;
    }

    [[nodiscard]] IoStatus handle(RunEvent event) {
        return std::visit([this](auto& e) { return on(e); }, event);
    }
    [[nodiscard]] RunTally& tally() { return tally_; }

private:
    IoStatus on(const event::FilteredOut& e) {
        tally_.filtered_out = e.count;
        return {};
    }
    IoStatus on(const event::RunStart& e) {
        tally_.total = e.count;
        return writer_.run_start(e.count, e.seed);
    }
    IoStatus on(const event::TestStart& e) { return writer_.test_start(e.desc); }
    IoStatus on(const event::Timeout& e) { return writer_.timeout(e.desc); }
    IoStatus on(event::Result& e) {
        FinishedTest& finished = e.finished;
        if (tally_.log_file != nullptr) {
            TARN_TRY(log_outcome(*tally_.log_file, finished.desc, finished.outcome,
                                 finished.execution_time));
        }
        TARN_TRY(writer_.result(finished.desc, finished.outcome, finished.execution_time,
                                finished.captured_output, tally_));
        tally_.record(std::move(finished));
        return {};
    }

    ReportWriter& writer_;
    RunTally tally_;
};

struct Schedule {
    const RunOptions& options;
    Run& run;
    std::shared_ptr<ResultChannel> channel;
    bool stopped = false;  // by fail-fast

    // Joins the test's thread and reports its result; true when fail-fast stops the schedule.
    IoResult<bool> finish(FinishedTest finished, std::optional<TestThread> thread) {
        if (thread) finished.outcome = outcome_after_join(std::move(finished.outcome), thread->join());
        const bool failing = finished.outcome.is_failure();
        TARN_TRY(run.handle(event::Result{std::move(finished)}));
        return failing && options.fail_fast;
    }

    IoStatus sequential(const std::vector<TestCase>& tests, const std::vector<std::uint64_t>& ids) {
        for (std::size_t i = 0; i < tests.size(); ++i) {
            TARN_TRY(run.handle(event::TestStart{tests[i].desc}));
            std::optional<TestThread> thread =
                start_test(options, !options.execute_tests, ids[i], tests[i], channel);
            auto stop = finish(channel->receive(), std::move(thread));
            if (!stop.ok()) return stop.error();
            if (stop.value()) {
                stopped = true;
                return {};
            }
        }
        return {};
    }

    IoStatus parallel(const std::vector<TestCase>& tests, const std::vector<std::uint64_t>& ids,
                      std::uint64_t concurrency) {
        struct Warning {
            std::uint64_t id;
            TestDescriptor desc;
            Clock::time_point deadline;
        };
        const auto warning_age = std::chrono::milliseconds(long_test_warning_ms.load());
        std::map<std::uint64_t, std::optional<TestThread>> running;
        std::deque<Warning> warnings;
        std::size_t next = 0;
        while (next < tests.size() || !running.empty()) {
            while (running.size() < concurrency && next < tests.size()) {
                const TestCase& test = tests[next];
                const auto deadline = Clock::now() + warning_age;
                TARN_TRY(run.handle(event::TestStart{test.desc}));
                running.emplace(ids[next], start_test(options, !options.execute_tests, ids[next],
                                                      test, channel));
                warnings.push_back({ids[next], test.desc, deadline});
                ++next;
            }
            std::optional<FinishedTest> finished;
            while (!finished) {
                if (warnings.empty()) {
                    finished = channel->receive();
                } else {
                    finished = channel->receive_until(warnings.front().deadline);
                }
                const auto now = Clock::now();
                while (!warnings.empty() && warnings.front().deadline <= now) {
                    Warning warning = std::move(warnings.front());
                    warnings.pop_front();
                    if (running.count(warning.id) != 0) {
                        TARN_TRY(run.handle(event::Timeout{std::move(warning.desc)}));
                    }
                }
            }
            auto entry = running.find(finished->test_id);
            std::optional<TestThread> thread;
            if (entry != running.end()) {
                thread = std::move(entry->second);
                running.erase(entry);
            }
            auto stop = finish(std::move(*finished), std::move(thread));
            if (!stop.ok()) return stop.error();
            if (stop.value()) {
                // Tests still running are left behind; the channel outlives them.
                for (auto& [id, handle] : running) {
                    if (handle) handle->detach();
                }
                stopped = true;
                return {};
            }
        }
        return {};
    }
};

}  // namespace

IoResult<bool> run_console(const RunOptions& options, const std::vector<TestCase>& tests) {
    WriterSettings settings;
    settings.name_width = longest_padded_name(tests);
    settings.colored = decide_colored(options.color, options.no_capture, stdout_is_terminal());
    settings.parallel = effective_thread_count(options) > 1;
    settings.time_options = options.time_options;
    std::unique_ptr<ReportWriter> writer = make_run_writer(
        options.format, ConsoleOutput::for_standard_output(settings.colored), settings);
    if (options.xml_output_file) {
        writer = with_junit_file(std::move(writer), *options.xml_output_file);
    }

    auto opened = open_log(options);
    if (!opened.ok()) return opened.error();
    std::unique_ptr<LogFile> log = std::move(opened.value());
    TARN_TRY(acknowledge_shard_settings(options));
    Run run(options, *writer, log.get());
    const auto started = Clock::now();

    std::vector<TestCase> selected = select_tests(options, tests);
    // Tests of the other shards count as filtered out.
    if (options.shard) keep_shard(*options.shard, selected);
    const std::uint64_t filtered_out = tests.size() - selected.size();
    // Tests and measured benchmarks, each in selection order, numbered across both.
    std::vector<TestCase> to_run;
    std::vector<std::uint64_t> test_ids;
    std::vector<TestCase> benchmarks;
    std::vector<std::uint64_t> bench_ids;
    for (std::uint64_t id = 0; id < selected.size(); ++id) {
        TestCase& test = selected[id];
        if (options.run_benchmarks && test.is_benchmark()) {
            test.desc.name_padding = NamePadding::pad_on_right;
            benchmarks.push_back(std::move(test));
            bench_ids.push_back(id);
        } else {
            to_run.push_back(std::move(test));
            test_ids.push_back(id);
        }
    }

    TARN_TRY(run.handle(event::FilteredOut{filtered_out}));
    const std::optional<std::uint64_t> seed = choose_shuffle_seed(options);
    TARN_TRY(run.handle(event::RunStart{to_run.size() + benchmarks.size(), seed}));
    const std::uint64_t concurrency = effective_thread_count(options);
    if (seed) {
        const std::vector<std::size_t> order = shuffle_permutation(*seed, to_run);
        std::vector<TestCase> shuffled;
        std::vector<std::uint64_t> shuffled_ids;
        for (const std::size_t from : order) {
            shuffled.push_back(std::move(to_run[from]));
            shuffled_ids.push_back(test_ids[from]);
        }
        to_run = std::move(shuffled);
        test_ids = std::move(shuffled_ids);
    }

    Schedule schedule{options, run, std::make_shared<ResultChannel>()};
    if (concurrency == 1) {
        TARN_TRY(schedule.sequential(to_run, test_ids));
    } else {
        TARN_TRY(schedule.parallel(to_run, test_ids, concurrency));
    }
    if (options.run_benchmarks && !schedule.stopped) {
        for (std::size_t i = 0; i < benchmarks.size(); ++i) {
            TARN_TRY(run.handle(event::TestStart{benchmarks[i].desc}));
            (void)start_test(options, false, bench_ids[i], benchmarks[i], schedule.channel);
            TARN_TRY(run.handle(event::Result{schedule.channel->receive()}));
        }
    }
    run.tally().execution_time = std::chrono::duration_cast<Duration>(Clock::now() - started);
    return writer->run_finish(run.tally());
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

void runner_main(const std::vector<std::string>& arguments, std::vector<TestCase> tests) {
    CommandLineOutcome parsed = parse_command_line(arguments);
    if (std::holds_alternative<HelpShown>(parsed)) return;
    if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
        write_error_line("error: " + error->message + "\n");
        end_process(101);
    }
    const RunOptions& options = std::get<RunOptions>(parsed);
    if (options.list) {
        if (IoStatus listed = list_console(options, tests); !listed.ok()) {
            write_error_line("error: io error when listing tests: " + listed.error().description() +
                             "\n");
            end_process(101);
        }
        return;
    }
    IoResult<bool> outcome = [&] {
        std::optional<RunHooks> hooks;
        if (!options.no_capture) hooks.emplace();
        return run_console(options, tests);
    }();
    if (!outcome.ok()) {
        write_error_line("error: io error when writing the test report: " +
                         outcome.error().description() + "\n");
        end_process(101);
    }
    if (!outcome.value()) end_process(101);
}

void runner_main_static(std::vector<TestCase> table) {
    // Writing to a closed standard output must be an output error, not a silent death.
    ::signal(SIGPIPE, SIG_IGN);
    runner_main(process_arguments(), std::move(table));
}

namespace seams {
void set_long_test_warning(std::chrono::milliseconds age) { long_test_warning_ms.store(age.count()); }
}  // namespace seams

}  // namespace tarn
