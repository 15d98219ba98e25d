// A build tool's test protocol, followed as such a tool does: N shards of one run started at once,
// each its own process with TEST_TOTAL_SHARDS, TEST_SHARD_INDEX, TEST_SHARD_STATUS_FILE and
// XML_OUTPUT_FILE; the JUnit copy in XML_OUTPUT_FILE beside every console format; the extra name
// filter TESTBRIDGE_TEST_ONLY; and the malformed settings that stop a run before it starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/approved.hpp"
#include "support/child_process.hpp"
#include "support/junit_check.hpp"

namespace tarn::testing {
namespace {

// ---- tools ------------------------------------------------------------------------------

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Fails the calling test unless the document at `path` is one well-formed line, and, when the
// schema is at hand, valid against it.
void expect_valid_document(const std::string& path) {
    const std::string document = read_file(path);
    ASSERT_FALSE(document.empty()) << path;
    EXPECT_EQ(document.find('\n'), document.size() - 1) << "the only line feed ends " << path;
    SCOPED_TRACE(document);
    (void)expect_valid_junit_file(path);
}

// The first group of every line of `out` that matches `line`, in order.
std::vector<std::string> matching_names(const std::string& out, const std::regex& line) {
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line)) names.push_back(match[1]);
    }
    return names;
}

// The names of the pretty report's result lines ("test {name} ... {result}"), in order.
std::vector<std::string> reported_names(const std::string& out) {
    static const std::regex line("^test (.*) \\.\\.\\. (ok|FAILED|ignored.*)$");
    return matching_names(out, line);
}

// The names of a pretty listing ("{name}: test"), in order.
std::vector<std::string> listed_names(const std::string& out) {
    static const std::regex line("^(.*): test$");
    return matching_names(out, line);
}

