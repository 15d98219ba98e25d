// The test process's side of a supervised run: shared slots, the batched event sender, and the
// fatal-signal handler and exit hooks that name the test that ended the process.
#include "supervise/supervise.hpp"

#include <stdio_ext.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/capture.hpp"
#include "core/failure.hpp"
#include "supervise/event_codec.hpp"

namespace tarn::supervise {

// ---- shared slots -------------------------------------------------------------------------

struct SlotTable::Slot {
    std::atomic<std::int64_t> started_ns;
    std::atomic<std::uint8_t> state;  // 0 waiting, 1 running, 2 finished
};

namespace {

constexpr std::uint8_t slot_waiting = 0;
constexpr std::uint8_t slot_running = 1;
constexpr std::uint8_t slot_finished = 2;
constexpr std::uint8_t slot_cut = 3;

}  // namespace

std::int64_t monotonic_now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One slot more than there are tests, so that an empty run still maps something.
SlotTable::SlotTable(std::size_t count) : count_(count) {
    // Anonymous shared memory is zero-filled: every slot starts out waiting.
    void* memory = ::mmap(nullptr, sizeof(Slot) * (count + 1),
                          PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) slots_ = static_cast<Slot*>(memory);
}

SlotTable::~SlotTable() {
    if (slots_ != nullptr) ::munmap(slots_, sizeof(Slot) * (count_ + 1));
}

void SlotTable::mark_started(std::uint32_t position) {
    slots_[position].started_ns.store(monotonic_now_ns(), std::memory_order_relaxed);
    slots_[position].state.store(slot_running, std::memory_order_release);
}

void SlotTable::mark_finished(std::uint32_t position) {
    slots_[position].state.store(slot_finished, std::memory_order_release);
}

void SlotTable::reset(std::uint32_t position) {
    slots_[position].state.store(slot_waiting, std::memory_order_release);
}

bool SlotTable::running(std::uint32_t position) const {
    return slots_[position].state.load(std::memory_order_acquire) == slot_running;
}

void SlotTable::mark_cut(std::uint32_t position) {
    slots_[position].state.store(slot_cut, std::memory_order_release);
}

bool SlotTable::cut(std::uint32_t position) const {
    return slots_[position].state.load(std::memory_order_acquire) == slot_cut;
}

bool SlotTable::started(std::uint32_t position) const {
    return slots_[position].state.load(std::memory_order_acquire) != slot_waiting;
}

std::int64_t SlotTable::started_ns(std::uint32_t position) const {
    return slots_[position].started_ns.load(std::memory_order_relaxed);
}


// ---- the event sender ---------------------------------------------------------------------

namespace {

// Captured output above this goes out from its own pieces rather than copied into one write.
constexpr std::size_t flush_threshold = 64 * 1024;

// Writes all of `bytes`, continuing short writes and retrying EINTR. The runner's process may
// have gone (it was interrupted); then the test process has nobody to tell and ends.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            std::_Exit(failure_status);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Standard output's buffer in a test process: memory of our own, so that what the tests left in
// it can be read without knowing the C library's stream layout. It keeps the size and mode the
// stream would have had, so that output reaches the descriptor at the same points as in a run
// without a test process. Never freed: threads that a test left behind may print until the end.
char* stdout_buffer = nullptr;
std::size_t stdout_buffer_size = 0;

void adopt_standard_output() {
    if (stdout_buffer != nullptr) return;
    std::size_t size = ::__fbufsize(stdout);
    int mode = size > 0 && ::__flbf(stdout) != 0 ? _IOLBF : _IOFBF;
    if (size == 0) {
        // Not yet used: the library would choose by the descriptor, as here.
        struct stat output {};
        size = ::fstat(STDOUT_FILENO, &output) == 0 && output.st_blksize > 0
                   ? static_cast<std::size_t>(output.st_blksize)
                   : BUFSIZ;
        if (::isatty(STDOUT_FILENO) == 1) mode = _IOLBF;
    }
    stdout_buffer = new char[size];
    stdout_buffer_size = size;
    std::fflush(stdout);
    (void)std::setvbuf(stdout, stdout_buffer, mode, size);
}

// Standard output's lock, tried for a short while: a test's thread may never let it go.
bool take_stdout_lock() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::ftrylockfile(stdout) == 0) return true;
        ::usleep(1000);
    }
    return false;
}

}  // namespace

EventSender::EventSender(int fd, int ack_fd, SlotTable& slots)
    : fd_(fd), ack_fd_(ack_fd), slots_(slots) {
    adopt_standard_output();
    struct stat pipe {};
    if (::fstat(fd_, &pipe) == 0) {
        pipe_device_ = pipe.st_dev;
        pipe_inode_ = pipe.st_ino;
    }
}

