// The runner's entry, selection, ordering, schedules, outcomes and tally.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.hpp"
#include "core/io.hpp"
#include "options/options.hpp"
#include "core/results.hpp"
#include "core/test_numbers.hpp"
#include "tarn/test.hpp"

namespace tarn {

// Decides between help, error, listing and run, and ends the process with the right status.
// Returns only when the process is to end with status 0.
void runner_main(const std::vector<std::string>& arguments, const std::vector<TestCase>& tests);

// Keeps the process's arguments for runner_main_static; the argv hook calls it before main.
// Without it, runner_main_static reads them from /proc/self/cmdline.
void remember_arguments(int argc, char** argv);

// Runs the selected tests with one writer; the success flag of run_finish, or an output error.
// `root_class` is the JUnit class of a unit test outside any namespace.
[[nodiscard]] IoResult<bool> run_console(const RunOptions& options,
                                         const std::vector<TestCase>& tests, std::string root_class);

// The setting that asks for repeated rounds.
inline constexpr const char* repeat_setting = "TARN_TEST_REPEAT";

// run_console once, or once per round as TARN_TEST_REPEAT asks, with a line before each round
// and one after the last; fails when any round failed.
[[nodiscard]] IoResult<bool> run_rounds(const RunOptions& options,
                                        const std::vector<TestCase>& tests,
                                        const std::string& root_class);

// Lists the selected tests with one writer.
[[nodiscard]] IoStatus list_console(const RunOptions& options, const std::vector<TestCase>& tests);

// The selected tests, in table order, with their ignore marks adjusted.
[[nodiscard]] std::vector<TestCase> select_tests(const RunOptions& options,
                                                 const std::vector<TestCase>& tests);

// Keeps the tests of one shard: those whose position in `selected`, modulo the shard total, is
// the shard's index, in their order. Every process of a sharded run selects the same tests in
// the same order, so the shards are disjoint and together hold the whole selection.
void keep_shard(const Shard& shard, std::vector<TestCase>& selected);

// The run's tests and measured benchmarks in the order they run: every test first, then every
// benchmark. A test process knows them by their positions here.
struct WorkList {
    std::vector<TestCase> items;
    std::vector<SelectionNumber> test_ids;  // by position
    std::size_t test_count = 0;      // items before this are tests, the rest benchmarks
    std::uint64_t filtered_out = 0;  // tests of the table left out, by the filters or the shard
    std::optional<std::uint64_t> seed;  // of the random order the tests are in
};

// Selects the tests, keeps the shard's, sets the measured benchmarks apart, and puts the tests in
// the random order the options ask for. Selection numbers count tests and benchmarks together,
// in table order, before the tests are shuffled.
[[nodiscard]] WorkList build_work_list(const RunOptions& options,
                                       const std::vector<TestCase>& tests);

// Every position of the work list, in order.
[[nodiscard]] std::vector<Position> all_positions(const WorkList& work);

// The byte length of the last longest benchmark name of the table, 0 when it has none.
[[nodiscard]] std::size_t longest_padded_name(const std::vector<TestCase>& tests);

// Tests that run at once by default: TARN_TEST_THREADS, else the processors available.
[[nodiscard]] std::uint64_t default_thread_count();
[[nodiscard]] std::uint64_t effective_thread_count(const RunOptions& options);

// The processors this process may use: its affinity set, lowered to the CPU quota of its
// control group and of the group's ancestors (cgroup v1 or v2); 1 when nothing can be read.
[[nodiscard]] std::uint64_t available_parallelism();

// The seed of the random order, or none when the table order stays.
[[nodiscard]] std::optional<std::uint64_t> choose_shuffle_seed(const RunOptions& options);

// Reorders the tests in place, from the seed and the names alone.
void shuffle_order(std::uint64_t seed, std::vector<TestCase>& tests);
// The same order as positions: element i of the result is the index of the test that goes to
// position i.
[[nodiscard]] std::vector<std::size_t> shuffle_permutation(std::uint64_t seed,
                                                           const std::vector<TestCase>& tests);

// SipHash with the given numbers of compression and finalization rounds and key (k0, k1).
[[nodiscard]] std::uint64_t siphash(int compression_rounds, int finalization_rounds,
                                    std::uint64_t k0, std::uint64_t k1, std::string_view bytes);
// SipHash-1-3 with two zero keys.
[[nodiscard]] std::uint64_t siphash13(std::string_view bytes);

[[nodiscard]] TestOutcome decide_outcome(const TestDescriptor& desc,
                                         const std::optional<FailurePayload>& failure,
                                         const std::optional<TimeOptions>& time_options,
                                         std::optional<Duration> execution_time);

// A thread that ended abnormally after sending an ok record turns it into a failure.
[[nodiscard]] TestOutcome outcome_after_join(TestOutcome outcome, bool ended_abnormally);

// The handle of a test's own thread.
class TestThread {
public:
    // A stack the runner provided (its lowest usable address and size).
    struct Stack {
        void* base;
        std::size_t size;
    };

