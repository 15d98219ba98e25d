// The entry, the run and the listing: everything the runner's thread does.
#include "run/run.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <span>

#include "core/capture.hpp"
#include "core/death.hpp"
#include "core/registry.hpp"
#include "core/sink.hpp"
#include "report/report.hpp"
#include "supervise/descriptors.hpp"
#include "supervise/supervise.hpp"

namespace tarn {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> long_test_warning_ms{LONG_TEST_WARNING_SECONDS * 1000};

// How long a test process holds back events while its tests finish quickly.
constexpr auto batching_delay = std::chrono::milliseconds(2);
// How often a run in the runner's own process looks for an interrupt while it waits.
constexpr auto interrupt_look = std::chrono::milliseconds(50);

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
        // A test that skipped itself shows its reason where an ignore marker's stands.
        if (finished.outcome.kind == TestOutcome::Kind::ignored && !finished.outcome.message.empty()) {
            finished.desc.ignore_message = finished.outcome.message;
        }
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

// Where a schedule's events go: the run's writer in this process, or the pipe to the runner's
// process from a test process. `id` is the number the schedule knows the test by.
class ScheduleEvents {
public:
    virtual ~ScheduleEvents() = default;
    [[nodiscard]] virtual IoStatus test_start(std::uint64_t id, const TestDescriptor& desc) = 0;
    [[nodiscard]] virtual IoStatus timeout(std::uint64_t id, TestDescriptor desc) = 0;
    [[nodiscard]] virtual IoStatus result(FinishedTest finished) = 0;
    // Since when the oldest event held back has waited, to go out together with the events
    // after it; none when nothing is held.
    [[nodiscard]] virtual std::optional<Clock::time_point> holding_since() const {
        return std::nullopt;
    }
    // The schedule is about to wait for long: held events go out now.
    virtual void before_wait() {}
    // A test is about to start, on whichever thread starts it; it is announced later, by
    // test_start on the runner's thread. Must be safe to call from any thread.
    virtual void launching(std::uint64_t /*id*/) {}
    // What sees each finished test on its own thread, as soon as it has finished; none when
    // `result` is enough. Outlives the schedule: tests that fail-fast left behind still call it.
    [[nodiscard]] virtual ResultChannel::Observer finished_observer() { return {}; }
    // Whether SIGINT or SIGTERM has stopped the run; only a run in the runner's own process
    // watches for them (a test process is stopped by its runner).
    [[nodiscard]] virtual bool watches_interrupts() const { return false; }
    [[nodiscard]] virtual bool interrupted() const { return false; }
};

// The events of a run in this process, straight to the run.
class LocalEvents final : public ScheduleEvents {
public:
    LocalEvents(Run& run, const supervise::InterruptWatch& interrupts)
        : run_(run), interrupts_(interrupts) {}
    bool watches_interrupts() const override { return true; }
    bool interrupted() const override { return interrupts_.received(); }
    IoStatus test_start(std::uint64_t, const TestDescriptor& desc) override {
        return run_.handle(event::TestStart{desc});
    }
    IoStatus timeout(std::uint64_t, TestDescriptor desc) override {
        return run_.handle(event::Timeout{std::move(desc)});
    }
    IoStatus result(FinishedTest finished) override {
        return run_.handle(event::Result{std::move(finished)});
    }

private:
    Run& run_;
    const supervise::InterruptWatch& interrupts_;
};

// The events of a test process, which knows its tests by their positions in the work list.
class ChildEvents final : public ScheduleEvents {
public:
    explicit ChildEvents(supervise::EventSender& sender) : sender_(sender) {}
    IoStatus test_start(std::uint64_t position, const TestDescriptor&) override {
        sender_.started(static_cast<std::uint32_t>(position));
        return {};
    }
    IoStatus timeout(std::uint64_t position, TestDescriptor) override {
        sender_.warning(static_cast<std::uint32_t>(position));
        return {};
    }
    // The test's own thread has sent it already (finished_observer).
    IoStatus result(FinishedTest) override { return {}; }
    ResultChannel::Observer finished_observer() override {
        return [&sender = sender_](const FinishedTest& finished) {
            sender.result(static_cast<std::uint32_t>(finished.test_id), finished);
        };
    }
    std::optional<Clock::time_point> holding_since() const override {
        const std::optional<std::int64_t> since = sender_.holding_since();
        if (!since) return std::nullopt;
        // The monotonic clock is the steady clock's.
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(*since)));
    }
    void before_wait() override { sender_.before_wait(); }
    void launching(std::uint64_t position) override {
        sender_.launching(static_cast<std::uint32_t>(position));
    }

