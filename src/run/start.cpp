// Starting a test on a thread of its own, running it there, and deciding its outcome.
#include <cxxabi.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/capture.hpp"
#include "core/checks.hpp"
#include "core/context.hpp"
#include "core/throw_site.hpp"
#include "run/run.hpp"
#include "core/settings.hpp"
#include "supervise/supervise.hpp"

namespace tarn {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> forced_creation_error{0};
std::atomic<std::int64_t> handover_delay_ms{0};

SourceSite declaration_site(const TestDescriptor& desc) {
    return {desc.source_file.c_str(), static_cast<std::uint32_t>(desc.start_line),
            static_cast<std::uint32_t>(desc.start_column)};
}

// Runs the test function and turns every way it can end into a payload. A check's report is
// written where the check failed; any other exception gets its report here.
// A test that skips itself leaves its reason in `skipped` and ends without a failure.
std::optional<FailurePayload> call_test(const TestCase& test, Bencher::Mode mode,
                                        BenchSummary* summary,
                                        std::optional<std::string>& skipped) {
    const TestBodyFrames body_frames(__builtin_frame_address(0));
    try {
        if (const auto* function = std::get_if<TestFunction>(&test.function)) {
            TestReturn failure;
            auto body = [&] { failure = (*function)(); };
            (void)call_with_panic_landing(body);
            if (failure) {
                eprintln("Error: " + *failure);
                return FailurePayload{std::move(*failure), "std::string"};
            }
            return std::nullopt;
        }
        Bencher bencher(mode);
        auto body = [&] { std::get<BenchFunction>(test.function)(bencher); };
        (void)call_with_panic_landing(body);
        if (summary != nullptr) *summary = summarize_samples(bencher.samples());
        return std::nullopt;
    } catch (const TestPanic& panic) {
        return FailurePayload{panic.message, "tarn::TestPanic"};
    } catch (const TestSkip& skip) {
        skipped = skip.reason;
        return std::nullopt;
    } catch (const std::exception& error) {
        const std::string type = demangle(typeid(error).name());
        report_at_throw_site(&error, declaration_site(test.desc),
                             "uncaught exception of type `" + type + "`: " + error.what());
        return FailurePayload{std::string(error.what()), type};
    } catch (const std::string& text) {
        report_at_throw_site(&text, declaration_site(test.desc), text);
        return FailurePayload{text, "std::string"};
    } catch (const char* text) {
        report_at_throw_site(nullptr, declaration_site(test.desc), text);
        return FailurePayload{std::string(text), "const char*"};
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        const std::string name = type != nullptr ? demangle(type->name()) : "unknown";
        report_at_throw_site(nullptr, declaration_site(test.desc),
                             "uncaught exception of type `" + name + "`");
        return FailurePayload{std::nullopt, name};
    }
}

// Whether tests run one at a time (see run.hpp), and the runner's processors then, which a test's
// thread and the runner get back from whatever held them to one. Both are set by the runner's
// thread while no test thread of its schedule exists; the processors are read by threads and
// signal handlers only while the flag is set.
std::atomic<bool> start_here{false};
cpu_set_t runner_processors;

// Keeps `thread` (0: the calling one) to the processor the caller runs on. False when the
// system would not have it so (the thread keeps what it had).
bool keep_to_this_processor(pid_t thread) {
    const int cpu = ::sched_getcpu();
    if (cpu < 0) return false;
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    return ::sched_setaffinity(thread, sizeof here, &here) == 0;
}

struct TestRun {
    bool capture;  // the options' two fields that a test's thread needs; the rest stays behind
    std::optional<TimeOptions> time_options;
    TestNumbers numbers;
    TestCase test;
    std::shared_ptr<ResultChannel> channel;
    std::shared_ptr<Relay> relay;  // set when the test's thread starts the next test
    Bencher::Mode mode = Bencher::Mode::single;
    // The thread that waits for this test's result, when it kept itself to its processor for
    // this thread to start there.
    std::optional<pid_t> kept_starter = std::nullopt;
    // Set once the test runs on a thread of its own: that thread's pooled stack, if it has one.
    bool on_own_thread = false;
    std::optional<TestThread::Stack> stack = std::nullopt;
    // The thread of the test that started this one, which this thread joins once its own test
    // has finished (see Relay::pass_on).
    std::optional<TestThread> predecessor = std::nullopt;
};

// One attempt at the test: everything of its record but the descriptor; `failure_text` gets
// the text its failure carried, if any.
FinishedTest attempt_test(TestRun& run, std::string& failure_text) {
    auto buffer = std::make_shared<CaptureBuffer>();
    CaptureTarget previous;
    if (run.capture) previous = set_current_capture(buffer);
    // Names the test to a crash record, on this thread and the threads it starts.
    set_current_test_position(run.numbers.position);
    // The thread to ask where the test stands if it runs past its time limit.
    supervise::note_test_thread(run.numbers.position);
    const bool timed = run.time_options.has_value();
    const auto start = Clock::now();
    BenchSummary summary;
    const bool measured = run.mode == Bencher::Mode::measure;
    FailedChecks checks;  // the checks that go on, here and in the threads the test starts
    std::optional<FailurePayload> failure;
    std::optional<std::string> skipped;
    try {
        failure = checks.conclude(
            call_test(run.test, run.mode, measured ? &summary : nullptr, skipped),
            declaration_site(run.test.desc));
    } catch (...) {
        // Writing the failure report failed in turn (memory refused while the test's output
        // fills it): the test still fails, without its report, instead of ending the process.
        failure = FailurePayload{std::nullopt, "unknown"};
    }
    failure_text = failure && failure->text ? *failure->text : std::string();
    std::optional<Duration> execution_time;
    if (timed) execution_time = std::chrono::duration_cast<Duration>(Clock::now() - start);
    if (run.capture) set_current_capture(previous);
    set_current_test_position(no_position);

    FinishedTest finished;
    finished.test_id = run.numbers.test_id;
    finished.outcome = measured && !failure
                           ? TestOutcome::measured(summary)
                           : decide_outcome(run.test.desc, failure, run.time_options,
                                            execution_time);
    // A skip counts only when nothing failed before it: the reason travels as the message.
    if (skipped && !failure) {
        finished.outcome = TestOutcome::ignored();
        finished.outcome.message = std::move(*skipped);
    }
    finished.execution_time = execution_time;
    finished.captured_output = buffer->take();
    return finished;
}

std::size_t thread_stack_size();
std::string os_thread_name(const std::string& name);
FinishedTest attempt_on_fresh_thread(TestRun& run, std::string& failure_text);

// With TARN_TEST_RETRIES=N, a failed test runs again, each time on a fresh thread, until it
// passes or has failed N more times. The record is the last attempt's, with the failed ones
// before it, each with its outcome's message or else its failure's text.
void retry_while_failing(TestRun& run, FinishedTest& finished, std::string failure_text) {
    if (run.mode == Bencher::Mode::measure) return;
    std::vector<FailedAttempt> failed;
    for (std::uint64_t left = test_retries(); left > 0 && finished.outcome.is_failure(); --left) {
        std::string message = finished.outcome.message.empty() ? std::move(failure_text)
                                                                : finished.outcome.message;
        failed.push_back(FailedAttempt{std::move(message), finished.captured_output.str()});
        finished = attempt_on_fresh_thread(run, failure_text);
    }
    if (failed.empty()) return;
    if (finished.outcome.is_failure()) {
        finished.captured_output.append("note: every attempt failed (" +
                                        std::to_string(failed.size() + 1) +
                                        "); this output is the last one's\n");
    }
    finished.outcome.earlier_failures = std::move(failed);
}

// The steps a test's own thread (or the runner's, as a fallback) goes through.
void run_test_here(TestRun& run) {
    std::string failure_text;
    FinishedTest finished = attempt_test(run, failure_text);
    retry_while_failing(run, finished, std::move(failure_text));
    // The run's copy of the test is spent: its descriptor moves into the record.
    finished.desc = std::move(run.test.desc);
    // The thread that started this test has sent its result and ended, as a rule: joined here,
    // its stack is back in the pool for the test this thread starts next, however far the
    // runner's thread is behind with its reports. One that has not ended yet is waited for
    // once this result has gone out, so that it never holds the result back.
    if (run.predecessor && run.predecessor->try_join()) run.predecessor.reset();
    Delivery delivery{run.numbers.position, std::move(finished), std::nullopt};
    // The next test starts before this one's result goes out, so that its start always reaches
    // the runner's thread with this result, never after its own result.
    if (run.relay) {
        std::optional<TestThread> self;
        if (run.on_own_thread) self.emplace(::pthread_self(), run.stack);
        delivery.next = run.relay->pass_on(delivery.finished.outcome.is_failure(), self);
    }
    if (delivery.next && handover_delay_ms.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(handover_delay_ms.load()));
    }
    if (run.kept_starter && start_here.load()) {
        // The starter wakes for this result where the test ended, as it slept where the test
        // started; the next test's thread or the schedule's end gives it its processors back.
        // A thread that a stopped schedule left running leaves the starter alone.
        (void)keep_to_this_processor(*run.kept_starter);
    }
    run.channel->send(std::move(delivery));
    if (run.predecessor) (void)run.predecessor->join();
}

