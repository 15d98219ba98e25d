/*
 * Checks how cgroup_cpu_limit turns the CPU quotas in cgroup files into a whole number of
 * processors, against an in-memory tree of files instead of the machine's own. A case maps paths
 * to contents; the map becomes a Files object, which the lookup calls as its reader, and a path
 * missing from the map acts as a file that cannot be read. Some tests compare results alone, while
 * others also pass a callback that records the paths asked for, to hold the lookup to few reads.
 * Cases share no state, since a new reader is built for each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <span>

#include "run/cgroup.hpp"

namespace tarn {
namespace {

// A fake tree of files; `on_read` sees every path asked for.
class Files {
public:
    // Without a callback, reads go unrecorded. The tests that pass one capture a local container
    // by reference, so that container has to be declared first and must outlive the lookup.
    explicit Files(std::map<std::string, std::string> contents,
                   std::function<void(const std::string&)> on_read = {})
        : contents_(std::move(contents)), on_read_(std::move(on_read)) {}

    // Copies as much of the contents as fits into the caller's buffer and returns the number of
    // bytes copied. A missing path gives nullopt but an empty file gives 0, so an empty
    // cgroup.controllers still counts as present. Each call starts at the first byte, so a file
    // longer than the buffer has to be asked for again with a larger one.
    std::optional<std::size_t> operator()(const char* path, std::span<char> into) const {
        // Runs before the map is searched, so attempts on paths that do not exist are recorded
        // too.
        if (on_read_) on_read_(path);
        const auto found = contents_.find(path);
        if (found == contents_.end()) return std::nullopt;
        // A quota file of 14 bytes read into a buffer of 8 gives its first 8 bytes and the count
        // 8, with no other sign that the rest was cut off.
        const std::size_t size = std::min(found->second.size(), into.size());
        std::copy_n(found->second.begin(), size, into.begin());
        return size;
    }

private:
    std::map<std::string, std::string> contents_;
    std::function<void(const std::string&)> on_read_;
};

Files files(std::map<std::string, std::string> contents) { return Files(std::move(contents)); }

// The fourth field is the root of the mount within its hierarchy, the fifth the mount point, and
// the filesystem type follows the lone dash. With root / at /sys/fs/cgroup, group /app is the
// directory /sys/fs/cgroup/app.
const char* const v2_mount =
    "29 1 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
// Two v1 hierarchies, told apart by the controllers in the last field: the quota of group /job has
// to be looked for below the first mount point, not the memory one.
const char* const v1_mounts =
    "30 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n"
    "31 25 0:28 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n";

struct QuotaCase {
    const char* reason;
    std::map<std::string, std::string> files;
    // Whole processors: quota divided by period, rounded down but at least 1, or nullopt where no
    // quota applies.
    std::optional<std::uint64_t> expected;
};

// Ancestors count because a group cannot use more than the groups above it allow: inner has no
// limit, outer allows 200000/100000 = 2 and the root 800000/100000 = 8, so the result is 2. In the
// container case the mount's root /docker/abc is the group's own path, which leaves nothing to
// append to the mount point: the quota files lie directly in /sys/fs/cgroup/cpu.
TEST(CgroupCpuLimit, ReadsQuotasOfTheGroupAndItsAncestors) {
    // Rounding by example: 250000/100000 is 2.5 and gives 2, while 50000/100000 is 0.5 and gives 1
    // rather than 0. The word max, a v1 quota of -1 and an unparsable quota all give nullopt, not
    // an error.
    const std::vector<QuotaCase> cases = {
        {"v2 quota of the group itself",
         {{"/proc/self/cgroup", "0::/app/worker\n"},
          {"/proc/self/mountinfo", v2_mount},
          {"/sys/fs/cgroup/app/worker/cpu.max", "300000 100000\n"}},
         3},
        {"v2 fractional quota is floored",
         {{"/proc/self/cgroup", "0::/app\n"},
          {"/proc/self/mountinfo", v2_mount},
          {"/sys/fs/cgroup/app/cpu.max", "250000 100000\n"}},
         2},
        {"v2 quota below one processor still allows one",
         {{"/proc/self/cgroup", "0::/app\n"},
          {"/proc/self/mountinfo", v2_mount},
          {"/sys/fs/cgroup/app/cpu.max", "50000 100000\n"}},
         1},
        {"v2 the smallest ancestor quota wins",
         {{"/proc/self/cgroup", "0::/outer/inner\n"},
          {"/proc/self/mountinfo", v2_mount},
          {"/sys/fs/cgroup/outer/inner/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/outer/cpu.max", "200000 100000\n"},
          {"/sys/fs/cgroup/cpu.max", "800000 100000\n"}},
         2},
        {"v2 without any quota",
         {{"/proc/self/cgroup", "0::/app\n"},
          {"/proc/self/mountinfo", v2_mount},
          {"/sys/fs/cgroup/app/cpu.max", "max 100000\n"}},
         std::nullopt},
        {"v1 quota through the cpu controller's mount",
         {{"/proc/self/cgroup", "5:memory:/job\n4:cpu,cpuacct:/job\n"},
          {"/proc/self/mountinfo", v1_mounts},
          {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "150000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         1},
        {"v1 quota -1 means none",
         {{"/proc/self/cgroup", "4:cpu,cpuacct:/job\n"},
          {"/proc/self/mountinfo", v1_mounts},
          {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"v1 mounted at a group inside a container",
         {{"/proc/self/cgroup", "4:cpu,cpuacct:/docker/abc\n"},
          {"/proc/self/mountinfo",
           "30 25 0:27 /docker/abc /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"},
          {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "400000\n"},
          {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
         4},
        {"nothing readable", {}, std::nullopt},
        {"malformed quota file is ignored",
         {{"/proc/self/cgroup", "0::/app\n"},
          {"/proc/self/mountinfo", v2_mount},
          {"/sys/fs/cgroup/app/cpu.max", "lots 100000\n"}},
         std::nullopt},
    };
    for (const QuotaCase& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the printed reason is what identifies
        // the failing row.
        EXPECT_EQ(cgroup_cpu_limit(files(c.files)), c.expected) << c.reason;
    }
}

// Hierarchies at their usual places, with no mount table to read.
std::vector<QuotaCase> usual_place_cases() {
    // The second row has a trailing slash in its group path and no cpu.max in the group itself,
    // only cgroup.controllers, so the walk has to go on to /outer for 100000/100000 = 1. In the
    // last row the task's -1 sets no limit and the job above it gives 2.
    return {
        {"v2 at /sys/fs/cgroup",
         {{"/proc/self/cgroup", "0::/app\n"},
          {"/sys/fs/cgroup/app/cgroup.controllers", "cpu\n"},
          {"/sys/fs/cgroup/app/cpu.max", "200000 100000\n"}},
         2},
        {"v2 ancestors up to the root",
         {{"/proc/self/cgroup", "0::/outer/inner/\n"},
          {"/sys/fs/cgroup/outer/inner/cgroup.controllers", ""},
          {"/sys/fs/cgroup/outer/cpu.max", "100000 100000\n"}},
         1},
        {"v1 cpu beside the unified hierarchy at /sys/fs/cgroup/unified",
         {{"/proc/self/cgroup", "2:cpuacct:/\n1:cpu:/\n0::/\n"},
          {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "300000\n"},
          {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/unified/cgroup.controllers", ""}},
         3},
        {"v1 cpu,cpuacct: the smallest ancestor quota wins",
         {{"/proc/self/cgroup", "4:cpu,cpuacct:/job/task\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/job/task/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/job/task/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "200000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         2},
    };
}

// Where the hierarchies lie at their usual places, the quotas are found without the mount table
// (none here: the old lookup, which always read it, finds nothing).
TEST(CgroupCpuLimit, FindsTheUsualPlacesWithoutTheMountTable) {
    // ReadsNoFileTwice runs the same rows, so a row added to them is also held to single reads.
    for (const QuotaCase& c : usual_place_cases()) {
        EXPECT_EQ(cgroup_cpu_limit(files(c.files)), c.expected) << c.reason;
    }
}

// Every read is a system call or three at every start: the lookup asks for no file twice.
TEST(CgroupCpuLimit, ReadsNoFileTwice) {
    // A copy, extended by a row that also supplies a mount table.
    std::vector<QuotaCase> cases = usual_place_cases();
    cases.push_back({"through the mount table",
                     {{"/proc/self/cgroup", "4:cpu,cpuacct:/job\n"},
                      {"/proc/self/mountinfo", v1_mounts},
                      {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "150000\n"},
                      {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
                     1});
    for (const QuotaCase& c : cases) {
        // Fresh for each case: all of them hold /proc/self/cgroup, and a shared map would add up
        // reads across cases.
        std::map<std::string, int> reads;
        const Files counted(c.files, [&](const std::string& path) { ++reads[path]; });
        EXPECT_EQ(cgroup_cpu_limit(counted), c.expected) << c.reason;
        // Failed attempts count as well, so probing a missing path twice fails here. The result is
        // checked first so that a lookup which reads little and finds nothing does not pass.
        for (const auto& [path, count] : reads) EXPECT_EQ(count, 1) << c.reason << ": " << path;
    }
}

// The tables of groups and of mounts can be longer than any fixed buffer; the quota is found
// after a long table all the same.
TEST(CgroupCpuLimit, ReadsLongTablesWhole) {
    std::string groups;
    std::string mounts;
    // Each filler line of the group table has at least 20 bytes, which makes over 40000 in all,
    // and the mount lines are longer still. The fillers name no cpu controller and no cgroup
    // mount, so they have to be passed over.
    for (int i = 0; i < 2000; ++i) {
        groups += std::to_string(100 + i) + ":name=filler" + std::to_string(i) + ":/x\n";
        mounts += "40 25 0:99 / /mnt/filler" + std::to_string(i) + " rw - tmpfs tmpfs rw\n";
    }
    // The line that matters comes last in each long table, where a reader that stops at a fixed
    // size would miss it.
    const std::vector<QuotaCase> cases = {
        {"a long table of groups",
         {{"/proc/self/cgroup", groups + "0::/app\n"},
          {"/sys/fs/cgroup/app/cgroup.controllers", ""},
          {"/sys/fs/cgroup/app/cpu.max", "200000 100000\n"}},
         2},
        {"a long mount table",
         {{"/proc/self/cgroup", "0::/app\n"},
          {"/proc/self/mountinfo", mounts + v2_mount},
          {"/sys/fs/cgroup/app/cpu.max", "300000 100000\n"}},
         3},
    };
    for (const QuotaCase& c : cases) {
        EXPECT_EQ(cgroup_cpu_limit(files(c.files)), c.expected) << c.reason;
    }
}

// The cpu controller is bound to one hierarchy at most: beside a cgroup v1 cpu hierarchy, the
// unified one holds no CPU quota, and nothing of it is read.
TEST(CgroupCpuLimit, LeavesTheUnifiedHierarchyAloneBesideAV1Cpu) {
    std::vector<std::string> read;
    // The v1 quota is -1, so no limit is found there, and the unified hierarchy is present: a
    // lookup that went on to try it would show up in the list of reads.
    const Files counted({{"/proc/self/cgroup", "2:cpuacct:/\n1:cpu:/\n0::/\n"},
                         {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
                         {"/sys/fs/cgroup/unified/cgroup.controllers", ""}},
                        [&](const std::string& path) { read.push_back(path); });
    EXPECT_EQ(cgroup_cpu_limit(counted), std::nullopt);
    // Comparing the whole list, order included, also rules out reads of the mount table and of the
    // v1 period file.
    EXPECT_EQ(read, (std::vector<std::string>{"/proc/self/cgroup",
                                              "/sys/fs/cgroup/cpu/cpu.cfs_quota_us"}));
}

// A group without a quota (-1) has nothing to divide: its period file is not read. The first
// group's directory is recognised by its quota file alone.
TEST(CgroupCpuLimit, ReadsNoPeriodWhereThereIsNoQuota) {
    std::vector<std::string> periods_read;
    // Only the job in the middle has a quota, 300000/100000 = 3; the task below it and the root
    // above it hold -1 and have no period file.
    const Files counted({{"/proc/self/cgroup", "4:cpu,cpuacct:/job/task\n"},
                         {"/sys/fs/cgroup/cpu,cpuacct/job/task/cpu.cfs_quota_us", "-1\n"},
                         {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "300000\n"},
                         {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
                         {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"}},
                        [&](const std::string& path) {
                            if (path.ends_with("/cpu.cfs_period_us")) periods_read.push_back(path);
                        });
    EXPECT_EQ(cgroup_cpu_limit(counted), std::optional<std::uint64_t>(3));
    // Exactly one entry: asking for a period beside a -1 would be recorded even though that file
    // does not exist.
    EXPECT_EQ(periods_read, std::vector<std::string>{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us"});
}

}  // namespace
}  // namespace tarn