// The test-case elements of a JUnit document, thread ids masked.
std::multiset<std::string> test_cases(const std::string& document) {
    static const std::regex element("<testcase [^>]*/>|<testcase [^>]*>.*?</testcase>");
    std::multiset<std::string> cases;
    const std::string masked = mask_thread_ids(document);
    for (std::sregex_iterator it(masked.begin(), masked.end(), element), end; it != end; ++it) {
        cases.insert(it->str());
    }
    return cases;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string sharded_fixture() { return fixture_executable("sharded"); }

// The fixture's whole table in table order, as its listing shows it.
std::vector<std::string> whole_table() {
    const ChildResult listing = run_program(sharded_fixture(), {"--list"});
    EXPECT_EQ(listing.exit_status, 0) << listing.err;
    return listed_names(listing.out);
}

ChildSpec unstable_child(const std::string& program, const std::vector<std::string>& args) {
    ChildSpec child;
    child.program = program;
    child.args = {"-Z", "unstable-options"};
    child.args.insert(child.args.end(), args.begin(), args.end());
    child.env["TARN_UNSTABLE_FEATURES"] = "1";
    return child;
}

// ---- the shard driver -------------------------------------------------------------------

struct ShardRun {
    ChildResult result;
    bool acknowledged = false;  // the status file exists after the run
    std::string document_path;
};

// Starts every shard of a run at once, as a build tool spreading them over machines does, and
// waits for all of them. The status files are absent when the shards start.
std::vector<ShardRun> run_shards(const TempDir& dir, std::size_t total,
                              const std::vector<std::string>& args) {
    std::vector<ShardRun> shards(total);
    std::vector<std::thread> running;
    for (std::size_t index = 0; index < total; ++index) {
        const std::string suffix = std::to_string(index) + "_of_" + std::to_string(total);
        shards[index].document_path = dir.file("shard_" + suffix + ".xml");
        const std::string status = dir.file("status_" + suffix);
        ChildSpec child = unstable_child(sharded_fixture(), args);
        child.env["TEST_TOTAL_SHARDS"] = std::to_string(total);
        child.env["TEST_SHARD_INDEX"] = std::to_string(index);
        child.env["TEST_SHARD_STATUS_FILE"] = status;
        child.env["XML_OUTPUT_FILE"] = shards[index].document_path;
        running.emplace_back([child, status, &shard = shards[index]] {
            shard.result = run_child(child);
            shard.acknowledged = exists(status);
        });
    }
    for (std::thread& shard : running) shard.join();
    return shards;
}

struct Order {
    const char* reason;
    std::vector<std::string> args;
    bool shuffled_by_seed;  // a fixed seed: each shard's order can be predicted
};

// Each shard holds exactly the tests whose position in the table-order selection, modulo the
// total, is its index; so the shards are disjoint and together are the unsharded run. That
// holds however the order is shuffled, even with a different clock seed in every process.
TEST(ShardDriver, ShardsAreDisjointAndTogetherAreTheUnshardedRun) {
    const std::vector<std::string> table = whole_table();
    ASSERT_EQ(table.size(), 17u);
    const std::vector<Order> orders = {
        {"table order", {}, false},
        {"seed 1", {"--shuffle-seed", "1", "--test-threads", "1"}, true},
        {"seed 42", {"--shuffle-seed", "42", "--test-threads", "1"}, true},
        {"largest seed", {"--shuffle-seed", "18446744073709551615", "--test-threads", "1"}, true},
        {"a clock seed in every process", {"--shuffle"}, false},
    };
    for (const Order& order : orders) {
        // The run the shards share out, unsharded: its results and its document's test cases.
        std::vector<std::string> junit_args = order.args;
        junit_args.insert(junit_args.end(), {"--format", "junit"});
        const ChildResult whole = run_child(unstable_child(sharded_fixture(), junit_args));
        const ChildResult whole_console = run_child(unstable_child(sharded_fixture(), order.args));
        std::vector<std::string> whole_names = reported_names(whole_console.out);
        std::sort(whole_names.begin(), whole_names.end());
        ASSERT_EQ(whole_names, table) << order.reason << ":\n" << whole_console.out;
        const std::multiset<std::string> whole_cases = test_cases(whole.out);
        ASSERT_EQ(whole_cases.size(), table.size() - 1) << whole.out;

        for (const std::size_t total : {1u, 2u, 3u, 5u, 17u, 20u}) {
            SCOPED_TRACE(std::to_string(total) + " shards, " + order.reason);
            TempDir dir;
            const std::vector<ShardRun> shards = run_shards(dir, total, order.args);
            std::multiset<std::string> union_of_shards;
            std::multiset<std::string> union_of_cases;
            for (std::size_t index = 0; index < total; ++index) {
                SCOPED_TRACE("shard " + std::to_string(index));
                const ShardRun& shard = shards[index];
                std::vector<std::string> expected;
                for (std::size_t position = index; position < table.size(); position += total) {
                    expected.push_back(table[position]);
                }
                const std::vector<std::string> ran = reported_names(shard.result.out);
                std::vector<std::string> ran_sorted = ran;
                std::sort(ran_sorted.begin(), ran_sorted.end());
                EXPECT_EQ(ran_sorted, expected) << shard.result.out;
                union_of_shards.insert(ran.begin(), ran.end());

                const bool holds_failure = std::count(expected.begin(), expected.end(),
                                                      "tests::gamma::fails") == 1;
                EXPECT_EQ(shard.result.exit_status, holds_failure ? 101 : 0) << shard.result.err;
                EXPECT_EQ(shard.result.err, "");
                EXPECT_NE(shard.result.out.find(
                              std::to_string(table.size() - expected.size()) + " filtered out"),
                          std::string::npos)
                    << "the other shards' tests count as filtered out:\n" << shard.result.out;
                EXPECT_TRUE(shard.acknowledged) << "TEST_SHARD_STATUS_FILE was not created";

                expect_valid_document(shard.document_path);
                const std::string document = read_file(shard.document_path);
                const bool holds_ignored = std::count(expected.begin(), expected.end(),
                                                      "tests::gamma::ignored") == 1;
                EXPECT_NE(document.find(" tests=\"" + std::to_string(expected.size()) + "\""),
                          std::string::npos)
                    << document;
                EXPECT_EQ(count_of(document, "<testcase "), expected.size() - holds_ignored)
                    << document;
                const std::multiset<std::string> cases = test_cases(document);
                union_of_cases.insert(cases.begin(), cases.end());

                if (order.shuffled_by_seed && !expected.empty()) {
                    // Sharding comes first: a shard runs in the order the seed gives its own
                    // tests, the order of an unsharded run that selects just them.
                    std::vector<std::string> alone = order.args;
                    alone.push_back("--exact");
                    alone.insert(alone.end(), expected.begin(), expected.end());
                    const ChildResult unsharded =
                        run_child(unstable_child(sharded_fixture(), alone));
                    EXPECT_EQ(ran, reported_names(unsharded.out));
                }
            }
            EXPECT_EQ(union_of_shards, std::multiset<std::string>(whole_names.begin(),
                                                                  whole_names.end()))
                << "every test runs in exactly one shard";
            EXPECT_EQ(union_of_cases, whole_cases)
                << "the shards' documents together hold the unsharded document's test cases";
        }
    }
}

// ---- XML_OUTPUT_FILE --------------------------------------------------------------------

struct CopyCase {
    const char* reason;
    const char* fixture;  // nullptr: the real executable
    std::vector<std::string> args;
};

// One test at a time, so that the order of results and so of the document is fixed.
const std::vector<CopyCase> copy_cases = {
    {"the real executable", nullptr, {}},
    {"every outcome", "reports_mixed", {"--test-threads", "1"}},
    {"every outcome with shown output", "reports_mixed", {"--test-threads", "1", "--show-output"}},
    {"hostile bytes", "reports_bytes", {"--test-threads", "1"}},
    {"a shuffled order", "sharded", {"--test-threads", "1", "--shuffle-seed", "7"}},
};

ChildSpec copy_case_child(const CopyCase& c, const std::vector<std::string>& more) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), more.begin(), more.end());
    return unstable_child(c.fixture ? fixture_executable(c.fixture) : models_executable(), args);
}