private:
    supervise::EventSender& sender_;
};

struct Schedule {
    const RunOptions& options;
    ScheduleEvents& events;
    std::shared_ptr<ResultChannel> channel;
    bool stopped = false;  // by fail-fast
    bool interrupted = false;  // by SIGINT or SIGTERM
    std::vector<std::uint64_t> still_running = {};  // when interrupted
    // A test that runs on this thread keeps it from sending anything until it ends: what is
    // held goes out first, its own start among it.
    std::function<void()> flush_held = [this] { events.before_wait(); };

    // The next delivery; none when `deadline` passes first. Held events wait for the tests that
    // finish within the batching delay after them, so that quick tests share one write; they
    // go out once the oldest has waited that long, or before a longer wait, so the report
    // never lags behind by more than the delay.
    std::optional<Delivery> wait(std::optional<Clock::time_point> deadline) {
        const std::optional<Clock::time_point> held = events.holding_since();
        bool holding = held.has_value();
        const Clock::time_point due = held.value_or(Clock::time_point{}) + batching_delay;
        if (holding && Clock::now() >= due) {
            events.before_wait();
            holding = false;
        }
        if (std::optional<Delivery> ready = channel->try_receive()) return ready;
        if (holding) {
            if (!deadline || due < *deadline) {
                if (std::optional<Delivery> ready = channel->receive_until(due)) return ready;
            }
            events.before_wait();
        }
        return wait_watching(deadline);
    }

    // The blocking wait, in short slices when interrupts are watched: an interrupt ends it, and
    // the schedule stops, leaving its tests running.
    std::optional<Delivery> wait_watching(std::optional<Clock::time_point> deadline) {
        if (!events.watches_interrupts()) {
            if (deadline) return channel->receive_until(*deadline);
            return channel->receive();
        }
        for (;;) {
            Clock::time_point slice = Clock::now() + interrupt_look;
            if (deadline && *deadline < slice) slice = *deadline;
            if (std::optional<Delivery> ready = channel->receive_until(slice)) return ready;
            if (events.interrupted()) {
                interrupted = true;
                return std::nullopt;
            }
            if (deadline && Clock::now() >= *deadline) return std::nullopt;
        }
    }

    // The next finished test; none when an interrupt came first (`thread` and `id`, the test
    // waited for, are then left running).
    std::optional<FinishedTest> receive(std::optional<TestThread>& thread, std::uint64_t id) {
        std::optional<Delivery> delivery = wait(std::nullopt);
        if (delivery) return std::move(delivery->finished);
        if (thread) thread->detach();
        still_running.push_back(id);
        return std::nullopt;
    }

    // Joins the test's thread and reports its result; true when fail-fast stops the schedule.
    IoResult<bool> finish(FinishedTest finished, std::optional<TestThread> thread) {
        if (thread) finished.outcome = outcome_after_join(std::move(finished.outcome), thread->join());
        const bool failing = finished.outcome.is_failure();
        TARN_TRY(events.result(std::move(finished)));
        return failing && options.fail_fast;
    }

