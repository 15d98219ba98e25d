// An owned file descriptor: how the runner holds every descriptor that it must close.
#pragma once

#include <unistd.h>

#include <utility>

namespace tarn {

// Owns a file descriptor and closes it when it goes; -1 is none. Moving hands the descriptor on
// and leaves none behind. Every member is async-signal-safe, so a forked child may use it too.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.release();
        }
        return *this;
    }
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    // Hands the descriptor to the caller, who closes it from now on.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    // Closing is never retried: on Linux the descriptor is gone even when close reports EINTR,
    // and by then another thread may have been given the same number.
    void close() noexcept {
        if (fd_ >= 0) (void)::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

}  // namespace tarn
