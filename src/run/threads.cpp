// How many tests run at once: the TARN_TEST_THREADS setting, else the processors available.
#include <sched.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "run/run.hpp"
#include "run/cgroup.hpp"
#include "os/fd.hpp"
#include "core/settings.hpp"

namespace tarn {
namespace {

// As many bytes of the file at `path` as fit into `into`; none when it cannot be opened.
constexpr auto read_file = [](const char* path, std::span<char> into) -> std::optional<std::size_t> {
    const Fd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    std::size_t size = 0;
    while (size < into.size()) {
        const ssize_t n = ::read(file.get(), into.data() + size, into.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    return size;
};

std::uint64_t count_available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const auto count = static_cast<std::uint64_t>(CPU_COUNT(&set));
    // A quota allows one processor at least: with one, there is nothing to lower.
    if (count <= 1) return 1;
    const auto limit = cgroup_cpu_limit(read_file);
    return limit && *limit < count ? *limit : count;
}

}  // namespace

std::uint64_t available_parallelism() {
    // Read once: the writer's creation and the schedule both ask, and must agree.
    static const std::uint64_t count = count_available_processors();
    return count;
}

std::uint64_t default_thread_count() {
    constexpr const char* setting = "TARN_TEST_THREADS";
    if (const std::optional<std::string> value = read_setting(setting)) {
        const ParsedNumber count = parse_number(*value);
        if (count.ok() && count.value > 0) return count.value;
        runner_failure(std::string(setting) + " is `" + *value + "`, should be a positive integer.");
    }
    return available_parallelism();
}

std::uint64_t effective_thread_count(const RunOptions& options) {
    return options.test_threads ? *options.test_threads : default_thread_count();
}

}  // namespace tarn
