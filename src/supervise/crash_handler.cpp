// The crash path of a test process: the fatal-signal handler and the exit and quick_exit hooks
// that send the runner a record naming the test whose thread ended the process, and the
// alternate signal stacks they run on.
//
// Async-signal-safety policy. The handler may run on any thread, at any instruction, with any
// lock of the process held and with memory exhausted. So on its path:
// - it calls only async-signal-safe functions, each marked "safe:" below with the reason;
// - it allocates nothing and initialises nothing lazily: every variable it reads is a
//   trivially-typed, constant-initialised global or thread_local, written before a test runs
//   (the process's pid, the crash descriptor, the previous handlers, a thread's test position,
//   capture buffer and stack bounds) or published with release stores as it changes (the
//   capture buffer's table of pieces, never the containers behind it);
// - it reads no C library internals and takes no lock;
// - one thread wins the report; a second fault in the winning thread ends the process at once,
//   of the first signal, with the first record kept as far as it went out;
// - after the record, the handler that was there before tarn's (a sanitizer's, a host
//   program's) runs as it would have; when there was none, or it returns, the default action
//   ends the process of the same signal;
// - in a process that a test forked (a hand-made death test), it stays out of the way: the
//   record would be taken for the test process's own.
#include "supervise/supervise.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/capture.hpp"
#include "core/failure.hpp"
#include "core/sink.hpp"
#include "supervise/event_codec.hpp"
#include "supervise/signal_stack.hpp"
#include "supervise/signals.hpp"

namespace tarn::supervise {

namespace {

constexpr std::size_t alternate_stack_size = 64 * 1024;
constexpr int max_trace_frames = 64;

// Written once at install, before any test runs.
int crash_fd = -1;
pid_t test_process_pid = 0;
std::array<struct sigaction, fault_signals.size()> previous_actions{};

std::atomic<bool> in_test_process{false};
std::atomic<bool> forced_fault_in_handler{false};

std::atomic<RecordWrittenHook> record_written_hook{nullptr};

// safe: a lock-free atomic load, then whatever the hook does (it keeps to the same rules).
void after_record(const RecordedEnd& end) {
    if (const RecordWrittenHook hook = record_written_hook.load()) hook(end);
}

// The thread that won the report (0: none yet) and the signal it reports.
std::atomic<std::int64_t> reporting_thread{0};
std::atomic<int> first_signal{0};

// The stack of a test's own thread, lowest usable address first; the guard region lies below.
struct StackBounds {
    std::uintptr_t guard_low = 0;
    std::uintptr_t guard_high = 0;
};
constinit thread_local StackBounds stack_bounds{};
constinit thread_local bool on_test_thread = false;


// safe: getpid is async-signal-safe. A process that a test forked inherits the handlers and
// the crash descriptor; it must not speak for the test process.
bool in_the_test_process() { return ::getpid() == test_process_pid; }

// The calling thread's captured bytes as views of their pieces, taken once so that the size
// announced in a record and the bytes sent after it agree even while another thread of the test
// goes on printing. Allocates nothing.
struct CapturedViews {
    static constexpr std::size_t capacity = CaptureBuffer::published_capacity;
    std::array<std::string_view, capacity> pieces;
    std::size_t count = 0;
    std::size_t size = 0;
};

// safe: reads a constant-initialised thread_local and the buffer's published table of pieces.
CapturedViews captured_views() {
    CapturedViews views;
    if (const CaptureBuffer* buffer = current_capture_buffer()) {
        buffer->visit_published([&views](const char* data, std::size_t size) {
            if (views.count == CapturedViews::capacity || data == nullptr || size == 0) return;
            views.pieces[views.count++] = std::string_view(data, size);
            views.size += size;
        });
    }
    return views;
}

// Sends a head and then the captured bytes it announced, as far as the crash descriptor lets
// itself be written: a record cut short is the runner's to notice. safe: write_all is
// async-signal-safe.
void send_record(const char* head, std::size_t head_size, const CapturedViews& captured) {
    if (write_all(crash_fd, std::string_view(head, head_size)) != 0) return;
    for (std::size_t i = 0; i < captured.count; ++i) {
        if (write_all(crash_fd, captured.pieces[i]) != 0) return;
    }
}


// Ends the process at once of the first fatal signal, for a second fault in the handler: no
// more reporting, no chained handler. safe: sigaction, sigprocmask, syscall (tgkill) and _exit
// are async-signal-safe.
[[noreturn]] void end_at_once() {
    const int signal = first_signal.load() != 0 ? first_signal.load() : SIGKILL;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), thread_id(), signal);
    ::_exit(128 + signal);
}

