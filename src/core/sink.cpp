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

IoStatus FdSink::write(std::string_view bytes) {
    // A short write is not an error: pipes and terminals take what fits. EINTR only means a
    // signal arrived before anything was written, so the same request is simply made again.
    // A descriptor that someone else made non-blocking (a test shares the runner's open file
    // description of its standard output) says EAGAIN when full: the write waits until it can
    // go on, as it would have on the blocking descriptor it was.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd writable{fd_, POLLOUT, 0};
                if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return IoError::from_errno(errno);
                continue;
            }
            return IoError::from_errno(errno);
        }
        if (written == 0) return IoError::from_errno(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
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
        target_.append(bytes.substr(0, *fail_after_ - std::min(*fail_after_, target_.size())));
        return IoError::from_errno(ENOSPC);
    }
    target_.append(bytes);
    return {};
}

}  // namespace tarn
