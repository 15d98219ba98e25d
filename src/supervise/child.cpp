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
#include "core/sink.hpp"
#include "supervise/event_codec.hpp"

namespace tarn::supervise {

// ---- shared slots -------------------------------------------------------------------------

struct SlotTable::Slot {
    std::atomic<std::int64_t> started_ns;
    std::atomic<std::uint8_t> state;  // 0 waiting, 1 running, 2 finished
    std::atomic<std::int64_t> tid;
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

void SlotTable::mark_started(Position position) { mark_started(position, monotonic_now_ns()); }

void SlotTable::mark_started(Position position, std::int64_t started_ns) {
    slots_[position.index].started_ns.store(started_ns, std::memory_order_relaxed);
    slots_[position.index].state.store(slot_running, std::memory_order_release);
}

void SlotTable::mark_finished(Position position) {
    slots_[position.index].state.store(slot_finished, std::memory_order_release);
}

void SlotTable::reset(Position position) {
    slots_[position.index].tid.store(0, std::memory_order_relaxed);
    slots_[position.index].state.store(slot_waiting, std::memory_order_release);
}

bool SlotTable::running(Position position) const {
    return slots_[position.index].state.load(std::memory_order_acquire) == slot_running;
}

void SlotTable::mark_cut(Position position) {
    slots_[position.index].state.store(slot_cut, std::memory_order_release);
}

void SlotTable::mark_running_cut() {
    for (std::size_t index = 0; index < count_; ++index) {
        if (slots_[index].state.load(std::memory_order_acquire) == slot_running) {
            slots_[index].state.store(slot_cut, std::memory_order_release);
        }
    }
}

bool SlotTable::cut(Position position) const {
    return slots_[position.index].state.load(std::memory_order_acquire) == slot_cut;
}

bool SlotTable::started(Position position) const {
    return slots_[position.index].state.load(std::memory_order_acquire) != slot_waiting;
}

std::int64_t SlotTable::started_ns(Position position) const {
    return slots_[position.index].started_ns.load(std::memory_order_relaxed);
}

void SlotTable::set_thread(Position position, std::int64_t tid) {
    slots_[position.index].tid.store(tid, std::memory_order_relaxed);
}

std::int64_t SlotTable::thread(Position position) const {
    return slots_[position.index].tid.load(std::memory_order_relaxed);
}


// ---- the event sender ---------------------------------------------------------------------

namespace {

// Captured output above this goes out from its own pieces rather than copied into one write.
constexpr std::size_t flush_threshold = 64 * 1024;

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

// Writes all of `bytes` to the event pipe. When it cannot, a test has cut the pipe (closed or
// replaced its descriptor), and the tests running are marked for the runner to judge; or the
// runner's process has gone (it was interrupted), and the test process has nobody to tell.
// Either way it ends.
void EventSender::send_or_end(std::string_view bytes) {
    if (write_all(fd_, bytes) == 0) return;
    if (!channel_intact()) slots_.mark_running_cut();
    std::_Exit(failure_status);
}

bool EventSender::channel_intact() const {
    struct stat now {};
    return ::fstat(fd_, &now) == 0 && now.st_dev == pipe_device_ && now.st_ino == pipe_inode_;
}

void EventSender::started(Position position) {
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

void EventSender::warning(Position position) {
    note_held();
    encode(buffer_, WarningFrame{position});
}

void EventSender::result(Position position, const FinishedTest& finished) {
    ResultFrame frame;
    frame.position = position;
    frame.outcome_kind = static_cast<std::uint8_t>(finished.outcome.kind);
    frame.backtrace_note_shown = backtrace_note_written();
    if (finished.execution_time) frame.execution_ns = finished.execution_time->count();
    frame.bench_median_ns = finished.outcome.bench.median_ns;
    frame.bench_deviation_ns = finished.outcome.bench.deviation_ns;
    frame.message = finished.outcome.message;
    frame.earlier_failures = finished.outcome.earlier_failures;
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
        // A test that fail-fast left running may finish after the end: its result is not the
        // run's, and the runner has stopped listening.
        if (done_) return;
        sent_.push_back(position);
        if (captured.size() < flush_threshold) {
            // Small output shares one write with its frame.
            (void)captured.for_each_piece([&head](std::string_view piece) {
                head.append(piece);
                return true;
            });
            send_or_end(head);
        } else {
            // Large output goes out from the capture's own pieces, never copied.
            send_or_end(head);
            (void)captured.for_each_piece([this](std::string_view piece) {
                send_or_end(piece);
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
    const std::lock_guard<std::mutex> lock(write_mutex_);
    send_or_end(buffer_);
    buffer_.clear();
    done_ = true;
    if (!channel_intact()) {
        // A test replaced the pipe (dup2, close and open): the results went elsewhere, and the
        // runner must learn that from the shared slots.
        for (const Position position : sent_) slots_.mark_cut(position);
    }
}

void EventSender::flush() {
    if (buffer_.empty()) return;
    write_locked(buffer_);
    buffer_.clear();
}

void EventSender::write_locked(std::string_view bytes) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    send_or_end(bytes);
}

}  // namespace tarn::supervise