bool EventSender::channel_intact() const {
    struct stat now {};
    return ::fstat(fd_, &now) == 0 && now.st_dev == pipe_device_ && now.st_ino == pipe_inode_;
}

void EventSender::started(std::uint32_t position) {
    // A test that another test's thread started was marked when it started.
    if (!slots_.running(position)) slots_.mark_started(position);
    note_held();
    encode(buffer_, StartedFrame{position});
    if (ack_fd_ < 0) return;
    flush();
    char ack = 0;
    while (::read(ack_fd_, &ack, 1) < 0 && errno == EINTR) {
    }
}

void EventSender::warning(std::uint32_t position) {
    note_held();
    encode(buffer_, WarningFrame{position});
}

void EventSender::result(std::uint32_t position, const FinishedTest& finished) {
    ResultFrame frame;
    frame.position = position;
    frame.outcome_kind = static_cast<std::uint8_t>(finished.outcome.kind);
    frame.backtrace_note_shown = backtrace_note_written();
    if (finished.execution_time) frame.execution_ns = finished.execution_time->count();
    frame.bench_median_ns = finished.outcome.bench.median_ns;
    frame.bench_deviation_ns = finished.outcome.bench.deviation_ns;
    frame.message = finished.outcome.message;
    // The captured bytes follow the frame's fixed part, which encode writes with an empty
    // output; its length is then made to cover them.
    std::string head;
    encode(head, frame);
    const CapturedOutput& captured = finished.captured_output;
    auto length = static_cast<std::uint32_t>(head.size() - frame_header_size + captured.size());
    for (std::size_t i = 0; i < 4; ++i) {
        head[1 + i] = static_cast<char>(length & 0xFF);
        length >>= 8;
    }
    {
        const std::lock_guard<std::mutex> lock(write_mutex_);
        sent_.push_back(position);
        if (captured.size() < flush_threshold) {
            // Small output shares one write with its frame.
            (void)captured.for_each_piece([&head](std::string_view piece) {
                head.append(piece);
                return true;
            });
            write_all(fd_, head);
        } else {
            // Large output goes out from the capture's own pieces, never copied.
            write_all(fd_, head);
            (void)captured.for_each_piece([this](std::string_view piece) {
                write_all(fd_, piece);
                return true;
            });
        }
    }
    slots_.mark_finished(position);
}

void EventSender::before_wait() {
    flush();
}

void EventSender::done() {
    // Bytes that tests printed through stdio and that still sit in standard output's buffer
    // go to the runner's own buffer, so that they reach the output when they would have in a
    // run without a test process: when the runner's process flushes it, at its end. A test's
    // thread may hold the stream's lock for good (one blocked on it, or left printing): the
    // bytes are then left where they are rather than waited for.
    if (take_stdout_lock()) {
        const std::size_t pending = ::__fpending(stdout);
        if (pending > 0 && pending <= stdout_buffer_size) {
            encode(buffer_, LeftoverFrame{std::string(stdout_buffer, pending)});
            ::__fpurge(stdout);
        }
        ::funlockfile(stdout);
    }
    encode(buffer_, DoneFrame{});
    flush();
    if (!channel_intact()) {
        // A test replaced the pipe (dup2, close and open): the results went elsewhere, and the
        // runner must learn that from the shared slots.
        const std::lock_guard<std::mutex> lock(write_mutex_);
        for (const std::uint32_t position : sent_) slots_.mark_cut(position);
    }
}

void EventSender::flush() {
    if (buffer_.empty()) return;
    write_locked(buffer_);
    buffer_.clear();
}

void EventSender::write_locked(std::string_view bytes) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    write_all(fd_, bytes);
}

// ---- crash records ------------------------------------------------------------------------

namespace {

constexpr std::size_t alternate_stack_size = 64 * 1024;
constexpr int max_trace_frames = 64;
constexpr std::array<int, 7> fatal_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                              SIGABRT, SIGTRAP, SIGSYS};

int crash_fd = -1;
std::atomic<bool> reporting{false};
std::atomic<bool> in_test_process{false};

// The stack of a test's own thread, lowest usable address first; the guard region lies below.
struct StackBounds {
    std::uintptr_t guard_low = 0;
    std::uintptr_t guard_high = 0;
};
thread_local StackBounds stack_bounds;
thread_local bool on_test_thread = false;

std::int64_t thread_id() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

// The calling thread's captured bytes as views of their pieces, taken once so that the size
// announced in a record and the bytes sent after it agree even while another thread of the test
// goes on printing. Allocates nothing.
struct CapturedViews {
    static constexpr std::size_t capacity = 512;  // pieces of up to 1 MiB each
    std::array<std::string_view, capacity> pieces;
    std::size_t count = 0;
    std::size_t size = 0;
};