    IoStatus sequential(const std::vector<const TestCase*>& tests,
                        const std::vector<std::uint64_t>& ids) {
        for (std::size_t i = 0; i < tests.size(); ++i) {
            TARN_TRY(events.test_start(ids[i], tests[i]->desc));
            std::optional<TestThread> thread =
                start_test(options, !options.execute_tests, ids[i], *tests[i], channel, nullptr,
                           flush_held);
            std::optional<FinishedTest> finished = receive(thread, ids[i]);
            if (!finished) return {};
            auto stop = finish(std::move(*finished), std::move(thread));
            if (!stop.ok()) return stop.error();
            if (stop.value()) {
                stopped = true;
                return {};
            }
        }
        return {};
    }

    // Up to `concurrency` tests at once. The runner's thread starts the first ones; after that
    // each test's thread starts the next test as it finishes (see Relay), unless tests print
    // straight to the output, where every start must be written before the test runs. However
    // they were started, tests are announced in their order, each before its result.
    IoStatus parallel(const std::vector<const TestCase*>& tests,
                      const std::vector<std::uint64_t>& ids, std::uint64_t concurrency) {
        struct Warning {
            std::uint64_t id;
            const TestDescriptor* desc;
            Clock::time_point deadline;
        };
        const auto warning_age = std::chrono::milliseconds(long_test_warning_ms.load());
        const bool relayed = !options.no_capture;
        Relay::Settings settings{options.time_options, !options.execute_tests, options.fail_fast};
        auto relay = std::make_shared<Relay>(
            settings, tests, ids, [this](std::uint64_t id) { events.launching(id); }, channel);
        std::map<std::uint64_t, std::optional<TestThread>> running;  // announced, by id
        std::map<std::size_t, std::optional<TestThread>> unannounced;  // started, by index
        std::map<std::uint64_t, Delivery> early;  // results of tests not yet announced
        std::deque<Delivery> ready;               // results of announced tests
        std::deque<Warning> warnings;
        std::size_t next_to_announce = 0;

        auto announce_in_order = [&]() -> IoStatus {
            for (auto it = unannounced.begin();
                 it != unannounced.end() && it->first == next_to_announce;
                 it = unannounced.erase(it), ++next_to_announce) {
                const std::uint64_t id = ids[it->first];
                const TestDescriptor& desc = tests[it->first]->desc;
                // Without the relay, start_here has written the start already.
                if (relayed) TARN_TRY(events.test_start(id, desc));
                running.emplace(id, std::move(it->second));
                warnings.push_back({id, &desc, Clock::now() + warning_age});
                if (auto done = early.find(id); done != early.end()) {
                    ready.push_back(std::move(done->second));
                    early.erase(done);
                }
            }
            return {};
        };
        auto start_here = [&](std::size_t index) -> IoStatus {
            // Tests that print straight to the output may only run once their start is
            // written; only this thread starts them then, so the starts stay in order.
            if (!relayed) TARN_TRY(events.test_start(ids[index], tests[index]->desc));
            unannounced.emplace(index, start_test(options, !options.execute_tests, ids[index],
                                                  *tests[index], channel,
                                                  relayed ? relay : nullptr, flush_held));
            return announce_in_order();
        };

        for (;;) {
            while (running.size() + unannounced.size() < concurrency) {
                const std::optional<std::size_t> index = relay->claim();
                if (!index) break;
                TARN_TRY(start_here(*index));
            }
            if (running.empty() && unannounced.empty() && ready.empty()) break;
            while (ready.empty()) {
                std::optional<Clock::time_point> deadline;
                if (!warnings.empty()) deadline = warnings.front().deadline;
                std::optional<Delivery> delivery = wait(deadline);
                if (interrupted) {
                    relay->close();
                    for (auto& [id, handle] : running) {
                        if (handle) handle->detach();
                        still_running.push_back(id);
                    }
                    for (auto& [index, handle] : unannounced) {
                        if (handle) handle->detach();
                        still_running.push_back(ids[index]);
                    }
                    std::sort(still_running.begin(), still_running.end());
                    return {};
                }
                const auto now = Clock::now();
                while (!warnings.empty() && warnings.front().deadline <= now) {
                    const Warning warning = warnings.front();
                    warnings.pop_front();
                    if (running.count(warning.id) != 0) {
                        TARN_TRY(events.timeout(warning.id, *warning.desc));
                    }
                }
                if (!delivery) continue;
                const std::uint64_t id = delivery->finished.test_id;
                // A test whose start is still on its way waits for its announcement.
                if (running.count(id) == 0) {
                    early.emplace(id, std::move(*delivery));
                } else {
                    ready.push_back(std::move(*delivery));
                }
            }
            Delivery delivery = std::move(ready.front());
            ready.pop_front();
            auto entry = running.find(delivery.finished.test_id);
            std::optional<TestThread> thread = std::move(entry->second);
            running.erase(entry);
            auto stop = finish(std::move(delivery.finished), std::move(thread));
            if (!stop.ok()) return stop.error();
            if (stop.value()) {
                // Tests still running are left behind; the channel and the relay outlive them.
                relay->close();
                for (auto& [id, handle] : running) {
                    if (handle) handle->detach();
                }
                for (auto& [index, handle] : unannounced) {
                    if (handle) handle->detach();
                }
                stopped = true;
                return {};
            }
            if (delivery.next) {
                Handover& next = *delivery.next;
                if (next.started) {
                    unannounced.emplace(next.index, std::move(next.thread));
                    TARN_TRY(announce_in_order());
                } else {
                    TARN_TRY(start_here(next.index));
                }
            }
        }
        return {};
    }