std::size_t test_stack_size() {
    // Read once per process; a value that is not a byte count is disregarded.
    static const std::size_t size = [] {
        constexpr std::size_t fallback = 2 * 1024 * 1024;
        const std::optional<std::string> value = read_setting("TARN_MIN_STACK");
        if (!value) return fallback;
        const ParsedNumber bytes = parse_number(*value);
        return bytes.ok() ? static_cast<std::size_t>(bytes.value) : fallback;
    }();
    return size;
}

// Below the system's minimum no thread can start; a smaller request means "as small as
// possible" rather than a reason to stop the run.
std::size_t thread_stack_size() {
    return std::max(test_stack_size(), static_cast<std::size_t>(PTHREAD_STACK_MIN));
}

// The operating system's copy of a thread name holds at most 15 bytes.
std::string os_thread_name(const std::string& name) { return name.substr(0, 15); }

// What every thread that runs an attempt at a test is: named after the test, with the stack
// guard that turns an overflow into the test's own report.
class TestThreadSetting {
public:
    explicit TestThreadSetting(const TestRun& run) : guard_(thread_stack_size()) {
        set_current_thread_name(run.test.desc.name);
        (void)::pthread_setname_np(::pthread_self(), os_thread_name(run.test.desc.name).c_str());
    }

private:
    const supervise::TestThreadGuard guard_;
};