    explicit TestThread(pthread_t handle, std::optional<Stack> stack = std::nullopt)
        : handle_(handle), stack_(stack) {}
    // Waits for the thread; true when it ended abnormally after sending its record.
    [[nodiscard]] bool join();
    // Joins the thread if it has ended; false, and nothing done, while it runs.
    [[nodiscard]] bool try_join();
    // Lets the thread run on unwatched (fail-fast leaves running tests behind).
    void detach();

private:
    pthread_t handle_;
    std::optional<Stack> stack_;  // returned for reuse once the thread is joined
};

// A test that the thread of a finished test started in its place (see Relay).
struct Handover {
    std::size_t index = 0;  // in the relay's tests
    std::optional<TestThread> thread;
    // False when the test was not started there (it is ignored, or no thread could be had):
    // the runner's thread starts it, as it starts any other test.
    bool started = false;
    // The started test's thread joins the thread that started it once its own test has
    // finished, so that the pool has that stack back before the next start: the runner's
    // thread must then neither join nor detach the starter.
    bool joins_starter = false;
};

// What reaches the runner's thread: a finished test, at its position in the work list, and the
// test its thread started next.
struct Delivery {
    Position position;
    FinishedTest finished;
    std::optional<Handover> next;
};

// The channel that carries finished tests to the runner's thread: unbounded, many senders, one
// receiver. Shared, so that tests abandoned by a fail-fast run can still send into it.
class ResultChannel {
public:
    // Sees each finished test on the thread that sends it, before it is queued.
    using Observer = std::function<void(Position position, const FinishedTest& finished)>;
    ResultChannel() = default;
    explicit ResultChannel(Observer observer) : observer_(std::move(observer)) {}

    void send(Delivery delivery);
    [[nodiscard]] Delivery receive();
    // The next delivery if one is waiting; never waits.
    [[nodiscard]] std::optional<Delivery> try_receive();
    // Waits until `deadline` at most; none when nothing arrived in time.
    [[nodiscard]] std::optional<Delivery> receive_until(
        std::chrono::steady_clock::time_point deadline);

private:
    const Observer observer_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Delivery> queue_;
};

// The tests of a parallel schedule that have not started yet, handed out one at a time. The
// thread of a test that finishes takes the next one and starts its thread before it ends, so
// threads are created on the test threads, many at once, instead of one after another on the
// runner's thread; every test still gets a fresh thread of its own. Shared with the test
// threads, which may outlive a schedule that fail-fast ended: once closed, it hands out nothing
// and touches neither the tests nor the launch hook again.
class Relay : public std::enable_shared_from_this<Relay> {
public:
    // Only captured runs relay their starts: a test that prints straight to the output may
    // start only once the runner's thread has written its start.
    struct Settings {
        std::optional<TimeOptions> time_options;
        bool force_ignore = false;  // every test is reported ignored
        bool fail_fast = false;
    };
    // Called, under the relay's lock, with the position of each test just before it starts.
    using LaunchHook = std::function<void(Position position)>;

    Relay(Settings settings, std::vector<const TestCase*> tests, std::vector<TestNumbers> numbers,
          LaunchHook on_launch, std::shared_ptr<ResultChannel> channel);

    // The next test for the runner's thread to start itself; none when all are handed out.
    [[nodiscard]] std::optional<std::size_t> claim();
    // On a test's thread, once its test has finished: starts the next test, if any. A failure
    // under fail-fast closes the relay instead. `self` is the calling thread when the test ran
    // on a thread of its own: the next test's thread joins it, not the runner's.
    [[nodiscard]] std::optional<Handover> pass_on(bool failing, std::optional<TestThread> self);
    // Nothing more is handed out.
    void close();

private:
    std::optional<std::size_t> claim_locked();

    std::mutex mutex_;
    const Settings settings_;
    const std::vector<const TestCase*> tests_;
    const std::vector<TestNumbers> numbers_;  // by index in tests_
    const LaunchHook on_launch_;
    const std::shared_ptr<ResultChannel> channel_;
    std::size_t next_ = 0;
    bool closed_ = false;
};

// Starts one test: ignored ones are answered at once; others get a thread named after them (or
// run on the calling thread when the system refuses a thread for lack of resources, after
// `before_running_here`). The test's thread passes its place on through `relay` when one is given.
[[nodiscard]] std::optional<TestThread> start_test(const RunOptions& options, bool force_ignore,
                                                   TestNumbers numbers, const TestCase& test,
                                                   const std::shared_ptr<ResultChannel>& channel,
                                                   const std::shared_ptr<Relay>& relay = nullptr,
                                                   const std::function<void()>& before_running_here = {});

// While set, a test's thread starts on the processor of the thread that starts it and may use
// all that thread's processors (those it had when this was set) once it runs; when its test
// ends, it keeps the starting thread to the processor it ended on, so that the result wakes that
// thread there. For tests that run one at a time, the two then never wake each other across
// processors: on a busy machine a thread woken on another processor waits milliseconds, and on
// a virtual machine waking an idle processor, and later flushing its view of the process's
// memory as the process ends, costs more than a trivial test. Cleared by the same thread, which
// then gets its processors back.
void start_test_threads_here(bool here);

// While test threads start here, gives the calling thread the runner's processors, which a test's
// thread may have kept it from: a new image started from it counts the same processors as the
// run did. Async-signal-safe.
void give_runner_its_processors();

// How long a test runs before the parallel schedule warns that it is still running.
[[nodiscard]] std::chrono::milliseconds long_test_warning();

// Seams for the project's own tests; a fixture's main sets them before the run.
namespace seams {
// Replaces the error of every thread creation with `error` (0 restores real creation).
void fail_thread_creation_with(int error);
// The age at which a running test is reported (LONG_TEST_WARNING_SECONDS normally).
void set_long_test_warning(std::chrono::milliseconds age);
// Holds back, by `delay`, the result of every test whose thread started the next test, so that
// the next test's result can reach the runner's thread first (zero: no delay).
void delay_results_after_handover(std::chrono::milliseconds delay);
}  // namespace seams

}  // namespace tarn
