#include "trace/reader_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#if __has_include(<elfutils/libdwfl.h>)
#include "os/fd.hpp"
#include "trace/dwarf_reader.hpp"
#define TARN_TRACE_HAS_LIBDW 1
#else
#define TARN_TRACE_HAS_LIBDW 0
#endif

// clang 14's address sanitizer does not make its allocator safe across fork: a reader forked
// while another thread of this process allocates waits on the allocator's lock for good. Such
// builds, which cannot run under a memory limit anyway, read in this process instead.
#if defined(__SANITIZE_ADDRESS__)
#define TARN_TRACE_READS_IN_PROCESS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_TRACE_READS_IN_PROCESS 1
#endif
#endif
#ifndef TARN_TRACE_READS_IN_PROCESS
#define TARN_TRACE_READS_IN_PROCESS 0
#endif

namespace tarn::trace {

#if TARN_TRACE_HAS_LIBDW && TARN_TRACE_READS_IN_PROCESS
namespace {

// The one reader of this process, opened on the first lookup; lookups are serialised.
struct InProcessReader {
    std::mutex mutex;
    bool tried = false;
    std::optional<dwarf::DwApi> api;
    std::unique_ptr<dwarf::DwarfReader> reader;

    dwarf::DwarfReader* get() {
        if (!tried) {
            tried = true;
            api = dwarf::load_dw_api("libdw.so.1");
            if (api) reader = dwarf::DwarfReader::open(*api);
        }
        return reader.get();
    }
};

InProcessReader& in_process_reader() {
    static InProcessReader shared;
    return shared;
}

}  // namespace

std::optional<std::vector<std::vector<Frame>>> read_frames(
    std::span<const void* const> code_addresses) {
    InProcessReader& shared = in_process_reader();
    const std::lock_guard lock(shared.mutex);
    dwarf::DwarfReader* reader = shared.get();
    if (reader == nullptr) return std::nullopt;
    std::vector<std::vector<Frame>> answers(code_addresses.size());
    for (std::size_t i = 0; i < code_addresses.size(); ++i) {
        // What a reader's process would send: names and places, nothing else.
        for (Frame& found : reader->frames_at(code_addresses[i])) {
            Frame frame;
            frame.function = std::move(found.function);
            frame.source = std::move(found.source);
            answers[i].push_back(std::move(frame));
        }
    }
    return answers;
}

std::optional<SourceLine> read_line(const void* code_address) {
    InProcessReader& shared = in_process_reader();
    const std::lock_guard lock(shared.mutex);
    dwarf::DwarfReader* reader = shared.get();
    if (reader == nullptr) return std::nullopt;
    return reader->line_at(code_address);
}

bool reader_process_available() {
    InProcessReader& shared = in_process_reader();
    const std::lock_guard lock(shared.mutex);
    return shared.get() != nullptr;
}

// Nothing to end: the reader is this process.
void end_reader_at_next_lookup() {}

#elif TARN_TRACE_HAS_LIBDW
namespace {

// ---- the wire: requests and answers in this machine's own byte order -----------------------
//
// request: kind (1 byte: frames, line, or an exit for tests), count (4 bytes), count addresses
//   (8 bytes each)
// answer to `frames`: per address, a frame count (4 bytes), then per frame its function (text),
//   whether it has a source (1 byte), and the source's file (text), line and column (4 each)
// answer to `line`: whether there is one (1 byte), then file, line and column as above
// text: length (4 bytes) and bytes

enum class Kind : std::uint8_t { frames = 1, line = 2, exit_for_testing = 3 };

bool send_all(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // A reader that has ended must not end this process with SIGPIPE.
        const ssize_t written = ::send(fd, at, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

template <class T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_text(std::string& out, const std::string& text) {
    put(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

void put_source(std::string& out, const std::optional<SourceLine>& source) {
    put(out, static_cast<std::uint8_t>(source.has_value()));
    if (!source) return;
    put_text(out, source->file);
    put(out, source->line);
    put(out, source->column);
}

template <class T>
bool get(int fd, T& value) {
    return read_all(fd, &value, sizeof value);
}

bool get_text(int fd, std::string& text) {
    std::uint32_t size = 0;
    if (!get(fd, size)) return false;
    text.resize(size);
    return read_all(fd, text.data(), size);
}

bool get_source(int fd, std::optional<SourceLine>& source) {
    std::uint8_t present = 0;
    if (!get(fd, present)) return false;
    if (present == 0) {
        source.reset();
        return true;
    }
    SourceLine line;
    if (!get_text(fd, line.file) || !get(fd, line.line) || !get(fd, line.column)) return false;
    source = std::move(line);
    return true;
}

// ---- the reader's process ----------------------------------------------------------------

// A process that only reads: nothing of its parent's reaches it but the socket. Its standard
// streams go nowhere (libdw writes its last words there), its descriptors are closed (the
// parent's runner waits for the end of some of them), and a fault ends it plainly. It reads
// the debug information on this machine only: with DEBUGINFOD_URLS set, libdw would ask those
// servers for every module without it, over the network, while a failure report waits (and
// tell them which builds are being tested). The reader is alone in its process, so the setting
// can go.
void become_reader(int socket) {
    (void)::unsetenv("DEBUGINFOD_URLS");
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) (void)::dup2(null, fd);
    (void)::dup2(socket, 3);
    if (::close_range(4, ~0U, 0) != 0) {
        for (int fd = 4; fd < 1024; ++fd) (void)::close(fd);
    }
    for (int signal = 1; signal < NSIG; ++signal) (void)::signal(signal, SIG_DFL);
    (void)::signal(SIGPIPE, SIG_IGN);
}

[[noreturn]] void serve(const dwarf::DwApi& api) {
    constexpr int socket = 3;
    std::unique_ptr<dwarf::DwarfReader> reader = dwarf::DwarfReader::open(api);
    const std::uint8_t ready = reader ? 1 : 0;
    if (!send_all(socket, &ready, 1) || !reader) ::_exit(0);
    for (;;) {
        Kind kind{};
        std::uint32_t count = 0;
        if (!get(socket, kind) || !get(socket, count)) ::_exit(0);  // the parent has ended
        if (kind == Kind::exit_for_testing) std::exit(1);
        std::vector<std::uint64_t> addresses(count);
        if (!read_all(socket, addresses.data(), count * sizeof(std::uint64_t))) ::_exit(0);
        std::string answer;
        for (const std::uint64_t raw : addresses) {
            const auto* address = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(raw));
            if (kind == Kind::line) {
                put_source(answer, reader->line_at(address));
                continue;
            }
            const std::vector<Frame> frames = reader->frames_at(address);
            put(answer, static_cast<std::uint32_t>(frames.size()));
            for (const Frame& frame : frames) {
                put_text(answer, frame.function);
                put_source(answer, frame.source);
            }
        }
        if (!send_all(socket, answer.data(), answer.size())) ::_exit(0);
    }
}

// ---- this process's side ---------------------------------------------------------------------

// The process's end closes the socket too, which ends the reader; closing it with this is for a
// tidy end of a process that outlives its traces.
class ReaderProcess {
public:
    // Whether a reader runs; starts it on the first call.
    bool running() {
        if (!tried_) {
            tried_ = true;
            start();
        }
        return socket_.valid();
    }

    // Sends one request; the answer is read by the caller. False (and the reader is given up)
    // when the reader has gone.
    bool ask(Kind kind, std::span<const void* const> addresses) {
        std::string request;
        put(request, kind);
        put(request, static_cast<std::uint32_t>(addresses.size()));
        for (const void* address : addresses) {
            put(request, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address)));
        }
        if (send_all(socket_.get(), request.data(), request.size())) return true;
        give_up();
        return false;
    }

    [[nodiscard]] int socket() const { return socket_.get(); }

    // The reader ended (libdw refused memory, or a fault): lookups answer nothing from now on.
    void give_up() {
        if (!socket_.valid()) return;
        socket_.close();
        // A reader that is stuck would never see the socket close: end it before waiting.
        (void)::kill(pid_, SIGKILL);
        int status = 0;
        (void)::waitpid(pid_, &status, 0);
    }

private:
    void start() {
        // Loaded here, before the fork, so that the reader's process never takes the loader's
        // locks that another thread of this one may have held when it was forked.
        const std::optional<dwarf::DwApi> api = dwarf::load_dw_api("libdw.so.1");
        if (!api) return;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        Fd ours(ends[0]);
        Fd theirs(ends[1]);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ours.close();
            become_reader(theirs.get());
            serve(*api);
        }
        theirs.close();
        if (pid < 0) return;
        socket_ = std::move(ours);
        pid_ = pid;
        // A reader forked while another thread held a lock it then needs (a sanitizer's
        // allocator is not made safe across fork) never answers: no lookup may wait for it for
        // good. Past the deadline the reader is given up and traces fall back to symbol names.
        const timeval deadline{.tv_sec = answer_deadline_seconds, .tv_usec = 0};
        (void)::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
        (void)::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
        std::uint8_t ready = 0;
        if (!get(socket_.get(), ready) || ready != 1) give_up();
    }

