// Per-thread output capture: where a thread's printing goes while a test runs.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

#include "core/captured_output.hpp"
#include "core/test_numbers.hpp"

namespace tarn {

// A test's capture buffer: bytes with a lock of their own, shared by the test's thread and the
// threads it starts. Bytes are copied in once and then stay where they are: a full piece is
// sealed and a new one begun, so a large output never moves while it grows.
class CaptureBuffer {
public:
    void append(std::string_view bytes);
    // Takes the bytes out, leaving the buffer empty.
    [[nodiscard]] CapturedOutput take();
    // Calls `visit(const char* data, std::size_t size)` for each piece of the bytes, in order,
    // from a table of the pieces that the buffer publishes as it grows: without the lock, without
    // allocating and without walking a container, for a fatal-signal handler that must not block.
    // A piece's bytes never move once published (a piece is reserved whole before its first
    // byte), and a byte count is published only after its bytes are written.
    template <class Visit>
    void visit_published(Visit&& visit) const {
        const std::size_t count = published_count_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < count && i < published_capacity; ++i) {
            visit(published_[i].data.load(std::memory_order_acquire),
                  published_[i].size.load(std::memory_order_acquire));
        }
    }

    // How many pieces (of up to 1 MiB each) are published for the crash path.
    static constexpr std::size_t published_capacity = 512;

private:
    void seal_filling_piece();
    // After bytes went into the filling piece.
    void publish_filling();

    struct PublishedPiece {
        std::atomic<const char*> data{nullptr};
        std::atomic<std::size_t> size{0};
    };
    std::array<PublishedPiece, published_capacity> published_;
    std::atomic<std::size_t> published_count_{0};

    // Recursive: an exception that nothing catches (memory refused while a thread that a test
    // started appends) ends the process without unwinding, so the dying thread still holds
    // the lock when the process-ending hook takes its bytes.
    std::recursive_mutex mutex_;
    CapturedOutput sealed_;
    std::string filling_;
};

using CaptureTarget = std::shared_ptr<CaptureBuffer>;

// The calling thread's capture target, or null.
[[nodiscard]] CaptureTarget current_capture();
// Sets (or, with null, removes) the calling thread's capture target; returns the old one.
CaptureTarget set_current_capture(CaptureTarget target);
// The calling thread's capture buffer without touching its owner count; null when none. A plain
// pointer in constant-initialised thread storage: reading it initialises nothing, so a signal
// handler may.
[[nodiscard]] CaptureBuffer* current_capture_buffer();

// The position of the test the calling thread works for; no_position when none. A test thread
// sets it; threads started on it carry it over once position inheritance is enabled.
[[nodiscard]] Position current_test_position();
void set_current_test_position(Position position);
// Runs a thread's routine with its argument: what a process puts around the routine of every
// thread that a test starts.
using ThreadRoutineRunner = void* (*)(void* (*routine)(void*), void* argument);
// For the rest of the process, new threads inherit their creator's test position, and those
// that carry one run their routine through `runner` (not null).
void enable_test_position_inheritance(ThreadRoutineRunner runner);
// For the rest of the process, std::terminate during a captured run leaves the dying thread's
// captured bytes in its buffer (a supervising process collects them) instead of writing them.
void keep_capture_on_terminate();

// Writes to standard output (fd 1) or standard error (fd 2) of the calling thread: into its
// capture target when it has one, else straight to the descriptor.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

// The run hooks: while installed, std::cout, std::cerr and std::clog write through the capture
// of the calling thread, threads inherit their creator's target, and std::terminate first
// flushes the dying thread's captured bytes to standard output.
class RunHooks {
public:
    RunHooks();
    ~RunHooks();
    RunHooks(const RunHooks&) = delete;
    RunHooks& operator=(const RunHooks&) = delete;

private:
    std::streambuf* original_cout_;
    std::streambuf* original_cerr_;
    std::streambuf* original_clog_;
};

// Locks held by every direct write to the process's standard output and error, so that a
// process-ending failure can stop all other output before it writes.
std::mutex& stdout_lock();
std::mutex& stderr_lock();

// Starts a thread as pthread_create does, handing it its creator's capture target while the run
// hooks are installed, the tally of failed checks of the test it was started from, capture or
// not, and in a supervised test process its test's position. The pthread_create of the thread
// hook (src/thread_hook) calls it, so every thread the process creates, std::thread included,
// carries all three. Without memory for them the thread is refused with EAGAIN.
int create_thread_inheriting(pthread_t* thread, const pthread_attr_t* attributes,
                             void* (*routine)(void*), void* argument) noexcept;

}  // namespace tarn
