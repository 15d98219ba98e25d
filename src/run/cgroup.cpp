#include "run/cgroup.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <vector>

namespace tarn {
namespace {

// The lookup runs at every start: its paths and most files live in fixed buffers on the stack.
// A file that does not fit is read again into memory of its own (a table of control groups or
// of mounts may be long); a quota file that does not fit holds no quota.
using QuotaText = std::array<char, 128>;

// Reads the whole file at `path`: into `first` when it fits, else into `large`.
std::optional<std::string_view> read_whole(const FileReader& read, const char* path,
                                           std::span<char> first, std::vector<char>& large) {
    for (std::span<char> into = first;;) {
        if (!into.empty()) {
            const std::optional<std::size_t> size = read(path, into);
            if (!size) return std::nullopt;
            if (*size < into.size()) return std::string_view(into.data(), *size);
        }
        large.resize(std::max<std::size_t>(64 * 1024, into.size() * 4));
        into = large;
    }
}

// A small file read whole; none when it cannot be read or is longer than any quota file.
std::optional<std::string_view> read_small(const FileReader& read, const char* path,
                                           QuotaText& buffer) {
    const std::optional<std::size_t> size = read(path, buffer);
    if (!size || *size >= buffer.size()) return std::nullopt;
    return std::string_view(buffer.data(), *size);
}

// A path built in place; it stays empty once a part does not fit.
class Path {
public:
    Path() { text_[0] = '\0'; }

