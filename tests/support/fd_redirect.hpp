// Redirects a file descriptor of the test process (1 or 2) into a temporary file for one scope,
// so that a unit test sees exactly the bytes that code under test wrote to it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarn::testing {

class FdRedirect {
public:
    explicit FdRedirect(int fd) : fd_(fd) {
        char path[] = "/tmp/tarn-fd-redirect-XXXXXX";
        file_ = ::mkstemp(path);
        if (file_ >= 0) ::unlink(path);
        std::fflush(nullptr);
        saved_ = ::dup(fd_);
        if (file_ >= 0 && saved_ >= 0) ::dup2(file_, fd_);
    }
    ~FdRedirect() {
        restore();
        if (file_ >= 0) ::close(file_);
    }
    FdRedirect(const FdRedirect&) = delete;
    FdRedirect& operator=(const FdRedirect&) = delete;

    // Whether the redirection is in place.
    [[nodiscard]] bool active() const { return file_ >= 0 && saved_ >= 0; }

    // Puts the descriptor back and returns everything written to it meanwhile.
    [[nodiscard]] std::string finish() {
        restore();
        std::string bytes;
        if (file_ < 0) return bytes;
        char buffer[4096];
        off_t at = 0;
        for (;;) {
            const ssize_t got = ::pread(file_, buffer, sizeof buffer, at);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
        return bytes;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

    int fd_;
    int file_ = -1;
    int saved_ = -1;
};

}  // namespace tarn::testing
