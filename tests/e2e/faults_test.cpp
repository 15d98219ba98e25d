// Faults from outside and inside, run end to end: a reader that closes standard output early,
// full devices, few file descriptors, memory refused to a test and to the runner, damaged
// terminal descriptions and huge outputs. Each run must end with the exact status and a clear
// message, report every finished test once, leave valid documents, and never hang.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/approved.hpp"
#include "support/child_process.hpp"
#include "support/junit_check.hpp"

namespace tarn::testing {
namespace {

const Env unstable = {{"TARN_UNSTABLE_FEATURES", "1"}};

std::vector<std::string> format_args(const std::string& format, std::vector<std::string> more) {
    std::vector<std::string> args = {"-Z", "unstable-options", "--format", format};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::vector<std::string> every_format = {"pretty", "terse", "json", "junit"};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// How each format reports a finished test: the text that names it once per result.
std::string result_mark(const std::string& format, const std::string& test, const char* word) {
    if (format == "json") return "{ \"type\": \"test\", \"name\": \"tests::" + test + "\", \"event\"";
    if (format == "junit") return "<testcase classname=\"tests\" name=\"" + test + "\"";
    if (format == "pretty") return "test tests::" + test + " ... " + word + "\n";
    return "";  // terse shows passing tests as dots only
}

// ---- standard output closed by its reader after k bytes ----------------------------------

struct ReaderResult {
    int runner_status = -1;
    std::string received;  // what the reader read before it closed
    std::string err;       // the runner's standard error
};

// `program args | head -c k`: the reader goes away after k bytes while the runner writes on.
ReaderResult run_into_head(const std::string& program, const std::vector<std::string>& args,
                           const Env& env, std::size_t k) {
    TempDir dir;
    ChildSpec child;
    child.program = "/bin/bash";
    child.args = {"-c",
                  "\"$@\" 2>\"$RUNNER_ERR\" | head -c " + std::to_string(k) +
                      " >\"$RECEIVED\"; echo \"${PIPESTATUS[0]}\"",
                  "bash", program};
    child.args.insert(child.args.end(), args.begin(), args.end());
    child.env = env;
    child.env["RUNNER_ERR"] = dir.file("err");
    child.env["RECEIVED"] = dir.file("received");
    const ChildResult shell = run_child(child);
    EXPECT_EQ(shell.exit_status, 0) << shell.err;
    return {std::atoi(shell.out.c_str()), read_file(dir.file("received")), read_file(dir.file("err"))};
}

TEST(ClosedReader, EveryFormatEndsWithOneErrorLineAndStatus101) {
    // 3,000 tests with their output shown write well over the 64 KiB a pipe holds beyond the
    // largest k, in every format, so the runner is always still writing when the reader goes.
    Env env = unstable;
    env["TARN_FIXTURE_TESTS"] = "3000";
    for (const std::string& format : every_format) {
        for (const std::size_t k : {0, 1, 100, 4096, 65536}) {
            SCOPED_TRACE(format + ", head -c " + std::to_string(k));
            const ReaderResult result = run_into_head(
                fixture_executable("load"),
                format_args(format, {"--show-output", "--test-threads", "8"}), env, k);
            EXPECT_EQ(result.runner_status, 101);
            EXPECT_EQ(result.received.size(), k);
            EXPECT_TRUE(result.err.starts_with("error: ")) << escaped(result.err);
            EXPECT_TRUE(result.err.ends_with("Broken pipe (os error 32)\n")) << escaped(result.err);
            EXPECT_EQ(line_count(result.err), 1u) << escaped(result.err);
        }
    }
}

// The same pipeline with a reader that takes everything: the run is whole and succeeds.
TEST(ClosedReader, AReaderThatReadsEverythingSeesTheWholeRun) {
    const std::vector<std::pair<std::string, std::string>> endings = {
        {"pretty", "finished in "}, {"terse", "finished in "},
        {"json", "{ \"type\": \"suite\", \"event\": \"ok\""}, {"junit", "</testsuites>"}};
    for (const auto& [format, summary_part] : endings) {
        SCOPED_TRACE(format);
        const ReaderResult result = run_into_head(models_executable(), format_args(format, {}),
                                                  unstable, std::size_t{1} << 20);
        EXPECT_EQ(result.runner_status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.received.ends_with("\n")) << escaped(result.received);
        EXPECT_NE(result.received.find(summary_part), std::string::npos)
            << escaped(result.received);
    }
}

// ---- full devices ---------------------------------------------------------------------------

TEST(FullDevice, AsStandardOutputInTheMachineReadableFormats) {
    for (const std::string format : {"json", "junit"}) {
        SCOPED_TRACE(format);
        const ChildResult result = run_program(fixture_executable("faults"),
                                               format_args(format, {"--skip", "megabytes"}),
                                               unstable, StdoutMode::dev_full);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, "error: io error when writing the test report: No space left on "
                              "device (os error 28)\n");
    }
}

TEST(FullDevice, AsTheLogFileInEveryFormat) {
    const std::string warning = "warning: `--logfile` is deprecated";
    for (const std::string& format : every_format) {
        SCOPED_TRACE(format);
        const ChildResult result = run_program(
            fixture_executable("faults"),
            format_args(format, {"--skip", "megabytes", "--logfile", "/dev/full"}), unstable);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, warning + "error: io error when writing the test report: No space "
                                        "left on device (os error 28)\n");
    }
    const ChildResult listing =
        run_program(fixture_executable("faults"), {"--list", "--logfile", "/dev/full"});
    EXPECT_EQ(listing.exit_status, 101);
    EXPECT_EQ(listing.err, warning + "error: io error when listing tests: No space left on device "
                                     "(os error 28)\n");
}

// ---- few file descriptors -------------------------------------------------------------------

// With one descriptor beyond the standard three, the log file and the terminal description
// still open and the run reports the same as without the limit. The sanitizers' runtimes need
// descriptors of their own (their checks read the process's memory map), so only the plain
// build runs this.
#ifndef TARN_SANITIZED_BUILD
TEST(FewDescriptors, OneSpareDescriptorIsEnough) {
    TempDir dir;
    Env env = unstable;
    env["TERM"] = "xterm";
    const std::vector<std::string> args = {"--color", "always", "--skip", "megabytes", "--logfile",
                                           dir.file("tests.log"), "--test-threads", "1"};
    const ChildResult unlimited = run_program(fixture_executable("faults"), args, env);
    const std::string unlimited_log = read_file(dir.file("tests.log"));

    ChildSpec child;
    child.program = "/bin/bash";
    // Descriptors inherited beyond the standard three are closed first.
    child.args = {"-c",
                  "for fd in /proc/$$/fd/*; do n=${fd##*/}; ((n > 2 && n < 1024)) && eval "
                  "\"exec $n>&-\"; done; ulimit -n 4 && exec \"$@\"",
                  "bash", fixture_executable("faults")};
    child.args.insert(child.args.end(), args.begin(), args.end());
    child.env = env;
    const ChildResult limited = run_child(child);
    EXPECT_EQ(limited.exit_status, 101);
    EXPECT_EQ(limited.exit_status, unlimited.exit_status);
    // No descriptors are left for a test process: the tests run in the runner's own process,
    // after one warning line.
    EXPECT_EQ(limited.err, unlimited.err + "warning: cannot start a test process (Too many open "
                                           "files (os error 24)); running the tests in this "
                                           "process\n");
    EXPECT_EQ(mask_varying(limited.out), mask_varying(unlimited.out));
    EXPECT_EQ(std::count(limited.out.begin(), limited.out.end(), '\x1b'),
              std::count(unlimited.out.begin(), unlimited.out.end(), '\x1b'))
        << "the colours need the terminal description";
    EXPECT_NE(limited.out.find("\x1b["), std::string::npos);
    EXPECT_EQ(read_file(dir.file("tests.log")), unlimited_log);
}
#endif

// ---- memory -------------------------------------------------------------------------------

TEST(Memory, BadAllocInATestFailsThatTestOnly) {
    for (const std::string& format : every_format) {
        SCOPED_TRACE(format);
        const ChildResult result =
            run_program(fixture_executable("faults"),
                        format_args(format, {"--skip", "megabytes", "--skip", "beyond"}), unstable);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("uncaught exception of type `std::bad_alloc`: std::bad_alloc"),
                  std::string::npos)
            << result.out;
        for (const char* passing : {"passes_first", "passes_second", "prints_markup"}) {
            const std::string mark = result_mark(format, passing, "ok");
            if (!mark.empty()) {
                EXPECT_EQ(count_of(result.out, mark), 1u) << mark;
            }
        }
        const std::string failed = result_mark(format, "allocation_fails", "FAILED");
        if (!failed.empty()) {
            EXPECT_EQ(count_of(result.out, failed), 1u) << failed;
        }
    }
}

