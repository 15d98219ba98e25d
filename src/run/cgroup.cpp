#include "run/cgroup.hpp"

#include <algorithm>
#include <charconv>
#include <map>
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
    for (;;) {
        const std::size_t comma = options.find(',');
        if (options.substr(0, comma) == wanted) return true;
        if (comma == std::string_view::npos) return false;
        options.remove_prefix(comma + 1);
    }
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

// A line of /proc/self/cgroup: "hierarchy-ID:controllers:group".
struct GroupLine {
    bool unified;                  // the cgroup v2 hierarchy: ID 0, no controllers
    std::string_view controllers;  // comma-separated, for a cgroup v1 hierarchy
    std::string_view group;
};

std::vector<GroupLine> group_lines(std::string_view groups) {
    std::vector<GroupLine> lines;
    for (std::string_view line : split(groups, '\n')) {
        const auto fields = split(line, ':');
        if (fields.size() < 3) continue;
        const std::string_view controllers = fields[1];
        lines.push_back({fields[0] == "0" && controllers.empty(), controllers,
                         line.substr(fields[0].size() + controllers.size() + 2)});
    }
    return lines;
}

// The directory of `group` under a hierarchy mounted at `mount_point` from its root.
std::string directory_of(const std::string& mount_point, std::string_view group) {
    while (!group.empty() && group.back() == '/') group.remove_suffix(1);
    return mount_point + std::string(group);
}

// The hierarchies at their usual places, found without the mount table, which the kernel builds
// line by line on every read and which costs more than the rest of the lookup together. A
// hierarchy counts as found there when the group's own directory is: a control group's marker
// file for the unified one, the cpu controller's quota file for a cgroup v1 one. None when a
// group that could hold a quota is not found, so that the mount table decides.
std::optional<std::vector<Mount>> usual_mounts(const std::vector<GroupLine>& groups,
                                               const FileReader& read) {
    std::vector<Mount> mounts;
    for (const GroupLine& line : groups) {
        if (!line.unified && !has_option(line.controllers, "cpu")) continue;
        const std::vector<std::string> candidates =
            line.unified ? std::vector<std::string>{"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}
                         : std::vector<std::string>{"/sys/fs/cgroup/" + std::string(line.controllers),
                                                    "/sys/fs/cgroup/cpu"};
        const char* marker = line.unified ? "/cgroup.controllers" : "/cpu.cfs_quota_us";
        const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const auto& at) {
            return read(directory_of(at, line.group) + marker).has_value();
        });
        if (found == candidates.end()) return std::nullopt;
        mounts.push_back({"/", *found, line.unified ? "cgroup2" : "cgroup",
                          std::string(line.controllers)});
    }
    return mounts;
}

// The smallest quota of the groups in `groups` and their ancestors, under `mounts`.
std::optional<std::uint64_t> limit_under(const std::vector<GroupLine>& groups,
                                         const std::vector<Mount>& mounts, const FileReader& read) {
    std::optional<std::uint64_t> limit;
    for (const auto& [unified, controllers, group] : groups) {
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
                    if (!quota) continue;
                    // No quota (-1) needs no period to divide it by.
                    const std::optional<std::int64_t> allowed = parse_integer(*quota);
                    if (!allowed || *allowed <= 0) continue;
                    const auto period = read(dir + "/cpu.cfs_period_us");
                    if (!period) continue;
                    apply_quota(limit, allowed, parse_integer(*period));
                }
            }
        }
    }
    return limit;
}

}  // namespace

std::optional<std::uint64_t> cgroup_cpu_limit(const FileReader& read) {
    // Each file is read once: a cgroup v1 hierarchy is recognised at its usual place by the very
    // quota file that is then read for its quota.
    std::map<std::string, std::optional<std::string>> contents;
    const FileReader read_once = [&](const std::string& path) {
        const auto [entry, fresh] = contents.try_emplace(path);
        if (fresh) entry->second = read(path);
        return entry->second;
    };
    const auto text = read_once("/proc/self/cgroup");
    if (!text) return std::nullopt;
    const std::vector<GroupLine> groups = group_lines(*text);
    if (const auto mounts = usual_mounts(groups, read_once)) {
        return limit_under(groups, *mounts, read_once);
    }
    const auto mountinfo = read_once("/proc/self/mountinfo");
    if (!mountinfo) return std::nullopt;
    return limit_under(groups, cgroup_mounts(*mountinfo), read_once);
}

}  // namespace tarn
