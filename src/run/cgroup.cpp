#include "run/cgroup.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string_view>
#include <vector>

namespace tarn {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Lowers `limit` to quota / period when both are positive.
void apply_quota(std::optional<std::uint64_t>& limit, std::optional<std::int64_t> quota,
                 std::optional<std::int64_t> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0) return;
    const auto allowed = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(*quota / *period));
    if (!limit || allowed < *limit) limit = allowed;
}

struct Mount {
    std::string root;         // the hierarchy path mounted there
    std::string mount_point;
    std::string type;         // cgroup or cgroup2
    std::string super_options;
};

std::vector<Mount> cgroup_mounts(std::string_view mountinfo) {
    std::vector<Mount> mounts;
    for (std::string_view line : split(mountinfo, '\n')) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) continue;
        const auto before = split(line.substr(0, dash), ' ');
        const auto after = split(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3) continue;
        if (after[0] != "cgroup" && after[0] != "cgroup2") continue;
        mounts.push_back({std::string(before[3]), std::string(before[4]), std::string(after[0]),
                          std::string(after[2])});
    }
    return mounts;
}

bool has_option(std::string_view options, std::string_view wanted) {
    const auto parts = split(options, ',');
    return std::find(parts.begin(), parts.end(), wanted) != parts.end();
}

// The directories from the group itself up to the mount's root, innermost first.
std::vector<std::string> group_directories(const Mount& mount, std::string_view group) {
    std::string_view relative = group;
    if (mount.root != "/" && relative.substr(0, mount.root.size()) == mount.root) {
        relative.remove_prefix(mount.root.size());
    }
    std::vector<std::string> directories;
    std::string path(relative);
    while (true) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        directories.push_back(mount.mount_point + path);
        if (path.empty()) break;
        path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    }
    return directories;
}

}  // namespace

std::optional<std::uint64_t> cgroup_cpu_limit(const FileReader& read) {
    const auto groups = read("/proc/self/cgroup");
    const auto mountinfo = read("/proc/self/mountinfo");
    if (!groups || !mountinfo) return std::nullopt;
    const auto mounts = cgroup_mounts(*mountinfo);
    std::optional<std::uint64_t> limit;
    for (std::string_view line : split(*groups, '\n')) {
        const auto fields = split(line, ':');
        if (fields.size() < 3) continue;
        const std::string_view controllers = fields[1];
        const std::string_view group = line.substr(fields[0].size() + controllers.size() + 2);
        const bool unified = fields[0] == "0" && controllers.empty();
        for (const Mount& mount : mounts) {
            if (unified && mount.type == "cgroup2") {
                for (const std::string& dir : group_directories(mount, group)) {
                    const auto max = read(dir + "/cpu.max");
                    if (!max) continue;
                    const auto parts = split(*max, ' ');
                    if (parts.size() == 2 && parts[0] != "max") {
                        apply_quota(limit, parse_integer(parts[0]), parse_integer(parts[1]));
                    }
                }
            } else if (!unified && mount.type == "cgroup" && has_option(controllers, "cpu") &&
                       has_option(mount.super_options, "cpu")) {
                for (const std::string& dir : group_directories(mount, group)) {
                    const auto quota = read(dir + "/cpu.cfs_quota_us");
                    const auto period = read(dir + "/cpu.cfs_period_us");
                    if (!quota || !period) continue;
                    apply_quota(limit, parse_integer(*quota), parse_integer(*period));
                }
            }
        }
    }
    return limit;
}

}  // namespace tarn
