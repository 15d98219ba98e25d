/*
 * Delivers report bytes to file descriptors or to a caller's string, and turns operating-system
 * errors into IoError values. FdSink and FileSink both end in write_all, which loops until the
 * whole piece is out or an error stops it; FileSink owns its descriptor and lends it to a
 * temporary FdSink for each write. StringSink makes no system calls and imitates a full device.
 * After an error, the front of the piece may already have been taken.
 */
#include "core/sink.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarn {

std::string IoError::description() const {
    if (!message.empty()) return message;
    std::string text = std::strerror(os_error);
    text += " (os error ";
    text += std::to_string(os_error);
    text += ')';
    return text;
}

// safe: write and poll are async-signal-safe; errno is the calling thread's.
int write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd writable{fd, POLLOUT, 0};
                // Waits without a time limit. If poll wakes for an error or a hang-up, the next
                // write reports it.
                if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return errno;
                continue;
            }
            return errno;
        }
        // Repeating a request that makes no progress could loop forever.
        if (written == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

IoStatus FdSink::write(std::string_view bytes) {
    if (const int error = write_all(fd_, bytes); error != 0) return IoError::from_errno(error);
    return {};
}

namespace {

Fd open_retrying(const std::string& path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return Fd(fd);
}

}  // namespace

IoResult<std::unique_ptr<FileSink>> FileSink::create(const std::string& path) {
    Fd file = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file.valid()) return IoError::from_errno(errno);
    return std::unique_ptr<FileSink>(new FileSink(std::move(file)));
}

IoStatus FileSink::write(std::string_view bytes) { return FdSink(fd_.get()).write(bytes); }

IoStatus touch_file(const std::string& path) {
    const Fd file = open_retrying(path, O_WRONLY | O_CREAT);
    if (!file.valid()) return IoError::from_errno(errno);
    // The error is taken before the descriptor is closed, which may set errno again.
    if (::futimens(file.get(), nullptr) != 0) return IoError::from_errno(errno);
    return {};
}

FdSink& standard_output_sink() {
    static FdSink sink(STDOUT_FILENO);
    return sink;
}

IoStatus StringSink::write(std::string_view bytes) {
    ++writes_;
    if (fail_after_ && target_.size() + bytes.size() > *fail_after_) {
        // With a limit of 5, "abc" in the target and "defg" to write, 3 + 4 exceeds 5 and "de" is
        // taken. The min keeps the subtraction from wrapping when the target began longer than the
        // limit.
        target_.append(bytes.substr(0, *fail_after_ - std::min(*fail_after_, target_.size())));
        return IoError::from_errno(ENOSPC);
    }
    target_.append(bytes);
    return {};
}

}  // namespace tarn
