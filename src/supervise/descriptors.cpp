#include "supervise/descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tarn::supervise {
namespace {

// The signal handler's view of the one watch there is at a time.
int interrupt_write_fd = -1;
volatile std::sig_atomic_t interrupt_received = 0;
volatile std::sig_atomic_t continued = 0;

void on_interrupt(int signal) {
    const int saved = errno;
    if (signal == SIGCONT) {
        continued = 1;
    } else {
        interrupt_received = 1;
    }
    const char byte = 1;
    (void)!::write(interrupt_write_fd, &byte, 1);
    errno = saved;
}

}  // namespace

std::optional<Pipe> open_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

InterruptWatch::InterruptWatch() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_ = Fd(ends[0]);
    write_ = Fd(ends[1]);
    interrupt_write_fd = write_.get();
    interrupt_received = 0;
    continued = 0;
    struct sigaction action {};
    action.sa_handler = &on_interrupt;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_int_);
    ::sigaction(SIGTERM, &action, &previous_term_);
    ::sigaction(SIGCONT, &action, &previous_cont_);
    installed_ = true;
}

InterruptWatch::~InterruptWatch() {
    if (!installed_) return;
    ::sigaction(SIGINT, &previous_int_, nullptr);
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    ::sigaction(SIGCONT, &previous_cont_, nullptr);
    interrupt_write_fd = -1;
}

bool InterruptWatch::received() const { return interrupt_received != 0; }

bool InterruptWatch::take_continued() {
    // The pipe is emptied whatever woke it: a test process may have written to it too, in the
    // moment after its fork before it dropped the runner's handlers.
    char bytes[64];
    while (read_.get() >= 0 && ::read(read_.get(), bytes, sizeof bytes) > 0) {
    }
    if (continued == 0) return false;
    continued = 0;
    return true;
}

}  // namespace tarn::supervise
