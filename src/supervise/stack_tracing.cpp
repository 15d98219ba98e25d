// Where a test that has run past its time limit stands, told before its process is ended: the
// runner sends the test's own thread a signal, and that thread's handler walks its stack and
// sends the addresses on the crash channel. The runner names them, as it names a crash's.
//
// The handler keeps the crash handler's rules: only async-signal-safe calls, nothing allocated,
// nothing read that is not a constant-initialised global or thread_local written before the
// tests run. Its record is one write below the pipe's atomic size, so it never interleaves with
// another thread's. It answers the runner alone: the same signal from a test, or in a process
// that a test forked, is let be.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/capture.hpp"
#include "supervise/event_codec.hpp"
#include "supervise/signal_stack.hpp"
#include "supervise/supervise.hpp"

namespace tarn::supervise {
namespace {

constexpr int max_trace_frames = 64;
static_assert(stack_trace_frame_size(max_trace_frames) <= PIPE_BUF,
              "a stack trace record goes out in one write");

// Written once at install, before any test runs.
int trace_fd = -1;
pid_t test_process_pid = 0;
pid_t runner_pid = 0;
SlotTable* slot_table = nullptr;


void on_trace_request(int, siginfo_t* info, void* context) {
    // safe: getpid is async-signal-safe.
    if (::getpid() != test_process_pid || info->si_code != SI_TKILL || info->si_pid != runner_pid) {
        return;
    }
    // safe: the position is a constant-initialised, trivially copyable thread_local.
    const Position position = current_test_position();
    if (position == no_position) return;
    const int saved = errno;
    std::uint64_t frames[max_trace_frames];
    const int count = interrupted_stack(context, frames, max_trace_frames);
    char record[stack_trace_frame_size(max_trace_frames)];
    const std::size_t size =
        encode_stack_trace(record, position, thread_id(),
                           std::span<const std::uint64_t>(frames, static_cast<std::size_t>(count)));
    // safe: write is async-signal-safe. A record that does not go out whole is not retried:
    // the runner takes a missing trace for an unanswered request.
    if (size != 0) (void)!::write(trace_fd, record, size);
    errno = saved;
}

}  // namespace

int stack_trace_signal() { return SIGRTMAX - 1; }

void install_stack_tracing(int crash_fd, SlotTable& slots) {
    trace_fd = crash_fd;
    test_process_pid = ::getpid();
    runner_pid = ::getppid();
    slot_table = &slots;
    struct sigaction action {};
    action.sa_sigaction = &on_trace_request;
    // On the thread's alternate stack where it has one: the test may be deep in its own.
    // Interrupted calls go on, for the short while the process still lives.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(stack_trace_signal(), &action, nullptr);
}

void note_test_thread(Position position) {
    if (slot_table == nullptr || ::getpid() != test_process_pid) return;
    slot_table->set_thread(position, thread_id());
}

}  // namespace tarn::supervise
