// The CPU quota of the process's control group, cgroup v1 or v2.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarn {

// Reads a whole file by absolute path; none when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The whole number of processors that the quotas of the process's group and of its ancestors
// allow (the smallest of them, floored, at least 1); none when no quota is set or nothing can
// be read. Reads /proc/self/cgroup and the groups' quota files, found at their usual places or,
// when a group is not there, through /proc/self/mountinfo.
[[nodiscard]] std::optional<std::uint64_t> cgroup_cpu_limit(const FileReader& read);

}  // namespace tarn