// The file holds the bytes `--format junit` prints for the same run, whatever the console
// format, and the console prints what it prints without the setting.
TEST(XmlOutputFile, HoldsWhatTheJunitFormatPrintsBesideAnUnchangedConsoleReport) {
    for (const CopyCase& c : copy_cases) {
        SCOPED_TRACE(c.reason);
        const ChildResult junit = run_child(copy_case_child(c, {"--format", "junit"}));
        for (const std::string format : {"pretty", "terse", "json", "junit"}) {
            SCOPED_TRACE(format);
            TempDir dir;
            const std::string path = dir.file("report.xml");
            ChildSpec with_file = copy_case_child(c, {"--format", format});
            const ChildResult alone = run_child(with_file);
            with_file.env["XML_OUTPUT_FILE"] = path;
            const ChildResult teed = run_child(with_file);

            EXPECT_EQ(teed.exit_status, alone.exit_status) << teed.err;
            EXPECT_EQ(teed.err, alone.err);
            EXPECT_EQ(mask_varying(teed.out), mask_varying(alone.out));
            EXPECT_EQ(mask_thread_ids(read_file(path)), mask_thread_ids(junit.out));
            expect_valid_document(path);
        }
    }
}

// Tests that print straight to the console land inside the console's document; the file holds
// the report alone.
TEST(XmlOutputFile, StaysValidWhenTestsPrintToTheConsole) {
    TempDir dir;
    const std::string path = dir.file("report.xml");
    ChildSpec child = unstable_child(sharded_fixture(), {"--format", "junit", "--no-capture",
                                                          "--test-threads", "1"});
    child.env["XML_OUTPUT_FILE"] = path;
    const ChildResult result = run_child(child);
    EXPECT_EQ(result.exit_status, 101) << result.err;
    EXPECT_NE(result.out.find("printed <in> a & shard"), std::string::npos) << result.out;
    EXPECT_EQ(read_file(path).find("printed"), std::string::npos);
    expect_valid_document(path);
}

struct UnwritableCase {
    const char* reason;
    std::string path;
    std::string description;
};

// A file that cannot be created or written costs nothing of the console report: the run goes to
// its end, and the error line and status 101 follow.
TEST(XmlOutputFile, AnUnwritablePathIsAnOutputErrorAfterTheWholeConsoleReport) {
    TempDir dir;
    const std::vector<UnwritableCase> cases = {
        {"a folder that does not exist", dir.file("missing/report.xml"),
         "No such file or directory (os error 2)"},
        {"a folder", dir.path(), "Is a directory (os error 21)"},
        {"a device that is full", "/dev/full", "No space left on device (os error 28)"},
    };
    for (const CopyCase& run : {copy_cases[0], copy_cases[1]}) {
        for (const UnwritableCase& c : cases) {
            SCOPED_TRACE(std::string(run.reason) + ", " + c.reason);
            ChildSpec child = copy_case_child(run, {});
            const ChildResult alone = run_child(child);
            child.env["XML_OUTPUT_FILE"] = c.path;
            const ChildResult result = run_child(child);
            EXPECT_EQ(result.exit_status, 101);
            EXPECT_EQ(mask_varying(result.out), mask_varying(alone.out));
            EXPECT_EQ(result.err, "error: io error when writing the test report: XML_OUTPUT_FILE " +
                                      c.path + ": " + c.description + "\n");
        }
    }
}