void* test_thread_main(void* raw) {
    std::unique_ptr<TestRun> run(static_cast<TestRun*>(raw));
    run->on_own_thread = true;
    if (run->kept_starter) {
        // The starter may not have run since it created this thread: it gets its processors
        // back from here, before any test code runs.
        (void)::sched_setaffinity(0, sizeof runner_processors, &runner_processors);
        (void)::sched_setaffinity(*run->kept_starter, sizeof runner_processors, &runner_processors);
    }
    const TestThreadSetting setting(*run);
    run_test_here(*run);
    return nullptr;
}

// A retry, on a thread of its own.
struct RetryAttempt {
    TestRun& run;
    std::string& failure_text;
    FinishedTest finished;
};

void* retry_thread_main(void* raw) {
    auto& attempt = *static_cast<RetryAttempt*>(raw);
    const TestThreadSetting setting(attempt.run);
    attempt.finished = attempt_test(attempt.run, attempt.failure_text);
    return nullptr;
}

// Stacks for test threads, kept for the next test once their thread has been joined. Every test
// still gets a thread of its own; what is saved is mapping a stack per thread and, above all,
// the C library handing a finished thread's stack pages back to the system, only for the next
// thread to fault them in again. Nothing of a test survives on the stack for the next one to
// see: the C library lays out each new thread's thread-local storage afresh, and what a test
// left in its frames is memory no later code reads before writing it.
// Taken from by whichever thread starts a test; given back to by the runner's thread.
class StackPool {
public:
    // A stack of `size` bytes above a guard region, or nullopt when none could be mapped.
    std::optional<TestThread::Stack> take(std::size_t size) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty() && free_.back().size == size) {
                const TestThread::Stack stack = free_.back();
                free_.pop_back();
                return stack;
            }
        }
        const std::size_t guard = supervise::test_stack_guard_bytes;
        void* mapping = ::mmap(nullptr, guard + size, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) return std::nullopt;
        // A test that overflows its stack meets the guard region and faults.
        if (::mprotect(mapping, guard, PROT_NONE) != 0) {
            ::munmap(mapping, guard + size);
            return std::nullopt;
        }
        return TestThread::Stack{static_cast<char*>(mapping) + guard, size};
    }

    void give_back(TestThread::Stack stack) {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(stack);
    }

    static std::size_t page_size() {
        static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return size;
    }