    // The tests, then (unless fail-fast stopped the run) the measured benchmarks one after
    // another.
    IoStatus run_all(const std::vector<const TestCase*>& tests, const std::vector<std::uint64_t>& ids,
                     const std::vector<const TestCase*>& benchmarks,
                     const std::vector<std::uint64_t>& bench_ids, std::uint64_t concurrency) {
        if (concurrency == 1) {
            TARN_TRY(sequential(tests, ids));
        } else {
            TARN_TRY(parallel(tests, ids, concurrency));
        }
        if (!options.run_benchmarks || stopped || interrupted) return {};
        for (std::size_t i = 0; i < benchmarks.size(); ++i) {
            TARN_TRY(events.test_start(bench_ids[i], benchmarks[i]->desc));
            std::optional<TestThread> none =
                start_test(options, false, bench_ids[i], *benchmarks[i], channel, nullptr,
                           flush_held);
            std::optional<FinishedTest> finished = receive(none, bench_ids[i]);
            if (!finished) return {};
            TARN_TRY(events.result(std::move(*finished)));
        }
        return {};
    }
};

// The run's tests and measured benchmarks in the order they run: every test first, then every
// benchmark. A test process knows them by their positions here.
struct WorkList {
    std::vector<TestCase> items;
    std::vector<std::uint64_t> ids;  // selection numbers, by position
    std::size_t test_count = 0;      // items before this are tests, the rest benchmarks
};

// The runner's view of a supervised run: frames from the test processes become run events.
class SupervisedEvents final : public supervise::RunEvents {
public:
    SupervisedEvents(const RunOptions& options, const WorkList& work, Run& run)
        : options_(options), work_(work), run_(run) {}

    IoStatus test_start(std::uint32_t position) override {
        return run_.handle(event::TestStart{work_.items[position].desc});
    }
    IoStatus timeout(std::uint32_t position) override {
        return run_.handle(event::Timeout{work_.items[position].desc});
    }
    IoStatus result(std::uint32_t position, FinishedTest finished) override {
        finished.test_id = work_.ids[position];
        finished.desc = work_.items[position].desc;
        return run_.handle(event::Result{std::move(finished)});
    }
    IoResult<bool> crashed(std::uint32_t position, const std::string& message, std::string output,
                           std::optional<Duration> execution_time,
                           bool expectation_applies) override {
        FinishedTest finished;
        finished.test_id = work_.ids[position];
        finished.desc = work_.items[position].desc;
        finished.outcome =
            expectation_applies
                ? decide_outcome(finished.desc, FailurePayload{message, "std::string"},
                                 options_.time_options, execution_time)
                : TestOutcome::failed();
        finished.execution_time = execution_time;
        finished.captured_output = std::move(output);
        const bool failing = finished.outcome.is_failure();
        TARN_TRY(run_.handle(event::Result{std::move(finished)}));
        return failing && options_.fail_fast;
    }
    IoStatus process_failure(const std::string& text) override {
        run_.tally().process_failures.push_back(text);
        FdSink err(STDERR_FILENO);
        return err.write("error: " + text + "\n");
    }

private:
    const RunOptions& options_;
    const WorkList& work_;
    Run& run_;
};