// ---- the status file --------------------------------------------------------------------

TEST(ShardStatusFile, IsTouchedWithItsBytesKept) {
    TempDir dir;
    const std::string status = dir.file("status");
    {
        std::ofstream file(status);
        file << "left by the build tool";
    }
    ChildSpec child;
    child.program = models_executable();
    child.env["TEST_SHARD_STATUS_FILE"] = status;
    const ChildResult result = run_child(child);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(status), "left by the build tool");

    const std::string fresh = dir.file("fresh");
    child.env["TEST_SHARD_STATUS_FILE"] = fresh;
    EXPECT_EQ(run_child(child).exit_status, 0);
    EXPECT_TRUE(exists(fresh)) << "the status file is created without shard settings too";
}

TEST(ShardStatusFile, ThatCannotBeCreatedStopsTheRunBeforeItsHeader) {
    TempDir dir;
    const std::string status = dir.file("missing/status");
    ChildSpec child;
    child.program = models_executable();
    child.env["TEST_SHARD_STATUS_FILE"] = status;
    const ChildResult result = run_child(child);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: io error when writing the test report: TEST_SHARD_STATUS_FILE " +
                              status + ": No such file or directory (os error 2)\n");
}

// ---- malformed shard settings -----------------------------------------------------------

struct MalformedCase {
    const char* reason;
    Env settings;
    std::string message;
};

// The whole standard error of a failure on the main thread with `message`.
std::regex main_thread_failure(const std::string& message) {
    std::string literal;
    for (const char c : message) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) literal += '\\';
        literal += c;
    }
    return std::regex("\nthread 'main' \\([0-9]+\\) panicked at src/options/[a-z_]+\\.cpp:[0-9]+:"
                      "[0-9]+:\n" + literal +
                      "\nnote: run with `TARN_BACKTRACE=1` environment variable to display a "
                      "backtrace\n");
}