private:
    std::mutex mutex_;
    std::vector<TestThread::Stack> free_;
};

// Never destroyed: a test that calls exit() runs the static destructors registered after the
// exit hook while the runner's thread is still taking and returning stacks.
StackPool& stack_pool() {
    static auto* pool = new StackPool;
    return *pool;
}

// Only a system out of threads lets the run go on without one: anything else stops it.
[[noreturn]] void refuse_thread(int error) {
    runner_failure(std::string("failed to spawn thread to run test: ") + std::strerror(error) +
                   " (os error " + std::to_string(error) + ")");
}

// A test's thread, or the error that kept it from starting.
struct Launch {
    std::optional<TestThread> thread;
    int error = 0;
};

// Starts `routine(argument)` on a thread with a test's stack: the size TARN_MIN_STACK asks for,
// above a guard region. `kept_starter` is set when the thread is to start on this processor
// (while tests run one at a time): this thread, which the new one gives its processors back.
Launch launch_test_thread(void* (*routine)(void*), void* argument,
                          std::optional<pid_t>* kept_starter,
                          std::optional<TestThread::Stack>* stack_used) {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    std::size_t stack = thread_stack_size();
    const std::size_t page = StackPool::page_size();
    stack = (stack + page - 1) / page * page;
    // A pooled stack when one can be had; else the library maps one, as it always can try.
    std::optional<TestThread::Stack> pooled = stack_pool().take(stack);
    int rc = pooled ? ::pthread_attr_setstack(&attributes, pooled->base, pooled->size)
                    : ::pthread_attr_setstacksize(&attributes, stack);
    pthread_t handle{};
    // A new thread inherits its creator's processors and is queued on one of them: with this
    // thread kept to its processor until the new one runs, the new one is queued here and runs
    // once this thread waits. A thread created with processors of its own would be woken on
    // whichever processor was idle first, only to be moved back.
    const bool kept_here =
        rc == 0 && kept_starter != nullptr && start_here.load() && keep_to_this_processor(0);
    if (kept_here) *kept_starter = static_cast<pid_t>(::gettid());
    if (rc == 0) {
        rc = forced_creation_error.load();
        // Told before the thread starts, which may read it at once.
        if (stack_used != nullptr) *stack_used = pooled;
        if (rc == 0) rc = ::pthread_create(&handle, &attributes, routine, argument);
    }
    // A thread that started gives this one its processors back itself (test_thread_main).
    if (kept_here && rc != 0) {
        (void)::sched_setaffinity(0, sizeof runner_processors, &runner_processors);
        kept_starter->reset();
    }
    ::pthread_attr_destroy(&attributes);
    if (rc == 0) return Launch{TestThread(handle, pooled), 0};
    if (pooled) stack_pool().give_back(*pooled);
    return Launch{std::nullopt, rc};
}

// Starts `run` on a thread of its own; the thread owns it from then on. On failure `run` is
// left to the caller.
Launch launch_thread(std::unique_ptr<TestRun>& run) {
    Launch launch = launch_test_thread(&test_thread_main, run.get(), &run->kept_starter, &run->stack);
    if (launch.thread) (void)run.release();  // the thread owns it now
    return launch;
}

