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

std::optional<std::string> read_whole_file(const std::string& path) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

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
