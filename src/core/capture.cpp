#include "core/capture.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <streambuf>
#include <type_traits>
#include <utility>

#include "core/checks.hpp"
#include "core/sink.hpp"

// Defined only when a sanitizer runtime is linked in statically.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                            void*) __attribute__((weak));

namespace tarn {
namespace {

thread_local CaptureTarget current_target;
// current_target's buffer, for the crash path: a trivially destroyed, constant-initialised
// thread_local is read without any lazy initialisation.
constinit thread_local CaptureBuffer* current_buffer = nullptr;
// The crash handler reads the position too, so it must be as plain.
static_assert(std::is_trivially_copyable_v<Position> && std::is_trivially_destructible_v<Position>);
constinit thread_local Position current_position = no_position;
std::atomic<bool> inheritance_enabled{false};
// Set once position inheritance is enabled: it wraps the routines of threads that carry a test's
// position.
std::atomic<ThreadRoutineRunner> positioned_thread_runner{nullptr};
std::atomic<bool> terminate_keeps_capture{false};
std::terminate_handler previous_terminate = nullptr;

// Writes straight to a descriptor; errors are dropped, as a test's own printing has nowhere
// to report them.
void write_descriptor(int fd, std::string_view bytes) {
    FdSink sink(fd);
    (void)sink.write(bytes);
}

void write_through(int fd, std::string_view bytes) {
    if (const CaptureTarget& target = current_target) {
        target->append(bytes);
        return;
    }
    std::lock_guard<std::mutex> lock(fd == STDOUT_FILENO ? stdout_lock() : stderr_lock());
    write_descriptor(fd, bytes);
}

// An unbuffered stream buffer that sends every write through the calling thread's capture.
class CaptureStreambuf final : public std::streambuf {
public:
    explicit CaptureStreambuf(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        write_through(fd_, std::string_view(&byte, 1));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        write_through(fd_, std::string_view(s, static_cast<std::size_t>(n)));
        return n;
    }

private:
    int fd_;
};

// The stream buffers are never destroyed: a thread abandoned by a fail-fast run may still be
// writing through one while the process ends.
CaptureStreambuf& stdout_buffer() {
    static auto* buffer = new CaptureStreambuf(STDOUT_FILENO);
    return *buffer;
}
CaptureStreambuf& stderr_buffer() {
    static auto* buffer = new CaptureStreambuf(STDERR_FILENO);
    return *buffer;
}

// A process-ending failure: the dying thread's captured bytes go to standard output first,
// while both output locks are held (and never released) so nothing else interleaves.
[[noreturn]] void flush_capture_then_terminate() {
    land_stray_panic();  // a failed assertion that could not be thrown ends its test instead
    stderr_lock().lock();
    stdout_lock().lock();
    if (!terminate_keeps_capture.load()) {
        CaptureTarget target = set_current_capture(nullptr);
        if (target) {
            (void)target->take().for_each_piece([](std::string_view piece) {
                write_descriptor(STDOUT_FILENO, piece);
                return true;
            });
        }
    }
    std::terminate_handler next = previous_terminate;
    if (next == nullptr) next = __gnu_cxx::__verbose_terminate_handler;
    next();
    std::abort();
}

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
    CaptureTarget target;
    CheckTallyTarget checks;
    Position position;
};

void* start_with_capture(void* raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    current_target = std::move(start->target);
    current_buffer = current_target.get();
    (void)set_current_check_tally(std::move(start->checks));
    current_position = start->position;
    // A thread carries a position only once inheritance, and with it the runner, is enabled.
    if (current_position != no_position) {
        // The runner calls the routine through the catcher of failed assertions.
        return positioned_thread_runner.load()(
            [](void* raw) -> void* {
                const auto* of = static_cast<const ThreadStart*>(raw);
                return run_thread_routine(of->routine, of->argument);
            },
            start.get());
    }
    return run_thread_routine(start->routine, start->argument);
}

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The pthread_create that the wrapper below stands in front of. A sanitizer runtime linked into
// the executable puts its own interceptor there, which must see every thread; otherwise it is
// the next definition after this executable's, the C library's.
PthreadCreate real_pthread_create() {
    static const auto real = __interceptor_pthread_create != nullptr
                                 ? &__interceptor_pthread_create
                                 : reinterpret_cast<PthreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

}  // namespace

// Most tests print little or nothing: their one piece grows like a string. Past the first
// piece, pieces are reserved whole, so appending never moves bytes already captured.
constexpr std::size_t first_piece_bytes = 64 * 1024;
constexpr std::size_t later_piece_bytes = 1024 * 1024;

void CaptureBuffer::append(std::string_view bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    while (!bytes.empty()) {
        const std::size_t limit = sealed_.empty() ? first_piece_bytes : later_piece_bytes;
        if (filling_.size() >= limit) {
            seal_filling_piece();
            continue;
        }
        // Reserved whole before its first byte, so that its bytes never move.
        if (filling_.capacity() < limit) filling_.reserve(limit);
        const std::size_t part = std::min(bytes.size(), limit - filling_.size());
        filling_.append(bytes.substr(0, part));
        bytes.remove_prefix(part);
        publish_filling();
    }
}

void CaptureBuffer::publish_filling() {
    // The filling piece is the last published one, or a new one once the last was sealed.
    const std::size_t index = sealed_.piece_count();
    if (index >= published_capacity) return;
    published_[index].data.store(filling_.data(), std::memory_order_release);
    published_[index].size.store(filling_.size(), std::memory_order_release);
    if (published_count_.load(std::memory_order_relaxed) <= index) {
        published_count_.store(index + 1, std::memory_order_release);
    }
}

CapturedOutput CaptureBuffer::take() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The bytes leave the buffer, and may go before any crash: nothing of them stays published.
    published_count_.store(0, std::memory_order_release);
    // The whole reserve is no longer needed once the piece stops growing.
    filling_.shrink_to_fit();
    seal_filling_piece();
    return std::exchange(sealed_, {});
}

