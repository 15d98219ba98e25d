// The descriptor sink: every piece goes out whole, across short writes and interrupted calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/sink.hpp"

namespace tarn {
namespace {

class PipePair {
public:
    PipePair() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
    ~PipePair() {
        close_read();
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    PipePair(const PipePair&) = delete;
    PipePair& operator=(const PipePair&) = delete;
    [[nodiscard]] int read_end() const { return fds_[0]; }
    [[nodiscard]] int write_end() const { return fds_[1]; }
    void close_read() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        fds_[0] = -1;
    }
    void close_write() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

std::string read_all(int fd, std::size_t expected) {
    std::string received;
    char buffer[4096];
    while (received.size() < expected) {  // or until the writing end is closed
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
        // A slow reader makes the writer's requests come back short.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return received;
}

TEST(FdSink, WritesAPieceLargerThanThePipeBufferWhole) {
    PipePair pipe;
    std::string piece(1 << 20, 'x');
    for (std::size_t i = 0; i < piece.size(); i += 997) piece[i] = static_cast<char>('a' + i % 26);
    std::string received;
    std::thread reader([&] { received = read_all(pipe.read_end(), piece.size()); });
    FdSink sink(pipe.write_end());
    const IoStatus status = sink.write(piece);
    reader.join();
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(received, piece);
}

void ignore_signal(int) {}

TEST(FdSink, RetriesAWriteInterruptedByASignal) {
    // A handler installed without SA_RESTART makes a blocked write return EINTR.
    struct sigaction action {};
    action.sa_handler = &ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    PipePair pipe;
    const std::string piece(256 * 1024, 'y');
    std::atomic<bool> done{false};
    IoStatus status = IoError::from_errno(0);
    std::thread writer([&] {
        FdSink sink(pipe.write_end());
        status = sink.write(piece);
        done = true;
    });
    // Interrupt the writer while the full pipe blocks it; only then start draining.
    for (int i = 0; i < 20 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::pthread_kill(writer.native_handle(), SIGUSR1);
    }
    std::string received;
    std::thread reader([&] { received = read_all(pipe.read_end(), piece.size()); });
    writer.join();
    pipe.close_write();  // a writer that gave up must not leave the reader waiting
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(status.ok()) << status.error().description();
    EXPECT_EQ(received.size(), piece.size());
}

TEST(FdSink, ReportsAClosedReaderAsAnError) {
    ::signal(SIGPIPE, SIG_IGN);
    PipePair pipe;
    pipe.close_read();
    FdSink sink(pipe.write_end());
    const IoStatus status = sink.write("lost");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().os_error, EPIPE);
    EXPECT_EQ(status.error().description(), "Broken pipe (os error 32)");
}

TEST(StringSink, FailsOnceItsLimitIsReached) {
    std::string target;
    StringSink sink(target, 5);
    EXPECT_TRUE(sink.write("abc").ok());
    const IoStatus status = sink.write("defg");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(target, "abcde");
}

}  // namespace
}  // namespace tarn