// Only the first thread to end the process reports; any other waits for the end it causes, and
// the winner's own second fault ends the process at once. safe: lock-free atomics, pause.
bool claim_report(int signal) {
    const std::int64_t self = thread_id();
    std::int64_t none = 0;
    if (reporting_thread.compare_exchange_strong(none, self)) {
        first_signal.store(signal);
        return true;
    }
    if (none == self) end_at_once();
    for (;;) ::pause();
}

// The handler that was there before tarn's, or null when there was none to call (the default
// action, or the signal ignored: a fault ignored would only strike again on return).
// safe: reads memory written at install.
const struct sigaction* previous_handler(int signal) {
    for (std::size_t i = 0; i < fault_signals.size(); ++i) {
        if (fault_signals[i] != signal) continue;
        const struct sigaction& previous = previous_actions[i];
        if ((previous.sa_flags & SA_SIGINFO) != 0) {
            return previous.sa_sigaction != nullptr ? &previous : nullptr;
        }
        const bool handles = previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
                             previous.sa_handler != nullptr;
        return handles ? &previous : nullptr;
    }
    return nullptr;
}

// What would have happened without tarn's handler, once its record is out: the previous
// handler runs, in its own disposition and with its own mask, as the kernel would have run it.
// When there was none, or it returns, the default action is raised again for this thread; it
// strikes once this handler returns and the signal is unblocked, and ends the process of the
// same signal (a fault that the handler returned from would strike again and end it all the
// same).
// safe: sigaction, pthread_sigmask and tgkill are async-signal-safe; the previous handler is
// the program's own, called as the kernel would have called it.
void chain(int signal, siginfo_t* info, void* context) {
    if (const struct sigaction* previous = previous_handler(signal)) {
        ::sigaction(signal, previous, nullptr);
        ::pthread_sigmask(SIG_BLOCK, &previous->sa_mask, nullptr);
        if ((previous->sa_flags & SA_SIGINFO) != 0) {
            previous->sa_sigaction(signal, info, context);
        } else {
            previous->sa_handler(signal);
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), thread_id(), signal);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    if (!in_the_test_process()) {
        chain(signal, info, context);
        errno = saved;
        return;
    }
    if (claim_report(signal)) {
        // safe: abort is async-signal-safe.
        if (forced_fault_in_handler.load(std::memory_order_relaxed)) std::abort();
        std::uint64_t frames[max_trace_frames];
        const int kept = interrupted_stack(context, frames, max_trace_frames);

        CrashFrame record;
        // safe: the position is a constant-initialised, trivially copyable thread_local.
        record.position = current_test_position();
        record.on_test_thread = on_test_thread;
        record.signal = signal;
        record.code = info->si_code;
        record.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        record.tid = thread_id();
        const StackBounds bounds = stack_bounds;
        record.stack_overflow = signal == SIGSEGV && bounds.guard_high != 0 &&
                                record.address >= bounds.guard_low &&
                                record.address < bounds.guard_high;
        char head[crash_head_size(max_trace_frames)];
        const CapturedViews captured = captured_views();
        const std::size_t size = encode_crash_head(
            head, record, std::span<const std::uint64_t>(frames, static_cast<std::size_t>(kept)),
            captured.size);
        if (size != 0) send_record(head, size, captured);
        after_record(RecordedEnd{signal, false, 0, false});
    }
    chain(signal, info, context);
    errno = saved;
}

void report_exit(ExitCall call, std::optional<std::int32_t> status) {
    const Position position = current_test_position();
    // exit from a thread of no test (the runner's own end, a thread the runner does not know)
    // is left to the runner's process to judge.
    if (position == no_position || !in_the_test_process() || !claim_report(0)) return;
    char head[exit_head_size];
    const CapturedViews captured = captured_views();
    const std::size_t size = encode_exit_head(head, position, call, status, captured.size);
    if (size != 0) send_record(head, size, captured);
    after_record(RecordedEnd{0, call == ExitCall::quick_exit, status.value_or(0), status.has_value()});
}

void on_exit_called(int status, void*) {
    if (current_test_position() == no_position || !in_the_test_process()) return;
    report_exit(ExitCall::exit, status);
    // The other tests are still running: the process ends here, before static destructors
    // pull their world away. Standard output's bytes go out, unless a test's thread holds its
    // lock; no other stream is waited for (standard input's lock may be held for good).
    if (::ftrylockfile(stdout) == 0) {
        (void)::fflush_unlocked(stdout);
        ::funlockfile(stdout);
    }
    ::_exit(status);
}

void on_quick_exit_called() { report_exit(ExitCall::quick_exit, std::nullopt); }

// The runner's own failure in the test process ends the run, as it would in one process.
void on_runner_failure() {
    std::int64_t none = 0;
    if (reporting_thread.compare_exchange_strong(none, thread_id())) {
        std::string frame;
        encode(frame, RunnerFailureFrame{});
        send_record(frame.data(), frame.size(), {});
    }
}