// Another attempt at a test that failed, on a fresh thread like its first; on this thread when
// the system has no thread to give, as for a first attempt.
FinishedTest attempt_on_fresh_thread(TestRun& run, std::string& failure_text) {
    RetryAttempt attempt{run, failure_text, {}};
    Launch launch = launch_test_thread(&retry_thread_main, &attempt, nullptr, nullptr);
    if (launch.thread) {
        (void)launch.thread->join();
        return std::move(attempt.finished);
    }
    if (launch.error != EAGAIN) refuse_thread(launch.error);
    return attempt_test(run, failure_text);
}

// How the test's end meets its failure expectation, time aside.
TestOutcome meet_expectation(const TestDescriptor& desc,
                             const std::optional<FailurePayload>& failure) {
    using Kind = FailureExpectation::Kind;
    const FailureExpectation& expectation = desc.failure_expectation;
    if (expectation.kind == Kind::no) return failure ? TestOutcome::failed() : TestOutcome::ok();
    if (!failure) {
        std::string message = "test did not panic as expected";
        if (!desc.source_file.empty()) {
            message += " at " + desc.source_file + ":" + std::to_string(desc.start_line) + ":" +
                       std::to_string(desc.start_column);
        }
        return TestOutcome::failed_with_message(std::move(message));
    }
    if (expectation.kind == Kind::yes) return TestOutcome::ok();
    if (!failure->text) {
        return TestOutcome::failed_with_message(
            "expected panic with string value,\n found non-string value: `" +
            failure->type_name + "`\n     expected substring: " + quoted(expectation.message));
    }
    if (failure->text->find(expectation.message) != std::string::npos) return TestOutcome::ok();
    return TestOutcome::failed_with_message(
        "panic did not contain expected string\n      panic message: " + quoted(*failure->text) +
        "\n expected substring: " + quoted(expectation.message));
}

}  // namespace

TestOutcome decide_outcome(const TestDescriptor& desc, const std::optional<FailurePayload>& failure,
                           const std::optional<TimeOptions>& time_options,
                           std::optional<Duration> execution_time) {
    TestOutcome outcome = meet_expectation(desc, failure);
    if (outcome.kind == TestOutcome::Kind::ok && time_options && time_options->error_on_excess &&
        execution_time && *execution_time >= time_options->limits_for(desc.kind).critical) {
        return TestOutcome::time_failed();
    }
    return outcome;
}

TestOutcome outcome_after_join(TestOutcome outcome, bool ended_abnormally) {
    if (ended_abnormally && outcome.kind == TestOutcome::Kind::ok) {
        return TestOutcome::failed_with_message("panicked after reporting success");
    }
    return outcome;
}

void ResultChannel::send(Delivery delivery) {
    if (observer_) observer_(delivery.position, delivery.finished);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(delivery));
    }
    ready_.notify_one();
}

Delivery ResultChannel::receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty(); });
    Delivery delivery = std::move(queue_.front());
    queue_.pop_front();
    return delivery;
}

std::optional<Delivery> ResultChannel::try_receive() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    Delivery delivery = std::move(queue_.front());
    queue_.pop_front();
    return delivery;
}

std::optional<Delivery> ResultChannel::receive_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return std::nullopt;
    Delivery delivery = std::move(queue_.front());
    queue_.pop_front();
    return delivery;
}

bool TestThread::try_join() {
    if (::pthread_tryjoin_np(handle_, nullptr) != 0) return false;
    if (stack_) stack_pool().give_back(*stack_);
    return true;
}

bool TestThread::join() {
    // The thread's routine catches everything the test throws and sends its record last, so a
    // thread cannot end abnormally after sending: such an end would take the whole process.
    (void)::pthread_join(handle_, nullptr);
    // The thread has ended, so nothing runs on its stack any more.
    if (stack_) stack_pool().give_back(*stack_);
    return false;
}