#ifndef TARN_SANITIZED_BUILD  // the sanitizers reserve more address space than any limit allows
// Under `ulimit -v` the 100 MB test cannot keep its output, or the runner cannot report it:
// either way the run ends with status 101 and a clear message, without hanging, and the tests
// that finished are reported at most once.
TEST(Memory, RunnerOutOfMemoryEndsWithAFailureReport) {
    for (const char* limit_kb : {"150000", "400000"}) {
        for (const std::string& format : every_format) {
            SCOPED_TRACE(format + " under ulimit -v " + limit_kb);
            ChildSpec child;
            child.program = "/bin/bash";
            child.args = {"-c", std::string("ulimit -v ") + limit_kb + " && exec \"$@\"", "bash",
                          fixture_executable("faults")};
            for (const std::string& arg : format_args(format, {"--test-threads", "2"})) {
                child.args.push_back(arg);
            }
            child.env = unstable;
            const ChildResult result = run_child(child);
            EXPECT_EQ(result.signal, 0);
            EXPECT_EQ(result.exit_status, 101);
            if (!result.err.empty()) {
                EXPECT_TRUE(result.err.starts_with("\nthread 'main' (")) << escaped(result.err);
                EXPECT_NE(result.err.find(":\nthe test runner ran out of memory\n"),
                          std::string::npos)
                    << escaped(result.err);
            }
            for (const char* passing : {"passes_first", "passes_second"}) {
                const std::string mark = result_mark(format, passing, "ok");
                if (!mark.empty()) {
                    EXPECT_LE(count_of(result.out, mark), 1u) << mark;
                }
            }
        }
    }
}