// The main thread's alternate stack: in zero-filled memory that costs nothing until a signal
// first uses it.
alignas(16) char main_alternate_stack[alternate_stack_size];

// Alternate stacks of test threads and of the threads that tests start, kept for the next thread
// once a thread is done with one, so that a run allocates only as many as run at once (adjacent
// ones the kernel merges into one mapping). Never destroyed: a test that calls exit() runs
// static destructors while other threads still give their stacks back.
std::mutex spare_stacks_mutex;
std::vector<char*>& spare_stacks = *new std::vector<char*>;

char* take_alternate_stack() {
    {
        std::lock_guard<std::mutex> lock(spare_stacks_mutex);
        if (!spare_stacks.empty()) {
            char* stack = spare_stacks.back();
            spare_stacks.pop_back();
            return stack;
        }
    }
    void* memory = ::mmap(nullptr, alternate_stack_size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
}

void give_back_alternate_stack(char* stack) {
    std::lock_guard<std::mutex> lock(spare_stacks_mutex);
    spare_stacks.push_back(stack);
}

void install_alternate_stack(char* stack) {
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = alternate_stack_size;
    ::sigaltstack(&alternate, nullptr);
}

// A pooled alternate stack for the calling thread, or null when none could be mapped.
char* enter_alternate_stack() {
    char* stack = take_alternate_stack();
    if (stack != nullptr) install_alternate_stack(stack);
    return stack;
}

void leave_alternate_stack(char* stack) {
    if (stack == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    give_back_alternate_stack(stack);
}

// The guard region the C library keeps below the calling thread's stack; none when the thread
// cannot tell (its stack is its creator's own memory, without a guard).
StackBounds library_stack_guard() {
    StackBounds bounds;
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return bounds;
    void* lowest = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    if (::pthread_attr_getstack(&attributes, &lowest, &size) == 0 &&
        ::pthread_attr_getguardsize(&attributes, &guard) == 0 && guard != 0) {
        const auto low = reinterpret_cast<std::uintptr_t>(lowest);
        bounds = {low - guard, low};
    }
    ::pthread_attr_destroy(&attributes);
    return bounds;
}

// The routine of a thread that a test started runs on an alternate signal stack too, with its
// guard region known, so that its overflow is reported as one and not as a plain fault.
// The routine may end the thread with pthread_exit, which unwinds through this frame.
void* run_started_thread(void* (*routine)(void*), void* argument) {
    struct Guard {
        Guard() : alternate(enter_alternate_stack()) { stack_bounds = library_stack_guard(); }
        ~Guard() {
            stack_bounds = {};
            leave_alternate_stack(alternate);
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        char* alternate;
    } guard;
    return routine(argument);
}

}  // namespace

void install_crash_reporting(int fd) {
    crash_fd = fd;
    test_process_pid = ::getpid();
    in_test_process.store(true);
    enable_test_position_inheritance(&run_started_thread);
    keep_capture_on_terminate();

    // The main thread runs tests too when threads are refused, and runs measured benchmarks.
    install_alternate_stack(main_alternate_stack);
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < fault_signals.size(); ++i) {
        ::sigaction(fault_signals[i], &action, &previous_actions[i]);
    }
    ::on_exit(&on_exit_called, nullptr);
    ::at_quick_exit(&on_quick_exit_called);
    set_runner_failure_hook(&on_runner_failure);
}

namespace seams {
void fault_in_crash_handler() { forced_fault_in_handler.store(true); }
}  // namespace seams

void set_record_written_hook(RecordWrittenHook hook) { record_written_hook.store(hook); }

void write_crash_record(std::string_view bytes) { (void)write_all(crash_fd, bytes); }

TestThreadGuard::TestThreadGuard(std::size_t stack_size) {
    if (!in_test_process.load(std::memory_order_relaxed)) return;
    on_test_thread = true;
    stack_ = enter_alternate_stack();
    // The thread's stack ends about `stack_size` below this frame, which lies near its top (only
    // the thread's own descriptor and static TLS are above). Its guard region lies below that end:
    // test_stack_guard_bytes for a pooled stack, a page for one the C library mapped. Asking the
    // system for the exact bounds costs a system call and an allocation per test; anything within
    // the slack around the end is either the guard or usable stack, which never faults.
    constexpr std::uintptr_t slack = 128 * 1024;
    constexpr std::uintptr_t below = test_stack_guard_bytes + slack;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (here > stack_size + below) stack_bounds = {here - stack_size - below, here - stack_size + slack};
}

TestThreadGuard::~TestThreadGuard() {
    if (!on_test_thread) return;
    stack_bounds = {};
    on_test_thread = false;
    leave_alternate_stack(stack_);
}

}  // namespace tarn::supervise
