// The descriptor sink: every piece goes out whole, across short writes and interrupted calls;
// the file sink and touching a file; the owned descriptor they are built on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "os/fd.hpp"
#include "core/sink.hpp"
#include "support/child_process.hpp"

namespace tarn {
namespace {

// A pipe whose ends are owned separately, so that a test can close one end early to stage a lost
// reader or an end of file. Whatever is still open closes with the object.
class PipePair {
public:
    PipePair() {
        // ASSERT_EQ cannot be used in a constructor, because it returns. A failed pipe2 is
        // therefore recorded and the ends stay at -1.
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read_ = Fd(ends[0]);
        write_ = Fd(ends[1]);
    }
    [[nodiscard]] int read_end() const { return read_.get(); }
    [[nodiscard]] int write_end() const { return write_.get(); }
    void close_read() { read_.close(); }
    void close_write() { write_.close(); }

private:
    Fd read_;
    Fd write_;
};

// Asks about the number alone: F_GETFD fails on a number that is not open and changes nothing on
// one that is.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The listing includes the descriptor that reads the directory itself. Each count is high by that
// same one, so compare two counts and don't rely on a single figure.
std::size_t open_descriptor_count() {
    const std::filesystem::directory_iterator entries("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Stops at the expected size, at end of file or on a read error. None of these is reported, so
// callers compare what came back with what was sent.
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

// A pipe holds 64 KiB by default on Linux, so a write of 1 MiB cannot finish until someone drains
// it. The reader has to run on a thread of its own, started before the write.
TEST(FdSink, WritesAPieceLargerThanThePipeBufferWhole) {
    PipePair pipe;
    std::string piece(1 << 20, 'x');
    // Every 997th byte gets a letter that depends on its offset, for example 'j' at 997 since 997
    // % 26 is 9. A chunk lost, repeated or out of place then shows in the comparison.
    for (std::size_t i = 0; i < piece.size(); i += 997) piece[i] = static_cast<char>('a' + i % 26);
    std::string received;
    std::thread reader([&] { received = read_all(pipe.read_end(), piece.size()); });
    FdSink sink(pipe.write_end());
    const IoStatus status = sink.write(piece);
    // The reader thread fills received, so it may be looked at only after the join.
    reader.join();
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(received, piece);
}

// Has to be a real function: a signal set to SIG_IGN is discarded and would not interrupt a
// blocked write.
void ignore_signal(int) {}

TEST(FdSink, RetriesAWriteInterruptedByASignal) {
    // A handler installed without SA_RESTART makes a blocked write return EINTR.
    struct sigaction action {};
    action.sa_handler = &ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // Signal handlers belong to the whole process, so the old one is kept here and put back once
    // both threads are done.
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    PipePair pipe;
    const std::string piece(256 * 1024, 'y');
    std::atomic<bool> done{false};
    // Starts out as an error, so the check at the end passes only if the writer stored a success.
    IoStatus status = IoError::from_errno(0);
    std::thread writer([&] {
        FdSink sink(pipe.write_end());
        status = sink.write(piece);
        done = true;
    });
    // Interrupt the writer while the full pipe blocks it; only then start draining.
    for (int i = 0; i < 20 && !done; ++i) {
        // Sleeping before the signal gives the writer time to fill the pipe and block. Nothing is
        // reading yet, so 256 KiB cannot fit and up to 20 signals arrive over some 40 ms. The loop
        // ends early if the write returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::pthread_kill(writer.native_handle(), SIGUSR1);
    }
    std::string received;
    std::thread reader([&] { received = read_all(pipe.read_end(), piece.size()); });
    // The writer is joined before its end is closed, since the sink still writes to that
    // descriptor until then.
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
    // With no reader left, a write raises SIGPIPE, which would end the process by default. Because
    // it is ignored, the call fails with EPIPE instead, which is error 32 on Linux.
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
    // "abc" leaves room for two of the five bytes. The sink takes "de", drops "fg" and reports the
    // failure, so a failed write can still have changed the target.
    const IoStatus status = sink.write("defg");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(target, "abcde");
}

// Prepares files with plain system calls, independent of the sink being tested. A failed ASSERT_GE
// leaves just this helper; the calling test goes on.
void write_file(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(FileSink, EmptiesAnExistingFileAndWritesEveryPiece) {
    testing::TempDir dir;
    const std::string path = dir.file("report.xml");
    // The old text has 25 bytes and the new one 8, so a file that was not emptied would show the
    // old tail.
    write_file(path, "an older, longer document");
    {
        // The block ends the sink's life before the file is read back.
        auto created = FileSink::create(path);
        ASSERT_TRUE(created.ok()) << created.error().description();
        EXPECT_TRUE(created.value()->write("<a>").ok());
        EXPECT_TRUE(created.value()->write("</a>\n").ok());
    }
    EXPECT_EQ(testing::read_file(path), "<a></a>\n");
}

TEST(FileSink, ClosesItsFileWhenItGoes) {
    testing::TempDir dir;
    const std::size_t before = open_descriptor_count();
    {
        auto created = FileSink::create(dir.file("report.xml"));
        ASSERT_TRUE(created.ok()) << created.error().description();
        EXPECT_EQ(open_descriptor_count(), before + 1);
    }
    EXPECT_EQ(open_descriptor_count(), before);
}

TEST(FileSink, ThatCannotBeCreatedIsAnError) {
    testing::TempDir dir;
    // The directory "missing" does not exist, and creating the sink does not make it.
    auto created = FileSink::create(dir.file("missing/report.xml"));
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().os_error, ENOENT);
}

TEST(TouchFile, CreatesAMissingFileAndKeepsTheBytesOfAnExistingOne) {
    testing::TempDir dir;
    const std::string fresh = dir.file("fresh");
    ASSERT_TRUE(touch_file(fresh).ok());
    EXPECT_EQ(testing::read_file(fresh), "");

    const std::string existing = dir.file("existing");
    write_file(existing, "kept");
    ASSERT_TRUE(touch_file(existing).ok());
    EXPECT_EQ(testing::read_file(existing), "kept");

    const IoStatus missing = touch_file(dir.file("missing/status"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().os_error, ENOENT);
}

// A descriptor is closed once, by whichever Fd holds it last; one that is moved from or
// released closes nothing.
TEST(Fd, ClosesWhatItOwnsOnceWhereverItWasMoved) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Fd last(ends[1]);
    {
        Fd first(ends[0]);
        Fd second(std::move(first));
        last = std::move(second);  // closes the writing end it held
    }
    EXPECT_FALSE(is_open(ends[1]));
    // Both first and second are gone by now. Had either kept the number after its move, its
    // destructor would have closed the reading end.
    ASSERT_TRUE(is_open(ends[0]));
    EXPECT_EQ(last.get(), ends[0]);
    // An explicit close also leaves the Fd invalid, so its destructor has nothing left to close.
    last.close();
    EXPECT_FALSE(last.valid());
    EXPECT_FALSE(is_open(ends[0]));
}

TEST(Fd, ReleaseHandsTheDescriptorOverOpen) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const Fd write_end(ends[1]);
    int released = -1;
    {
        Fd read_end(ends[0]);
        released = read_end.release();
        EXPECT_FALSE(read_end.valid());
    }
    EXPECT_EQ(released, ends[0]);
    // The number outlived the Fd that held it. It now belongs to the test, which has to close it
    // by hand.
    EXPECT_TRUE(is_open(released));
    ::close(released);
}

}  // namespace
}  // namespace tarn
