// Where report text goes: a narrow byte sink with one write primitive.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "os/fd.hpp"
#include "core/io.hpp"

namespace tarn {

// A destination for report bytes. Every write hands over one whole piece; a sink either takes
// all of it or returns the error that stopped it. Sinks do not buffer, so nothing needs flushing.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    [[nodiscard]] virtual IoStatus write(std::string_view bytes) = 0;
};

// Writes to a file descriptor, continuing short writes and retrying EINTR.
// Writes all of `bytes` to `fd`. A short write is not an error: pipes and terminals take what
// fits. EINTR only means a signal arrived before anything was written, so the same request is
// simply made again. A descriptor that someone else made non-blocking (a test shares the
// runner's open file description of its standard output) says EAGAIN when full: the write waits
// until it can go on, as it would have on the blocking descriptor it was. Returns 0, or the error
// that stopped it; what to do about one is the caller's. Async-signal-safe.
[[nodiscard]] int write_all(int fd, std::string_view bytes) noexcept;

class FdSink final : public OutputSink {
public:
    // Borrows `fd`; the descriptor is neither duplicated nor closed.
    explicit FdSink(int fd) : fd_(fd) {}
    [[nodiscard]] IoStatus write(std::string_view bytes) override;
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

// A file of the runner's own: created empty (permission bits 0666 before the process's
// file-creation mask), written like FdSink, and closed with the sink.
class FileSink final : public OutputSink {
public:
    [[nodiscard]] static IoResult<std::unique_ptr<FileSink>> create(const std::string& path);
    [[nodiscard]] IoStatus write(std::string_view bytes) override;

private:
    explicit FileSink(Fd fd) : fd_(std::move(fd)) {}
    // Every piece has been written whole already, so closing can lose nothing worth reporting.
    Fd fd_;
};

// Creates the file at `path` when it is missing and marks it modified now, leaving its bytes
// alone, as touch(1) does.
[[nodiscard]] IoStatus touch_file(const std::string& path);

// The process's standard output (descriptor 1), shared by every writer of the process.
FdSink& standard_output_sink();

// Appends to a string the caller owns; for unit tests. Optionally fails every write after
// `fail_after_bytes` bytes have been taken, to exercise output-error paths.
class StringSink final : public OutputSink {
public:
    explicit StringSink(std::string& target, std::optional<std::size_t> fail_after_bytes = {})
        : target_(target), fail_after_(fail_after_bytes) {}
    [[nodiscard]] IoStatus write(std::string_view bytes) override;
    [[nodiscard]] std::size_t write_count() const { return writes_; }

private:
    std::string& target_;
    std::optional<std::size_t> fail_after_;
    std::size_t writes_ = 0;
};

}  // namespace tarn
