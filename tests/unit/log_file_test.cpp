// The log file: created empty with the usual permissions, one line per result or listed test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "report/report.hpp"
#include "support/child_process.hpp"
#include "support/console_capture.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testing::named;
using testing::read_file;
using testing::TempDir;

// Sets the process's file-creation mask for one scope.
class UmaskGuard {
public:
    // umask returns the mask it replaces, so this one call both installs the new mask and captures
    // the value the destructor puts back.
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    // A copy would restore the mask a second time, possibly after another guard had set its own.
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

// The mask 07777 drops the file-type bits of st_mode and keeps the permission, setuid, setgid and
// sticky bits. A failed stat is recorded without ending the test, and the zeroed struct then makes
// the result 0.
mode_t permissions_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(LogFile, CreatesWithReadWriteForAllBeforeTheMask) {
    TempDir dir;
    {
        // With an empty mask nothing is taken away, so the mode that create itself asks for
        // becomes visible. The inner scope restores the old mask before the check.
        UmaskGuard mask(0);
        auto log = LogFile::create(dir.file("open.log"));
        ASSERT_TRUE(log.ok());
    }
    EXPECT_EQ(permissions_of(dir.file("open.log")), 0666u);
    {
        // The mask clears group write and all bits for others: 0666 & ~027 = 0640.
        UmaskGuard mask(027);
        auto log = LogFile::create(dir.file("masked.log"));
        ASSERT_TRUE(log.ok());
    }
    EXPECT_EQ(permissions_of(dir.file("masked.log")), 0640u);
}

TEST(LogFile, EmptiesAnExistingFileAndWritesLinesAsTheyCome) {
    TempDir dir;
    const std::string path = dir.file("run.log");
    // The temporary stream is destroyed at the end of this statement, so the old text is on disk
    // before create opens the path. Being longer than the later lines, it would leave a tail if
    // the file were overwritten without truncation.
    std::ofstream(path) << "left over from an earlier run, longer than what follows\n";
    auto created = LogFile::create(path);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(read_file(path), "");
    LogFile& log = *created.value();
    ASSERT_TRUE(log_outcome(log, named("tests::a"), TestOutcome::ok(), std::nullopt).ok());
    // The log is still open here, so the line can be read back only if it reached the file during
    // the call.
    EXPECT_EQ(read_file(path), "ok tests::a\n") << "written without buffering";
    ASSERT_TRUE(log_listed(log, "test", named("tests::b")).ok());
    EXPECT_EQ(read_file(path), "ok tests::a\ntest tests::b\n");
}

TEST(LogFile, CreationErrorIsAnOutputError) {
    TempDir dir;
    const auto missing_dir = LogFile::create(dir.file("no/such/dir.log"));
    ASSERT_FALSE(missing_dir.ok());
    EXPECT_EQ(missing_dir.error().os_error, ENOENT);
    // The path exists but is a directory, which cannot be opened for writing; create has to pass
    // on that errno rather than a general failure.
    const auto directory = LogFile::create(dir.path());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().os_error, EISDIR);
}

TEST(LogFile, WriteErrorIsReturned) {
    // This Linux device opens normally and fails each write with ENOSPC, so the error must come
    // from the write in log_listed and not from create.
    auto created = LogFile::create("/dev/full");
    ASSERT_TRUE(created.ok());
    const IoStatus written = log_listed(*created.value(), "test", named("tests::a"));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().os_error, ENOSPC);
}

struct OutcomeLineCase {
    const char* reason;
    TestDescriptor desc;
    TestOutcome outcome;
    std::optional<Duration> time;
    std::string line;
};

// Passing nullopt gives an ignored test without a reason, which the log writes as "ignored" with
// no colon or text after it.
TestDescriptor ignored_test(std::optional<std::string> message) {
    TestDescriptor desc = named("tests::skipped");
    desc.ignore = true;
    desc.ignore_message = std::move(message);
    return desc;
}

TEST(LogOutcome, OneLinePerOutcome) {
    TestDescriptor padded = named("benches::grid");
    padded.name_padding = NamePadding::pad_on_right;
    // Times are written in seconds with three decimals, so 1500us, or 0.0015 s, becomes 0.002. A
    // missing time leaves out the angle brackets as well. Failure and ignore messages stand
    // between the outcome word and the name.
    const std::vector<OutcomeLineCase> cases = {
        {"pass", named("tests::a"), TestOutcome::ok(), std::nullopt, "ok tests::a\n"},
        {"pass with its time", named("tests::a"), TestOutcome::ok(), 1500us,
         "ok tests::a <0.002s>\n"},
        {"failure", named("tests::a"), TestOutcome::failed(), 2s, "failed tests::a <2.000s>\n"},
        {"failure with a message", named("tests::a"),
         TestOutcome::failed_with_message("test did not panic as expected"), std::nullopt,
         "failed: test did not panic as expected tests::a\n"},
        {"ignored", ignored_test(std::nullopt), TestOutcome::ignored(), std::nullopt,
         "ignored tests::skipped\n"},
        {"ignored with a reason", ignored_test("needs weights"), TestOutcome::ignored(),
         std::nullopt, "ignored: needs weights tests::skipped\n"},
        {"time failure", named("tests::a"), TestOutcome::time_failed(), 100ms,
         "failed (time limit exceeded) tests::a <0.100s>\n"},
        {"benchmark: its summary, the name unpadded", padded,
         TestOutcome::measured({12345, 6}), std::nullopt,
         "12,345 ns/iter (+/- 6) benches::grid\n"},
    };
    TempDir dir;
    for (const OutcomeLineCase& c : cases) {
        SCOPED_TRACE(c.reason);
        // Every case reuses this path, so the exact comparison also depends on create emptying
        // what the previous case wrote.
        const std::string path = dir.file("outcome.log");
        auto created = LogFile::create(path);
        ASSERT_TRUE(created.ok());
        ASSERT_TRUE(log_outcome(*created.value(), c.desc, c.outcome, c.time).ok());
        EXPECT_EQ(read_file(path), c.line);
    }
}

TEST(LogListed, KindWordAndName) {
    TempDir dir;
    const std::string path = dir.file("list.log");
    auto created = LogFile::create(path);
    ASSERT_TRUE(created.ok());
    TestDescriptor bench = named("benches::grid");
    bench.name_padding = NamePadding::pad_on_right;
    ASSERT_TRUE(log_listed(*created.value(), "benchmark", bench).ok());
    // Listing shows the kind word passed by the caller and the bare name: neither the ignore
    // reason nor the padding of the benchmark above reaches the file.
    ASSERT_TRUE(log_listed(*created.value(), "test", ignored_test("why")).ok());
    EXPECT_EQ(read_file(path), "benchmark benches::grid\ntest tests::skipped\n");
}

}  // namespace
}  // namespace tarn