CapturedViews captured_views() {
    CapturedViews views;
    if (const CaptureBuffer* buffer = current_capture_buffer()) {
        buffer->visit_unlocked([&views](std::string_view piece) {
            if (views.count == CapturedViews::capacity || piece.empty()) return;
            views.pieces[views.count++] = piece;
            views.size += piece.size();
        });
    }
    return views;
}

// Writes all of `bytes` to the crash descriptor, as far as it lets itself be written.
bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(crash_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Sends a head and then the captured bytes it announced.
void send_record(const char* head, std::size_t head_size, const CapturedViews& captured) {
    if (!write_all(std::string_view(head, head_size))) return;
    for (std::size_t i = 0; i < captured.count; ++i) {
        if (!write_all(captured.pieces[i])) return;
    }
}

std::uint32_t current_position() {
    const std::int64_t tag = current_test_tag();
    return tag < 0 ? no_position : static_cast<std::uint32_t>(tag);
}

struct StackWalk {
    void** frames;
    int count;
    int capacity;
};

_Unwind_Reason_Code record_frame(_Unwind_Context* context, void* raw) {
    auto* walk = static_cast<StackWalk*>(raw);
    const _Unwind_Ptr address = _Unwind_GetIP(context);
    // The outermost frame has no code address: the walk has reached the end.
    if (walk->count >= walk->capacity || address == 0) return _URC_END_OF_STACK;
    walk->frames[walk->count++] = reinterpret_cast<void*>(address);
    return _URC_NO_REASON;
}

// The unwinder itself rather than backtrace(), which loads it through dlopen on first use: that
// is slow at start-up and not to be done in a signal handler. The unwinder finds frame data
// without taking the loader's lock, and steps through the signal frame into the faulting code.
int walk_stack(void** frames, int capacity) {
    StackWalk walk{frames, 0, capacity};
    (void)_Unwind_Backtrace(&record_frame, &walk);
    return walk.count;
}

// Only the first thread to end the process reports; any other waits for the end it causes.
bool claim_report() {
    if (!reporting.exchange(true)) return true;
    for (;;) ::pause();
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    if (claim_report()) {
        void* raw[max_trace_frames];
        const int count = walk_stack(raw, max_trace_frames);
        // The trace starts where the signal struck, not in this handler.
        const auto* ucontext = static_cast<const ucontext_t*>(context);
        int first = 0;
#if defined(__x86_64__)
        const auto pc = static_cast<std::uintptr_t>(ucontext->uc_mcontext.gregs[REG_RIP]);
        for (int i = 0; i < count; ++i) {
            if (reinterpret_cast<std::uintptr_t>(raw[i]) == pc) {
                first = i;
                break;
            }
        }
#else
        (void)ucontext;
#endif
        std::uint64_t frames[max_trace_frames];
        int kept = 0;
        for (int i = first; i < count; ++i) frames[kept++] = reinterpret_cast<std::uintptr_t>(raw[i]);

        CrashFrame record;
        record.position = current_position();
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
    }
    // Back to the default action, raised again for this thread: the process ends of the same
    // signal, as it would have without the report.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), thread_id(), signal);
    errno = saved;
}

void report_exit(ExitCall call, std::optional<std::int32_t> status) {
    const std::uint32_t position = current_position();
    // exit from a thread of no test (the runner's own end, a thread the runner does not know)
    // is left to the runner's process to judge.
    if (position == no_position || !claim_report()) return;
    char head[exit_head_size];
    const CapturedViews captured = captured_views();
    const std::size_t size = encode_exit_head(head, position, call, status, captured.size);
    if (size != 0) send_record(head, size, captured);
}

void on_exit_called(int status, void*) {
    if (current_position() == no_position) return;
    report_exit(ExitCall::exit, status);
    // The other tests are still running: the process ends here, before static destructors
    // pull their world away.
    std::fflush(nullptr);
    ::_exit(status);
}

void on_quick_exit_called() { report_exit(ExitCall::quick_exit, std::nullopt); }

// The runner's own failure in the test process ends the run, as it would in one process.
void on_runner_failure() {
    if (!reporting.exchange(true)) {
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
    in_test_process.store(true);
    enable_test_tag_inheritance(&run_started_thread);
    keep_capture_on_terminate();

    // The main thread runs tests too when threads are refused, and runs measured benchmarks.
    install_alternate_stack(main_alternate_stack);
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : fatal_signals) ::sigaction(signal, &action, nullptr);
    ::on_exit(&on_exit_called, nullptr);
    ::at_quick_exit(&on_quick_exit_called);
    set_runner_failure_hook(&on_runner_failure);
}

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