// How a schedule of positions ended besides finishing them.
struct ScheduleEnd {
    bool stopped = false;                 // fail-fast
    bool interrupted = false;             // SIGINT or SIGTERM
    std::vector<std::uint32_t> running;   // when interrupted
};

// Runs the given positions of the work list with the usual schedules.
IoStatus run_positions(const RunOptions& options, const WorkList& work,
                       std::span<const std::uint32_t> positions, std::uint64_t concurrency,
                       ScheduleEvents& events, ScheduleEnd& end) {
    std::vector<const TestCase*> tests;
    std::vector<std::uint64_t> ids;
    std::vector<const TestCase*> benchmarks;
    std::vector<std::uint64_t> bench_ids;
    for (const std::uint32_t p : positions) {
        const bool benchmark = p >= work.test_count;
        (benchmark ? benchmarks : tests).push_back(&work.items[p]);
        (benchmark ? bench_ids : ids).push_back(p);
    }
    Schedule schedule{options, events, std::make_shared<ResultChannel>(events.finished_observer())};
    TARN_TRY(schedule.run_all(tests, ids, benchmarks, bench_ids, concurrency));
    end.stopped = schedule.stopped;
    end.interrupted = schedule.interrupted;
    for (const std::uint64_t id : schedule.still_running) {
        end.running.push_back(static_cast<std::uint32_t>(id));
    }
    return {};
}

// Whether running the work list runs any test code at all: ignored tests are answered
// without it.
bool runs_test_code(const RunOptions& options, const WorkList& work) {
    for (std::size_t p = 0; p < work.items.size(); ++p) {
        if (p >= work.test_count) return true;
        if (options.execute_tests && !work.items[p].desc.ignore) return true;
    }
    return false;
}

// The line after the summary of an interrupted run, naming the tests it stopped.
std::string interrupted_line(const WorkList& work, const std::vector<std::uint32_t>& positions) {
    std::string line = "run interrupted; tests still running:";
    if (positions.empty()) line += " none";
    for (std::size_t i = 0; i < positions.size(); ++i) {
        line += i == 0 ? " " : ", ";
        line += work.items[positions[i]].desc.name;
    }
    return line + "\n";
}

}  // namespace