// A thread that a test started runs out of memory while printing: nothing catches its
// std::bad_alloc. In the runner's own process that ends the process, but first the test's
// captured bytes reach standard output, although the dying thread still holds the capture's
// lock; in a test process the run ends with status 101. (`timeout` turns a hang into a failure
// here instead of a stalled suite.)
ChildResult run_thread_out_of_memory(std::vector<std::string> more) {
    ChildSpec child;
    child.program = "/usr/bin/timeout";
    child.args = {"60", "/bin/bash", "-c", "ulimit -v 150000 && exec \"$@\"", "bash",
                  fixture_executable("faults"), "--ignored", "--exact",
                  "tests::thread_prints_until_memory_runs_out"};
    child.args.insert(child.args.end(), more.begin(), more.end());
    child.env = unstable;
    return run_child(child);
}

TEST(Memory, AThreadOutOfMemoryEndsTheProcessWithItsCapturedOutputFirst) {
    const ChildResult result =
        run_thread_out_of_memory({"-Z", "unstable-options", "--force-run-in-process"});
    EXPECT_NE(result.exit_status, 124) << "the process hung";
    EXPECT_EQ(result.signal, SIGABRT);  // timeout ends itself with its command's signal
    EXPECT_TRUE(result.out.starts_with("\nrunning 1 test\n" + std::string(1000, 'm')))
        << escaped(result.out.substr(0, 100));
    EXPECT_GE(result.out.size(), std::size_t{1} << 20);
    EXPECT_NE(result.err.find("std::bad_alloc"), std::string::npos) << escaped(result.err);
}

TEST(Memory, AThreadOutOfMemoryInATestProcessEndsTheRunWithStatus101) {
    const ChildResult result = run_thread_out_of_memory({});
    EXPECT_NE(result.exit_status, 124) << "the process hung";
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.err.find("std::bad_alloc"), std::string::npos) << escaped(result.err);
}

TEST(Memory, ATestSeesItsAllocationRefusedUnderALimit) {
    ChildSpec child;
    child.program = "/bin/bash";
    child.args = {"-c", "ulimit -v 400000 && exec \"$@\"", "bash", fixture_executable("faults"),
                  "--exact", "tests::allocates_beyond_the_limit", "--show-output"};
    const ChildResult result = run_child(child);
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_NE(result.out.find("8 GiB refused\n"), std::string::npos) << result.out;
}
#endif

// ---- huge and hostile output ------------------------------------------------------------------

#ifdef TARN_SANITIZED_BUILD
constexpr int output_megabytes = 8;
#else
constexpr int output_megabytes = 100;
#endif