// A thread left running keeps its stack for good.
void TestThread::detach() { (void)::pthread_detach(handle_); }

std::optional<TestThread> start_test(const RunOptions& options, bool force_ignore,
                                     TestNumbers numbers, const TestCase& test,
                                     const std::shared_ptr<ResultChannel>& channel,
                                     const std::shared_ptr<Relay>& relay,
                                     const std::function<void()>& before_running_here) {
    if (force_ignore || test.desc.ignore) {
        FinishedTest finished;
        finished.test_id = numbers.test_id;
        finished.desc = test.desc;
        finished.outcome = TestOutcome::ignored();
        channel->send(Delivery{numbers.position, std::move(finished), std::nullopt});
        return std::nullopt;
    }
    auto run = std::make_unique<TestRun>(
        TestRun{!options.no_capture, options.time_options, numbers, test, channel, relay});
    if (options.run_benchmarks && test.is_benchmark()) {
        // A measured benchmark runs on the runner's thread, alone.
        run->mode = Bencher::Mode::measure;
        if (before_running_here) before_running_here();
        run_test_here(*run);
        return std::nullopt;
    }
    const Launch launch = launch_thread(run);
    if (launch.thread) return launch.thread;
    if (launch.error == EAGAIN) {
        if (before_running_here) before_running_here();
        run_test_here(*run);
        return std::nullopt;
    }
    refuse_thread(launch.error);
}

Relay::Relay(Settings settings, std::vector<const TestCase*> tests,
             std::vector<TestNumbers> numbers, LaunchHook on_launch,
             std::shared_ptr<ResultChannel> channel)
    : settings_(std::move(settings)),
      tests_(std::move(tests)),
      numbers_(std::move(numbers)),
      on_launch_(std::move(on_launch)),
      channel_(std::move(channel)) {}

std::optional<std::size_t> Relay::claim_locked() {
    if (closed_ || next_ == tests_.size()) return std::nullopt;
    const std::size_t index = next_++;
    if (on_launch_) on_launch_(numbers_[index].position);
    return index;
}

std::optional<std::size_t> Relay::claim() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return claim_locked();
}

void Relay::close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

std::optional<Handover> Relay::pass_on(bool failing, std::optional<TestThread> self) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failing && settings_.fail_fast) {
        closed_ = true;
        return std::nullopt;
    }
    const std::optional<std::size_t> index = claim_locked();
    if (!index) return std::nullopt;
    Handover handover;
    handover.index = *index;
    const TestCase& test = *tests_[*index];
    // An ignored test needs no thread; the runner's thread answers it in order.
    if (settings_.force_ignore || test.desc.ignore) return handover;
    // Copied while the lock keeps a closed schedule's tests from going away.
    auto run = std::make_unique<TestRun>(TestRun{true, settings_.time_options, numbers_[*index],
                                                 test, channel_, shared_from_this()});
    run->predecessor = self;
    lock.unlock();
    const Launch launch = launch_thread(run);
    // Without a thread here, the runner's thread starts the test instead, with its fallbacks,
    // and joins this thread itself.
    if (!launch.thread) return handover;
    handover.thread = launch.thread;
    handover.started = true;
    handover.joins_starter = self.has_value();
    return handover;
}

void start_test_threads_here(bool here) {
    if (here) {
        if (::sched_getaffinity(0, sizeof runner_processors, &runner_processors) == 0) {
            start_here.store(true);
        }
        return;
    }
    // A test's thread may have kept this thread to the processor it ended on.
    if (start_here.exchange(false)) give_runner_its_processors();
}

void give_runner_its_processors() {
    // safe: an atomic load and a plain system call.
    if (start_here.load()) (void)::sched_setaffinity(0, sizeof runner_processors, &runner_processors);
}

namespace seams {
void fail_thread_creation_with(int error) { forced_creation_error.store(error); }
void delay_results_after_handover(std::chrono::milliseconds delay) {
    handover_delay_ms.store(delay.count());
}
}  // namespace seams

}  // namespace tarn
