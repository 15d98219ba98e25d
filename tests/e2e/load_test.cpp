// Load: thousands of tests at once, each printing from its own thread and from threads it
// starts, in every format, with and without the output of passing tests, in a test process and
// in the runner's own process. Every marker must be
// reported exactly once, under its own test, and the counts must add up; under fail-fast the
// abandoned tests leave nothing behind. And 200 slow tests under the parallel schedule are
// each warned about exactly once. And tests that finishing tests started are announced in
// order, each right after the result of the test whose place it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/approved.hpp"
#include "support/child_process.hpp"
#include "support/scenario_name.hpp"

namespace tarn::testing {
namespace {

// Sanitizer builds run the same checks over fewer tests: their threads cost many times more.
#ifdef TARN_SANITIZED_BUILD
constexpr unsigned test_count = 1000;
#else
constexpr unsigned test_count = 10000;
#endif

// What the load fixture does with test N.
bool is_ignored(unsigned n) { return n % 89 == 1; }
bool fails(unsigned n) { return !is_ignored(n) && n % 97 == 0; }

std::string test_name(unsigned n) {
    std::string digits = std::to_string(n);
    return "tests::load_" + std::string(5 - digits.size(), '0') + digits;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Test name -> the text that the report shows under that test.
using Sections = std::map<std::string, std::string>;

// "---- NAME stdout ----" opens a section; the next header or list line closes it.
Sections console_sections(const std::string& out) {
    Sections sections;
    std::istringstream lines(out);
    std::string* open = nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("---- ") && line.ends_with(" stdout ----")) {
            open = &sections[line.substr(5, line.size() - 5 - 12)];
        } else if (line == "successes:" || line == "failures:" || line.starts_with("test result:")) {
            open = nullptr;
        } else if (open != nullptr) {
            *open += line + "\n";
        }
    }
    return sections;
}

// Every event line belongs to the test it names.
Sections json_sections(const std::string& out) {
    Sections sections;
    std::istringstream lines(out);
    const std::string key = "\"name\": \"";
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(key);
        if (at == std::string::npos) continue;
        const std::size_t start = at + key.size();
        sections[line.substr(start, line.find('"', start) - start)] += line + "\n";
    }
    return sections;
}

// A test case element runs to the next one, or to the end of the suite.
Sections junit_sections(const std::string& out) {
    Sections sections;
    const std::string open = "<testcase classname=\"tests\" name=\"";
    for (std::size_t at = out.find(open); at != std::string::npos;) {
        const std::size_t start = at + open.size();
        const std::string name = "tests::" + out.substr(start, out.find('"', start) - start);
        const std::size_t next = out.find(open, start);
        const std::size_t end = next != std::string::npos ? next : out.find("</testsuite>", start);
        sections[name] += out.substr(at, end - at);
        at = next;
    }
    return sections;
}

