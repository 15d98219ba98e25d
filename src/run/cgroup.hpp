// The CPU quota of the process's control group, cgroup v1 or v2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace tarn {

// Reads the file at an absolute path into a buffer: the number of bytes read (as many as fit),
// or none when the file cannot be read. A reference to a callable, so that the lookup, which
// every run makes at start-up, allocates nothing to call it.
class FileReader {
public:
    template <class Read>
        requires std::is_invocable_r_v<std::optional<std::size_t>, const Read&, const char*,
                                       std::span<char>>
    FileReader(const Read& read)  // NOLINT: implicit, as a function reference
        : callable_(&read), call_([](const void* callable, const char* path, std::span<char> into) {
              return (*static_cast<const Read*>(callable))(path, into);
          }) {}

    std::optional<std::size_t> operator()(const char* path, std::span<char> into) const {
        return call_(callable_, path, into);
    }

private:
    const void* callable_;
    std::optional<std::size_t> (*call_)(const void*, const char*, std::span<char>);
};

// The whole number of processors that the quotas of the process's group and of its ancestors
// allow (the smallest of them, floored, at least 1); none when no quota is set or nothing can
// be read. Reads /proc/self/cgroup and the groups' quota files, found at their usual places or,
// when a group is not there, through /proc/self/mountinfo.
[[nodiscard]] std::optional<std::uint64_t> cgroup_cpu_limit(FileReader read);

}  // namespace tarn
