// How many tests run at once: the TARN_TEST_THREADS setting, else the processors available.
#include <sched.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "run.hpp"
#include "run_cgroup.hpp"

namespace tarn {
namespace {

// One leading plus is dropped, so "+8" gives 8, while "", "++8", "-1" and " 8" give none.
std::optional<std::uint64_t> parse_positive(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow arrives as an error, so 18446744073709551616 (2^64) is refused; zero is refused
    // too, and callers get at least 1.
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

std::optional<std::string> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop just as end of file does, keeping the bytes read so far; only
        // a failed open gives none.
        if (n <= 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char c = byte(i);
        std::size_t length = 0;
        // Bounds for the second byte, narrowed after four lead bytes: 0xe0 and 0xf0 to refuse
        // overlong forms, 0xed to refuse surrogates, 0xf4 to refuse values above U+10FFFF. For
        // example, ed a0 80 fails because 0xa0 exceeds 0x9f.
        unsigned char low = 0x80, high = 0xbf;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xc2 && c <= 0xdf) length = 2;
        else if (c >= 0xe0 && c <= 0xef) { length = 3; if (c == 0xe0) low = 0xa0; if (c == 0xed) high = 0x9f; }
        else if (c >= 0xf0 && c <= 0xf4) { length = 4; if (c == 0xf0) low = 0x90; if (c == 0xf4) high = 0x8f; }
        else return false;
        // Must precede the reads below, which index up to i + length - 1.
        if (i + length > text.size()) return false;
        if (byte(i + 1) < low || byte(i + 1) > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return false;
        }
        i += length;
    }
    return true;
}


// Counts the processors in the affinity mask, falling back to 1 when it cannot be read. The cgroup
// limit can only lower that: 8 processors with a limit of 2 give 2, with a limit of 16 still 8.
std::uint64_t count_available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    std::uint64_t count = static_cast<std::uint64_t>(CPU_COUNT(&set));
    if (count == 0) return 1;
    const auto limit = cgroup_cpu_limit(&read_whole_file);
    if (limit && *limit < count) count = *limit;
    return count;
}

}  // namespace

std::uint64_t available_parallelism() {
    // Read once: the writer's creation and the schedule both ask, and must agree.
    static const std::uint64_t count = count_available_processors();
    return count;
}

std::uint64_t default_thread_count() {
    constexpr const char* setting = "TARN_TEST_THREADS";
    // A setting that is not valid UTF-8 counts as unset, but an empty one is valid, fails to parse
    // and is reported.
    if (const char* raw = std::getenv(setting); raw != nullptr && valid_utf8(raw)) {
        if (const auto value = parse_positive(raw)) return *value;
        runner_failure(std::string(setting) + " is `" + raw + "`, should be a positive integer.");
    }
    return available_parallelism();
}

// An explicit option wins without the environment being read, so a malformed setting then goes
// unreported.
std::uint64_t effective_thread_count(const RunOptions& options) {
    return options.test_threads ? *options.test_threads : default_thread_count();
}

}  // namespace tarn