void CaptureBuffer::seal_filling_piece() { sealed_.append(std::exchange(filling_, {})); }

CaptureTarget current_capture() { return current_target; }

CaptureBuffer* current_capture_buffer() { return current_buffer; }

Position current_test_position() { return current_position; }
void set_current_test_position(Position position) { current_position = position; }
void enable_test_position_inheritance(ThreadRoutineRunner runner) {
    positioned_thread_runner.store(runner);
}
void keep_capture_on_terminate() { terminate_keeps_capture.store(true); }

CaptureTarget set_current_capture(CaptureTarget target) {
    current_buffer = target.get();
    return std::exchange(current_target, std::move(target));
}

void write_stdout(std::string_view bytes) { write_through(STDOUT_FILENO, bytes); }
void write_stderr(std::string_view bytes) { write_through(STDERR_FILENO, bytes); }

std::mutex& stdout_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::mutex& stderr_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

RunHooks::RunHooks() {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
    original_cout_ = std::cout.rdbuf(&stdout_buffer());
    original_cerr_ = std::cerr.rdbuf(&stderr_buffer());
    original_clog_ = std::clog.rdbuf(&stderr_buffer());
    previous_terminate = std::set_terminate(&flush_capture_then_terminate);
    inheritance_enabled.store(true);
}

RunHooks::~RunHooks() {
    inheritance_enabled.store(false);
    std::set_terminate(previous_terminate);
    std::cout.rdbuf(original_cout_);
    std::cerr.rdbuf(original_cerr_);
    std::clog.rdbuf(original_clog_);
}

}  // namespace tarn

namespace tarn {

int create_thread_inheriting(pthread_t* thread, const pthread_attr_t* attributes,
                             void* (*routine)(void*), void* argument) noexcept {
    tarn::CaptureTarget target =
        tarn::inheritance_enabled.load(std::memory_order_relaxed) ? tarn::current_capture() : nullptr;
    tarn::CheckTallyTarget checks = tarn::current_check_tally();
    const tarn::Position position =
        tarn::positioned_thread_runner.load(std::memory_order_relaxed) != nullptr
            ? tarn::current_position
            : tarn::no_position;
    if (!target && !checks && position == tarn::no_position) {
        return tarn::real_pthread_create()(thread, attributes, routine, argument);
    }
    // pthread_create reports a lack of resources; it never throws.
    auto* start = new (std::nothrow)
        tarn::ThreadStart{routine, argument, std::move(target), std::move(checks), position};
    if (start == nullptr) return EAGAIN;
    const int rc = tarn::real_pthread_create()(thread, attributes, &tarn::start_with_capture, start);
    if (rc != 0) delete start;
    return rc;
}

}  // namespace tarn