    // Generous: the first lookup indexes the executable's debug information.
    static constexpr long answer_deadline_seconds = 10;

    bool tried_ = false;
    Fd socket_;
    pid_t pid_ = -1;
};

// The process's one reader; lookups are serialised, one request and its answer at a time.
struct SharedProcess {
    std::mutex mutex;
    ReaderProcess process;
    std::atomic<bool> end_at_next_lookup{false};
};

SharedProcess& shared_process() {
    static SharedProcess shared;
    return shared;
}

}  // namespace

std::optional<std::vector<std::vector<Frame>>> read_frames(
    std::span<const void* const> code_addresses) {
    SharedProcess& shared = shared_process();
    const std::lock_guard lock(shared.mutex);
    ReaderProcess& reader = shared.process;
    if (!reader.running()) return std::nullopt;
    if (shared.end_at_next_lookup.exchange(false)) (void)reader.ask(Kind::exit_for_testing, {});
    if (!reader.ask(Kind::frames, code_addresses)) return std::nullopt;
    std::vector<std::vector<Frame>> answers(code_addresses.size());
    for (std::size_t i = 0; i < code_addresses.size(); ++i) {
        std::uint32_t count = 0;
        bool ok = get(reader.socket(), count);
        for (std::uint32_t f = 0; ok && f < count; ++f) {
            Frame frame;
            ok = get_text(reader.socket(), frame.function) &&
                 get_source(reader.socket(), frame.source);
            answers[i].push_back(std::move(frame));
        }
        if (!ok) {
            reader.give_up();
            return std::nullopt;
        }
    }
    return answers;
}

std::optional<SourceLine> read_line(const void* code_address) {
    SharedProcess& shared = shared_process();
    const std::lock_guard lock(shared.mutex);
    ReaderProcess& reader = shared.process;
    const void* const addresses[] = {code_address};
    if (!reader.running() || !reader.ask(Kind::line, addresses)) return std::nullopt;
    std::optional<SourceLine> line;
    if (!get_source(reader.socket(), line)) {
        reader.give_up();
        return std::nullopt;
    }
    return line;
}

bool reader_process_available() {
    SharedProcess& shared = shared_process();
    const std::lock_guard lock(shared.mutex);
    return shared.process.running();
}

void end_reader_at_next_lookup() { shared_process().end_at_next_lookup.store(true); }

#else

std::optional<std::vector<std::vector<Frame>>> read_frames(std::span<const void* const>) {
    return std::nullopt;
}
std::optional<SourceLine> read_line(const void*) { return std::nullopt; }
bool reader_process_available() { return false; }
void end_reader_at_next_lookup() {}

#endif  // TARN_TRACE_HAS_LIBDW

}  // namespace tarn::trace