IoResult<bool> run_console(const RunOptions& options, const std::vector<TestCase>& tests,
                           std::string root_class) {
    WriterSettings settings;
    settings.root_class = std::move(root_class);
    settings.name_width = longest_padded_name(tests);
    settings.colored = decide_colored(options.color, options.no_capture, stdout_is_terminal());
    settings.parallel = effective_thread_count(options) > 1;
    settings.time_options = options.time_options;
    std::unique_ptr<ReportWriter> writer = make_run_writer(
        options.format, ConsoleOutput::for_standard_output(settings.colored), settings);
    if (options.xml_output_file) {
        writer = with_junit_file(std::move(writer), *options.xml_output_file, settings.root_class);
    }

    auto opened = open_log(options);
    if (!opened.ok()) return opened.error();
    std::unique_ptr<LogFile> log = std::move(opened.value());
    TARN_TRY(acknowledge_shard_settings(options));
    Run run(options, *writer, log.get());
    run.tally().count_flaky = test_retries() > 0;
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
    to_run.reserve(selected.size());
    test_ids.reserve(selected.size());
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
    // Only moved-from tests are left; their memory is not held for the rest of the run.
    std::vector<TestCase>().swap(selected);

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

    WorkList work;
    work.test_count = to_run.size();
    work.items = std::move(to_run);
    work.ids = std::move(test_ids);
    for (std::size_t i = 0; i < benchmarks.size(); ++i) {
        work.items.push_back(std::move(benchmarks[i]));
        work.ids.push_back(bench_ids[i]);
    }
    std::vector<std::uint32_t> positions(work.items.size());
    for (std::uint32_t p = 0; p < positions.size(); ++p) positions[p] = p;

    bool interrupted = false;
    std::string interrupted_text;
    supervise::FinishingProcesses finishing;  // waited for once the report is written
    if (!options.force_run_in_process && runs_test_code(options, work)) {
        supervise::SupervisedRun supervised;
        for (const TestCase& test : work.items) {
            supervised.names.push_back(test.desc.name);
            supervised.sites.push_back({test.desc.source_file.c_str(),
                                        static_cast<std::uint32_t>(test.desc.start_line),
                                        static_cast<std::uint32_t>(test.desc.start_column)});
        }
        // A test expected to fail may fail by ending its process: that is no reason to rerun it.
        for (const TestCase& test : work.items) {
            const bool expected = test.desc.failure_expectation.kind != FailureExpectation::Kind::no;
            supervised.crash_retries.push_back(expected ? 0 : test_retries());
        }
        supervised.concurrency = concurrency;
        supervised.no_capture = options.no_capture;
        supervised.fail_fast = options.fail_fast;
        supervised.timed = options.time_options.has_value();
        supervised.time_limit_s = options.test_timeout;
        supervised.body = [&](std::span<const std::uint32_t> plan, std::uint64_t child_concurrency,
                              supervise::EventSender& sender) {
            ChildEvents events(sender);
            ScheduleEnd end;
            (void)run_positions(options, work, plan, child_concurrency, events, end);
        };
        SupervisedEvents events(options, work, run);
        auto supervised_outcome = supervise::supervise(supervised, events);
        if (!supervised_outcome.ok()) return supervised_outcome.error();
        supervise::SuperviseOutcome& outcome = supervised_outcome.value();
        finishing = std::move(outcome.finishing);
        using Kind = supervise::SuperviseOutcome::Kind;
        if (outcome.kind == Kind::fork_failed) {
            write_error_line("warning: cannot start a test process (" +
                             IoError::from_errno(outcome.os_error).description() +
                             "); running the tests in this process\n");
            positions = outcome.positions;
        } else {
            positions.clear();
        }
        if (outcome.kind == Kind::interrupted) {
            interrupted = true;
            interrupted_text = interrupted_line(work, outcome.positions);
        }
    }
    if (!positions.empty()) {
        // SIGINT and SIGTERM stop a run in this process as they stop a supervised one: the
        // report is written with what has finished, and names what still runs.
        const supervise::InterruptWatch interrupts;
        LocalEvents events(run, interrupts);
        ScheduleEnd end;
        TARN_TRY(run_positions(options, work, positions, concurrency, events, end));
        if (end.interrupted) {
            interrupted = true;
            interrupted_text = interrupted_line(work, end.running);
        }
    }
    run.tally().execution_time = std::chrono::duration_cast<Duration>(Clock::now() - started);
    run.tally().interrupted = interrupted;
    // The tests have ended: an interrupt now waits for the report, so that every document is
    // finished, and then fails the run.
    const supervise::InterruptWatch report_interrupts;
    auto succeeded = writer->run_finish(run.tally());
    if (!succeeded.ok()) return succeeded;
    if (interrupted && (options.format == ReportFormat::pretty || options.format == ReportFormat::terse)) {
        FdSink out(STDOUT_FILENO);
        TARN_TRY(out.write(interrupted_text));
    }
    if (interrupted || report_interrupts.received()) return false;
    return succeeded;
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
    runner_main(arguments ? *arguments : arguments_from_proc(), std::move(table));
}

namespace seams {
void set_long_test_warning(std::chrono::milliseconds age) { long_test_warning_ms.store(age.count()); }
}  // namespace seams

}  // namespace tarn