TEST(ShardSettings, MalformedValuesStopTheProcessBeforeAnyTestRuns) {
    const std::vector<MalformedCase> cases = {
        {"total not a number", {{"TEST_TOTAL_SHARDS", "three"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `three`, should be a positive integer."},
        {"total 0", {{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
        {"empty total", {{"TEST_TOTAL_SHARDS", ""}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is ``, should be a positive integer."},
        {"negative index", {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "-1"}},
         "TEST_SHARD_INDEX is `-1`, should be a number."},
        {"index with a space", {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", " 1"}},
         "TEST_SHARD_INDEX is ` 1`, should be a number."},
        {"index equal to the total", {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
         "TEST_SHARD_INDEX is `3`, should be less than TEST_TOTAL_SHARDS (`3`)."},
        {"index beyond the total", {{"TEST_TOTAL_SHARDS", "+2"}, {"TEST_SHARD_INDEX", "17"}},
         "TEST_SHARD_INDEX is `17`, should be less than TEST_TOTAL_SHARDS (`+2`)."},
        {"total alone", {{"TEST_TOTAL_SHARDS", "3"}},
         "TEST_TOTAL_SHARDS is set but TEST_SHARD_INDEX is not; set both or neither."},
        {"index alone", {{"TEST_SHARD_INDEX", "0"}},
         "TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not; set both or neither."},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.reason);
        TempDir dir;
        ChildSpec child;
        child.program = sharded_fixture();
        child.env = c.settings;
        child.env["TEST_SHARD_STATUS_FILE"] = dir.file("status");
        child.env["XML_OUTPUT_FILE"] = dir.file("report.xml");
        const ChildResult result = run_child(child);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.out, "") << "nothing of the run is written";
        EXPECT_TRUE(std::regex_match(result.err, main_thread_failure(c.message))) << result.err;
        EXPECT_FALSE(exists(dir.file("status"))) << "a refused run acknowledges nothing";
        EXPECT_FALSE(exists(dir.file("report.xml")));
    }
}

// A listing is never sharded and writes no document: it does not even read those settings.
TEST(ShardSettings, ListingsAreNeverShardedAndWriteNoFiles) {
    const ChildResult plain = run_program(sharded_fixture(), {"--list"});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    const std::vector<Env> shard_settings = {
        {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "1"}},
        {{"TEST_TOTAL_SHARDS", "0"}},  // malformed, yet never read
    };
    for (const Env& settings : shard_settings) {
        TempDir dir;
        Env env = settings;
        env["TEST_SHARD_STATUS_FILE"] = dir.file("status");
        env["XML_OUTPUT_FILE"] = dir.file("report.xml");
        const ChildResult listing = run_program(sharded_fixture(), {"--list"}, env);
        EXPECT_EQ(listing.exit_status, 0) << listing.err;
        EXPECT_EQ(listing.out, plain.out);
        EXPECT_EQ(listing.err, "");
        EXPECT_FALSE(exists(dir.file("status")));
        EXPECT_FALSE(exists(dir.file("report.xml")));
    }
}

// ---- TESTBRIDGE_TEST_ONLY -----------------------------------------------------------------

struct BridgeCase {
    const char* reason;
    std::string bridge;
    std::vector<std::string> args;
    std::vector<std::string> expected;  // in table order
};

// The build tool's filter narrows the command line's selection: a test must match it and, when
// the command line has filters, one of them.
TEST(BridgeFilter, NarrowsTheSelectionOfListingsAndRuns) {
    const std::vector<BridgeCase> cases = {
        {"alone, a part of names", "beta::t0",
         {},
         {"tests::beta::t01", "tests::beta::t02", "tests::beta::t03", "tests::beta::t04",
          "tests::beta::t05", "tests::beta::t06"}},
        {"and a filter", "alpha", {"t01"}, {"tests::alpha::t01"}},
        {"and any of two filters", "beta", {"alpha::t01", "beta::t02"}, {"tests::beta::t02"}},
        {"a filter outside it selects nothing", "gamma", {"alpha"}, {}},
        {"whole names under --exact", "tests::beta::t03", {"--exact"}, {"tests::beta::t03"}},
        {"a part is no whole name under --exact", "beta", {"--exact"}, {}},
        {"skip filters still apply", "gamma::t0", {"--skip", "t01"}, {"tests::gamma::t02"}},
        {"empty, it matches every name", "", {"gamma::t0"},
         {"tests::gamma::t01", "tests::gamma::t02"}},
    };
    for (const BridgeCase& c : cases) {
        SCOPED_TRACE(c.reason);
        const Env env = {{"TESTBRIDGE_TEST_ONLY", c.bridge}};
        std::vector<std::string> list_args = {"--list"};
        list_args.insert(list_args.end(), c.args.begin(), c.args.end());
        const ChildResult listing = run_program(sharded_fixture(), list_args, env);
        EXPECT_EQ(listing.exit_status, 0) << listing.err;
        EXPECT_EQ(listed_names(listing.out), c.expected);

        std::vector<std::string> run_args = {"--test-threads", "1"};
        run_args.insert(run_args.end(), c.args.begin(), c.args.end());
        const ChildResult run = run_program(sharded_fixture(), run_args, env);
        EXPECT_EQ(reported_names(run.out), c.expected) << run.out;
    }
}

// Shards split what the filter leaves: positions count in the filtered selection.
TEST(BridgeFilter, ShardsSplitTheFilteredSelection) {
    const std::vector<std::vector<std::string>> expected = {
        {"tests::alpha::t01", "tests::alpha::t03", "tests::alpha::t05"},
        {"tests::alpha::t02", "tests::alpha::t04", "tests::alpha::t06"},
    };
    for (std::size_t index = 0; index < 2; ++index) {
        const ChildResult shard = run_program(
            sharded_fixture(), {"--test-threads", "1"},
            {{"TESTBRIDGE_TEST_ONLY", "alpha"}, {"TEST_TOTAL_SHARDS", "2"},
             {"TEST_SHARD_INDEX", std::to_string(index)}});
        EXPECT_EQ(shard.exit_status, 0) << shard.err;
        EXPECT_EQ(reported_names(shard.out), expected[index]) << shard.out;
    }
}

}  // namespace
}  // namespace tarn::testing