    Path& add(std::string_view part) {
        if (!fits_ || part.size() >= text_.size() - size_) {
            fits_ = false;
            size_ = 0;
        } else {
            std::copy(part.begin(), part.end(), text_.begin() + static_cast<std::ptrdiff_t>(size_));
            size_ += part.size();
        }
        text_[size_] = '\0';
        return *this;
    }
    void clear() {
        size_ = 0;
        fits_ = true;
        text_[0] = '\0';
    }
    [[nodiscard]] bool fits() const { return fits_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    void cut(std::size_t size) {
        size_ = std::min(size, size_);
        text_[size_] = '\0';
    }
    [[nodiscard]] const char* c_str() const { return text_.data(); }

private:
    std::array<char, 4096 + 64> text_;  // left unset but for what the size covers
    std::size_t size_ = 0;
    bool fits_ = true;
};

// The `index`th field of `text` split at `separator`; none when there are fewer.
std::optional<std::string_view> field(std::string_view text, std::size_t index, char separator) {
    for (; index > 0; --index) {
        const std::size_t at = text.find(separator);
        if (at == std::string_view::npos) return std::nullopt;
        text.remove_prefix(at + 1);
    }
    return text.substr(0, text.find(separator));
}

std::size_t field_count(std::string_view text, char separator) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1;
}

// Calls `each` with every line of `text`.
template <class Each>
void for_each_line(std::string_view text, Each&& each) {
    while (true) {
        const std::size_t at = text.find('\n');
        each(text.substr(0, at));
        if (at == std::string_view::npos) return;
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

bool has_option(std::string_view options, std::string_view wanted) {
    for (;;) {
        const std::size_t comma = options.find(',');
        if (options.substr(0, comma) == wanted) return true;
        if (comma == std::string_view::npos) return false;
        options.remove_prefix(comma + 1);
    }
}

// A line of /proc/self/cgroup: "hierarchy-ID:controllers:group".
struct GroupLine {
    bool unified = false;          // the cgroup v2 hierarchy: ID 0, no controllers
    std::string_view controllers;  // comma-separated, for a cgroup v1 hierarchy
    std::string_view group;
};

std::optional<GroupLine> group_line(std::string_view line) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    return GroupLine{first == 1 && line.front() == '0' && controllers.empty(), controllers,
                     line.substr(second + 1)};
}

// A cgroup v1 hierarchy that holds the cpu controller.
bool is_v1_cpu(const GroupLine& line) { return !line.unified && has_option(line.controllers, "cpu"); }

// Lowers `limit` by the quotas of the directories from `directory` up to `root`, the directory
// of the hierarchy's root, which `directory` begins with. `own_quota` is the v1 quota file of
// `directory` itself when it has been read already.
void apply_quotas_up_to_root(Path& directory, std::size_t root, const GroupLine& line,
                             std::optional<std::string_view> own_quota, const FileReader& read,
                             std::optional<std::uint64_t>& limit) {
    QuotaText quota_text;
    QuotaText period_text;
    for (bool own = own_quota.has_value();; own = false) {
        const std::size_t size = directory.size();
        if (line.unified) {
            const auto max = read_small(read, directory.add("/cpu.max").c_str(), quota_text);
            if (max && field_count(*max, ' ') == 2 && *field(*max, 0, ' ') != "max") {
                apply_quota(limit, parse_integer(*field(*max, 0, ' ')),
                            parse_integer(*field(*max, 1, ' ')));
            }
        } else {
            const auto quota =
                own ? own_quota
                    : read_small(read, directory.add("/cpu.cfs_quota_us").c_str(), quota_text);
            directory.cut(size);
            // No quota (-1) needs no period to divide it by.
            const std::optional<std::int64_t> allowed = quota ? parse_integer(*quota) : std::nullopt;
            if (allowed && *allowed > 0) {
                const auto period =
                    read_small(read, directory.add("/cpu.cfs_period_us").c_str(), period_text);
                if (period) apply_quota(limit, allowed, parse_integer(*period));
            }
        }
        directory.cut(size);
        if (size <= root) return;
        const std::size_t slash = std::string_view(directory.c_str(), size).rfind('/');
        directory.cut(slash == std::string_view::npos || slash < root ? root : slash);
        while (directory.size() > root && directory.c_str()[directory.size() - 1] == '/') {
            directory.cut(directory.size() - 1);
        }
    }
}

// `directory` becomes `mount_point` followed by `group` without its trailing slashes; false when
// that does not fit.
bool set_directory(Path& directory, std::string_view mount_point, std::string_view group) {
    while (!group.empty() && group.back() == '/') group.remove_suffix(1);
    directory.clear();
    directory.add(mount_point).add(group);
    return directory.fits();
}

// Applies the quotas of `line`'s group where its hierarchy lies at a usual place, found without
// the mount table, which the kernel builds line by line on every read and which costs more than
// the rest of the lookup together. The hierarchy counts as found there when the group's own
// directory is: a control group's marker file for the unified one, the cpu controller's quota
// file for a cgroup v1 one (which is then its quota). False when it is not there.
bool apply_at_usual_place(const GroupLine& line, const FileReader& read,
                          std::optional<std::uint64_t>& limit) {
    Path named;  // a v1 hierarchy is usually mounted under the names of its controllers
    named.add("/sys/fs/cgroup/").add(line.controllers);
    const std::array<std::string_view, 2> candidates =
        line.unified ? std::array<std::string_view, 2>{"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}
                     : std::array<std::string_view, 2>{
                           std::string_view(named.c_str(), named.size()), "/sys/fs/cgroup/cpu"};
    Path directory;
    QuotaText marker;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string_view mount_point = candidates[i];
        if (i > 0 && mount_point == candidates[0]) continue;
        if (!set_directory(directory, mount_point, line.group)) return false;
        const std::size_t size = directory.size();
        const char* marker_name = line.unified ? "/cgroup.controllers" : "/cpu.cfs_quota_us";
        const std::optional<std::size_t> found = read(directory.add(marker_name).c_str(), marker);
        directory.cut(size);
        if (!found) continue;
        std::optional<std::string_view> own_quota;
        if (!line.unified) {
            // A quota file too long to be one holds no quota.
            own_quota = *found < marker.size() ? std::string_view(marker.data(), *found)
                                               : std::string_view();
        }
        apply_quotas_up_to_root(directory, mount_point.size(), line, own_quota, read, limit);
        return true;
    }
    return false;
}

// Applies the quotas of `line`'s group under every mount of its hierarchy in the mount table.
void apply_through_mounts(const GroupLine& line, std::string_view mountinfo,
                          const FileReader& read, std::optional<std::uint64_t>& limit) {
    for_each_line(mountinfo, [&](std::string_view mount) {
        const std::size_t dash = mount.find(" - ");
        if (dash == std::string_view::npos) return;
        const std::string_view before = mount.substr(0, dash);
        const std::string_view after = mount.substr(dash + 3);
        if (field_count(before, ' ') < 5 || field_count(after, ' ') < 3) return;
        const std::string_view type = *field(after, 0, ' ');
        const bool matches = line.unified ? type == "cgroup2"
                                          : type == "cgroup" && has_option(*field(after, 2, ' '), "cpu");
        if (!matches) return;
        // The group's path below the hierarchy path mounted there.
        const std::string_view root = *field(before, 3, ' ');
        const std::string_view mount_point = *field(before, 4, ' ');
        std::string_view relative = line.group;
        if (root != "/" && relative.substr(0, root.size()) == root) relative.remove_prefix(root.size());
        Path directory;
        if (!set_directory(directory, mount_point, relative)) return;
        apply_quotas_up_to_root(directory, mount_point.size(), line, std::nullopt, read, limit);
    });
}

}  // namespace

std::optional<std::uint64_t> cgroup_cpu_limit(FileReader read) {
    std::array<char, 4096> groups_text;
    std::vector<char> groups_large;
    const auto groups = read_whole(read, "/proc/self/cgroup", groups_text, groups_large);
    if (!groups) return std::nullopt;
    // A controller is bound to one hierarchy at most: with cpu on a cgroup v1 one, the unified
    // hierarchy has no CPU quotas to read.
    bool v1_cpu = false;
    for_each_line(*groups, [&](std::string_view text) {
        const std::optional<GroupLine> line = group_line(text);
        v1_cpu = v1_cpu || (line && is_v1_cpu(*line));
    });
    std::optional<std::uint64_t> limit;
    // Read only when a group is not at a usual place.
    std::vector<char> mountinfo_text;
    std::optional<std::optional<std::string_view>> mountinfo;
    for_each_line(*groups, [&](std::string_view text) {
        const std::optional<GroupLine> line = group_line(text);
        if (!line || !(is_v1_cpu(*line) || (line->unified && !v1_cpu))) return;
        if (apply_at_usual_place(*line, read, limit)) return;
        if (!mountinfo) mountinfo = read_whole(read, "/proc/self/mountinfo", {}, mountinfo_text);
        if (*mountinfo) apply_through_mounts(*line, **mountinfo, read, limit);
    });
    return limit;
}

}  // namespace tarn