// The lines prints_megabytes writes, each joined to the next by `separator`.
std::string numbered_lines(const std::string& separator) {
    std::string lines;
    const std::string letters(50, 'x');
    const long count = long{output_megabytes} * (1 << 20) / 64;
    lines.reserve(static_cast<std::size_t>(count) * (64 + separator.size()));
    for (long number = 0; number < count; ++number) {
        const std::string digits = std::to_string(number);
        lines += "line " + std::string(7 - digits.size(), '0') + digits + " " + letters + separator;
    }
    return lines;
}

TEST(HugeOutput, IsReportedWholeAndOnceInEveryFormat) {
    Env env = unstable;
    env["TARN_FIXTURE_OUTPUT_MB"] = std::to_string(output_megabytes);
    for (const std::string& format : every_format) {
        SCOPED_TRACE(format);
        const ChildResult result = run_program(
            fixture_executable("faults"), format_args(format, {"--exact", "tests::prints_megabytes"}),
            env);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, "");
        std::string expected;
        if (format == "json") {
            expected = "\"stdout\": \"" + numbered_lines("\\n");
        } else if (format == "junit") {
            // The failure report after the lines starts with a line feed of its own, so the
            // last line's section is followed by two references.
            const std::string open = "<![CDATA[";
            const std::string sections = numbered_lines("]]>&#xA;" + open);
            expected = "<system-out>" + open + sections.substr(0, sections.size() - open.size()) +
                       "&#xA;" + open + "thread";
        } else {
            expected = "---- tests::prints_megabytes stdout ----\n" + numbered_lines("\n");
        }
        EXPECT_EQ(count_of(result.out, expected), 1u) << "the output is not there whole, once";
        EXPECT_EQ(count_of(result.out, "line 0000000 "), 1u);
    }
}

TEST(HostileOutput, MarkupOfItsOwnStaysTextInTheJunitDocument) {
    // A "<![CDATA[" printed just before a line feed was once taken for an empty section.
    const ChildResult result = run_program(
        fixture_executable("faults"),
        format_args("junit", {"--exact", "tests::prints_markup", "--show-output"}), unstable);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("<system-out><![CDATA[a<![CDATA[]]>&#xA;<![CDATA[b]]]]><![CDATA[>c]]>"
                              "&#xA;<![CDATA[]]></system-out>"),
              std::string::npos)
        << result.out;
    TempDir dir;
    std::ofstream(dir.file("report.xml"), std::ios::binary) << result.out;
    (void)expect_valid_junit_file(dir.file("report.xml"));
}

// ---- damaged terminal descriptions -------------------------------------------------------------

#ifdef TARN_SANITIZED_BUILD
constexpr std::size_t prefix_step = 4;  // each run costs many times more under the sanitizers
#else
constexpr std::size_t prefix_step = 1;
#endif

// Every prefix of a compiled entry gives the coloured run of the whole entry or the plain
// run; never a crash, a hang, a message or another status.
TEST(TruncatedTerminfo, EveryPrefixOfAnEntryGivesAColouredOrAPlainRun) {
    const std::string entry =
        read_file(std::string(TARN_BINARY_DIR) + "/tests/fixtures/terminfo/t/tarn-color");
    ASSERT_GT(entry.size(), 100u);
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("t").c_str(), 0755), 0);
    const Env terminal = {{"TERM", "tarn-color"}, {"TERMINFO", dir.path()}};
    const auto run_with = [&](const std::string& bytes) {
        std::ofstream(dir.file("t/tarn-color"), std::ios::binary | std::ios::trunc) << bytes;
        return run_program(models_executable(), {"--color", "always"}, terminal);
    };
    const ChildResult whole = run_with(entry);
    ASSERT_NE(whole.out.find("\x1b[32mok"), std::string::npos) << escaped(whole.out);
    const ChildResult plain = run_program(models_executable(), {"--color", "never"});
    std::size_t plain_runs = 0;
    for (std::size_t length = 0; length < entry.size(); length += prefix_step) {
        SCOPED_TRACE("first " + std::to_string(length) + " bytes");
        const ChildResult result = run_with(entry.substr(0, length));
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::string shown = mask_run_time(result.out);
        EXPECT_TRUE(shown == mask_run_time(plain.out) || shown == mask_run_time(whole.out))
            << escaped(result.out);
        if (shown == mask_run_time(plain.out)) ++plain_runs;
    }
    EXPECT_GT(plain_runs, 0u) << "the short prefixes are no entries";
}

}  // namespace
}  // namespace tarn::testing