struct LoadCase {
    const char* name;
    const char* format;
    bool show_output;
    Sections (*sections)(const std::string&);
    bool in_process = false;  // the tests run in the runner's own process, not a test process
};
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, EveryMarkerOnceUnderItsOwnTestAndTheCountsAddUp) {
    const LoadCase& c = GetParam();
    ChildSpec child;
    child.program = fixture_executable("load");
    child.args = {"-Z", "unstable-options", "--format", c.format, "--test-threads", "64"};
    if (c.show_output) child.args.push_back("--show-output");
    if (c.in_process) child.args.push_back("--force-run-in-process");
    child.env = {{"TARN_UNSTABLE_FEATURES", "1"}, {"TARN_FIXTURE_TESTS", std::to_string(test_count)}};
    const ChildResult result = run_child(child);
    ASSERT_EQ(result.exit_status, 101) << result.err;
    EXPECT_EQ(result.err, "");

    const Sections sections = c.sections(result.out);
    unsigned passed = 0, failed = 0, ignored = 0, shown = 0;
    for (unsigned n = 0; n < test_count; ++n) {
        is_ignored(n) ? ++ignored : fails(n) ? ++failed : ++passed;
        const bool expected_shown = fails(n) || (c.show_output && !is_ignored(n));
        if (!expected_shown) continue;
        ++shown;
        const auto section = sections.find(test_name(n));
        ASSERT_NE(section, sections.end()) << test_name(n) << " has no section";
        for (const char* thread : {"-test", "-thread", "-nested"}) {
            const std::string marker = "marker-" + std::to_string(n) + thread;
            EXPECT_EQ(count_of(section->second, marker), 1u)
                << marker << " in " << escaped(section->second);
        }
    }
    // Exactly the expected markers in the whole report: none lost, doubled or misfiled.
    EXPECT_EQ(count_of(result.out, "marker-"), 3 * shown);

    const std::string format = c.format;
    if (format == "json") {
        EXPECT_NE(result.out.find("{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": " +
                                  std::to_string(passed) + ", \"failed\": " +
                                  std::to_string(failed) + ", \"ignored\": " +
                                  std::to_string(ignored) + ", \"measured\": 0, "),
                  std::string::npos);
        EXPECT_EQ(count_of(result.out, "\"event\": \"started\", \"name\""), test_count);
        EXPECT_EQ(count_of(result.out, "{ \"type\": \"test\", \"name\""), test_count);
    } else if (format == "junit") {
        EXPECT_NE(result.out.find("errors=\"0\" failures=\"" + std::to_string(failed) +
                                  "\" tests=\"" + std::to_string(test_count) + "\" skipped=\"" +
                                  std::to_string(ignored) + "\""),
                  std::string::npos);
        EXPECT_EQ(count_of(result.out, "<testcase "), passed + failed);
    } else {
        EXPECT_NE(result.out.find("\ntest result: FAILED. " + std::to_string(passed) +
                                  " passed; " + std::to_string(failed) + " failed; " +
                                  std::to_string(ignored) + " ignored; 0 measured; 0 filtered out;"),
                  std::string::npos);
    }
    if (format == "pretty") {
        EXPECT_EQ(count_of(result.out, " ... ok\n"), passed);
        EXPECT_EQ(count_of(result.out, " ... FAILED\n"), failed);
        EXPECT_EQ(count_of(result.out, " ... ignored\n"), ignored);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ThousandsOfTests, LoadTest,
    ::testing::Values(LoadCase{"pretty", "pretty", false, console_sections},
                      LoadCase{"pretty_show_output", "pretty", true, console_sections},
                      LoadCase{"terse", "terse", false, console_sections},
                      LoadCase{"terse_show_output", "terse", true, console_sections},
                      LoadCase{"json", "json", false, json_sections},
                      LoadCase{"json_show_output", "json", true, json_sections},
                      LoadCase{"junit", "junit", false, junit_sections},
                      LoadCase{"junit_show_output", "junit", true, junit_sections},
                      LoadCase{"pretty_in_process", "pretty", false, console_sections, true},
                      LoadCase{"pretty_show_output_in_process", "pretty", true, console_sections, true},
                      LoadCase{"terse_in_process", "terse", false, console_sections, true},
                      LoadCase{"terse_show_output_in_process", "terse", true, console_sections, true},
                      LoadCase{"json_in_process", "json", false, json_sections, true},
                      LoadCase{"json_show_output_in_process", "json", true, json_sections, true},
                      LoadCase{"junit_in_process", "junit", false, junit_sections, true},
                      LoadCase{"junit_show_output_in_process", "junit", true, junit_sections, true}),
    [](const auto& info) { return camel_case(info.param.name); });

// Fail-fast stops the run at the first failure while up to 63 tests are still running and
// printing from their threads: those are abandoned, never reported, and nothing of theirs
// leaks into the report of the others.
TEST(FailFastLoad, AbandonedTestsLeaveNoTraceInTheReport) {
    ChildSpec child;
    child.program = fixture_executable("load");
    child.args = {"-Z", "unstable-options", "--fail-fast", "--show-output", "--test-threads", "64"};
    child.env = {{"TARN_UNSTABLE_FEATURES", "1"}, {"TARN_FIXTURE_TESTS", std::to_string(test_count)}};
    const ChildResult result = run_child(child);
    ASSERT_EQ(result.exit_status, 101) << result.err;
    EXPECT_EQ(result.err, "");

    const Sections sections = console_sections(result.out);
    unsigned passed = 0, failed = 0, ignored = 0;
    for (unsigned n = 0; n < test_count; ++n) {
        const std::string line = "test " + test_name(n) + " ... ";
        const std::size_t reports = count_of(result.out, line);
        ASSERT_LE(reports, 1u) << test_name(n) << " is reported twice";
        const bool shown = reports == 1 && !is_ignored(n);
        if (reports == 1) is_ignored(n) ? ++ignored : fails(n) ? ++failed : ++passed;
        for (const char* thread : {"-test", "-thread", "-nested"}) {
            const std::string marker = "marker-" + std::to_string(n) + thread;
            const auto section = sections.find(test_name(n));
            const std::size_t in_place =
                section == sections.end() ? 0 : count_of(section->second, marker);
            EXPECT_EQ(in_place, shown ? 1u : 0u) << marker;
            EXPECT_EQ(count_of(result.out, marker + "\n"), shown ? 1u : 0u) << marker;
        }
    }
    EXPECT_EQ(failed, 1u);
    EXPECT_NE(result.out.find("\ntest result: FAILED. " + std::to_string(passed) + " passed; 1 failed; " +
                              std::to_string(ignored) + " ignored; 0 measured; 0 filtered out;"),
              std::string::npos);
}

// A warning is due while its test still runs, so every test must outlast the start of all the
// others; under the thread sanitizer on a busy machine, starting 200 threads alone can take
// longer than the 400 ms a test lasts elsewhere.
TEST(SlowLoad, EveryLongTestIsWarnedOnceUnderTheParallelSchedule) {
#ifdef TARN_THREAD_SANITIZED_BUILD
    const char* test_ms = "3000";
#else
    const char* test_ms = "400";
#endif
    for (const char* threads : {"64", "200"}) {
        SCOPED_TRACE(std::string("--test-threads ") + threads);
        ChildSpec child;
        child.program = fixture_executable("slow_load");
        child.args = {"--test-threads", threads};
        child.env = {{"TARN_FIXTURE_TEST_MS", test_ms}};
        const ChildResult result = run_child(child);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(count_of(result.out, " has been running for over 60 seconds\n"), 200u);
        for (unsigned n = 0; n < 200; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "tests::slow_%03u", n);
            const std::string warning =
                std::string("test ") + name + " has been running for over 60 seconds\n";
            EXPECT_EQ(count_of(result.out, warning), 1u) << name;
            EXPECT_LT(result.out.find(warning), result.out.find(std::string("test ") + name +
                                                                " ... ok\n"));
        }
        EXPECT_NE(result.out.find("test result: ok. 200 passed; 0 failed; 0 ignored;"),
                  std::string::npos);
    }
}

