// The runner's entry, selection, ordering, schedules, outcomes and tally.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
#include "tarn/test.hpp"

namespace tarn {

// Decides between help, error, listing and run, and ends the process with the right status.
// Returns only when the process is to end with status 0.
void runner_main(const std::vector<std::string>& arguments, std::vector<TestCase> tests);

// Runs the selected tests with one writer; the success flag of run_finish, or an output error.
[[nodiscard]] IoResult<bool> run_console(const RunOptions& options,
                                         const std::vector<TestCase>& tests);

// Lists the selected tests with one writer.
[[nodiscard]] IoStatus list_console(const RunOptions& options, const std::vector<TestCase>& tests);

// The selected tests, in table order, with their ignore marks adjusted.
[[nodiscard]] std::vector<TestCase> select_tests(const RunOptions& options,
                                                 const std::vector<TestCase>& tests);

// Keeps the tests of one shard: those whose position in `selected`, modulo the shard total, is
// the shard's index, in their order. Every process of a sharded run selects the same tests in
// the same order, so the shards are disjoint and together hold the whole selection.
void keep_shard(const Shard& shard, std::vector<TestCase>& selected);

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

// The channel that carries finished tests to the runner's thread: unbounded, many senders, one
// receiver. Shared, so that tests abandoned by a fail-fast run can still send into it.
class ResultChannel {
public:
    void send(FinishedTest finished);
    [[nodiscard]] FinishedTest receive();
    // The next finished test if one is waiting; never waits.
    [[nodiscard]] std::optional<FinishedTest> try_receive();
    // Waits until `deadline` at most; none when nothing arrived in time.
    [[nodiscard]] std::optional<FinishedTest> receive_until(
        std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<FinishedTest> queue_;
};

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
    // Lets the thread run on unwatched (fail-fast leaves running tests behind).
    void detach();

private:
    pthread_t handle_;
    std::optional<Stack> stack_;  // returned for reuse once the thread is joined
};

// Starts one test: ignored ones are answered at once; others get a thread named after them (or
// run on the calling thread when the system refuses a thread for lack of resources).
[[nodiscard]] std::optional<TestThread> start_test(const RunOptions& options, bool force_ignore,
                                                   std::uint64_t test_id, const TestCase& test,
                                                   const std::shared_ptr<ResultChannel>& channel);

// Seams for the project's own tests; a fixture's main sets them before the run.
namespace seams {
// Replaces the error of every thread creation with `error` (0 restores real creation).
void fail_thread_creation_with(int error);
// The age at which a running test is reported (LONG_TEST_WARNING_SECONDS normally).
void set_long_test_warning(std::chrono::milliseconds age);
}  // namespace seams

}  // namespace tarn