// Each finishing test starts the next one in its place; the report must read as if the runner
// had started every test itself, whichever result reaches it first: tests announced in their
// order, each before its result, never more at once than the threads allowed. With the delay,
// every result that carries a start is held back, so the started test's own result arrives
// before it. Where `b_waits` starts depends on how quickly `a_first` ends; the rest runs in one
// place, one test after another, and `b_waits` ends last.
TEST(RelayedStarts, AnnouncedInOrderBeforeTheirResultsWithinTheThreadCount) {
    const std::vector<std::string> expected_json = {
        "started a_first", "ok a_first",      "started c_next",    "ok c_next",
        "started d_ignored", "ignored d_ignored", "started e_fails", "failed e_fails",
        "started f_last",  "ok f_last",       "ok b_waits"};
    const std::vector<std::string> expected_pretty = {
        "a_first ... ok",      "c_next ... ok",  "d_ignored ... ignored",
        "e_fails ... FAILED", "f_last ... ok", "b_waits ... ok"};
    const std::regex json_event(R"re(^\{ "type": "test", (?:"event": "(\w+)", "name": "tests::(\w+)"|"name": "tests::(\w+)", "event": "(\w+)"))re");
    const std::regex pretty_line(R"(^test tests::(\w+ \.\.\. \w+)$)");
    for (const bool in_process : {false, true}) {
        for (const char* delay : {"0", "100"}) {
            SCOPED_TRACE(std::string(in_process ? "in process" : "supervised") + ", delay " + delay);
            std::vector<std::string> common = {"-Z", "unstable-options", "--test-threads", "2"};
            if (in_process) common.push_back("--force-run-in-process");
            ChildSpec child;
            child.program = fixture_executable("relay");
            child.env = {{"TARN_UNSTABLE_FEATURES", "1"}, {"TARN_FIXTURE_HANDOVER_DELAY_MS", delay}};

            child.args = common;
            child.args.insert(child.args.end(), {"--format", "json"});
            const ChildResult json = run_child(child);
            EXPECT_EQ(json.exit_status, 101) << json.err;
            std::vector<std::string> events;
            std::size_t b_started = 0;
            int running = 0;
            int most_running = 0;
            std::istringstream json_lines(json.out);
            for (std::string line; std::getline(json_lines, line);) {
                std::smatch m;
                if (!std::regex_search(line, m, json_event)) continue;
                const std::string event = m[1].matched ? m[1].str() + " " + m[2].str()
                                                       : m[4].str() + " " + m[3].str();
                running += m[1].matched ? 1 : -1;
                most_running = std::max(most_running, running);
                if (event == "started b_waits") {
                    b_started = events.size();
                } else {
                    events.push_back(event);
                }
            }
            EXPECT_EQ(events, expected_json) << json.out;
            // After a_first's start, before c_next's: before or after a_first's result.
            EXPECT_TRUE(b_started == 1 || b_started == 2) << json.out;
            EXPECT_EQ(running, 0) << json.out;
            EXPECT_LE(most_running, 2) << json.out;

            child.args = common;
            const ChildResult pretty = run_child(child);
            EXPECT_EQ(pretty.exit_status, 101) << pretty.err;
            std::vector<std::string> lines;
            std::istringstream pretty_lines(pretty.out);
            for (std::string line; std::getline(pretty_lines, line);) {
                std::smatch m;
                if (std::regex_match(line, m, pretty_line)) lines.push_back(m[1].str());
            }
            EXPECT_EQ(lines, expected_pretty) << pretty.out;
        }
    }
}

}  // namespace
}  // namespace tarn::testing
