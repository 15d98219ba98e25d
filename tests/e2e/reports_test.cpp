// The JSON event stream and the JUnit document as a user of the executable gets them: byte for
// byte against approved files, and read back by independent parsers (Python's strict JSON
// reader and jq; xmllint, the JUnit schema and junitparser), so that every line and document
// is what the tools downstream accept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/approved.hpp"
#include "support/child_process.hpp"
#include "support/junit_check.hpp"
#include "support/scenario_name.hpp"

namespace tarn::testing {
namespace {

// ---- tools ------------------------------------------------------------------------------

// The first executable file called `name` in PATH, or none.
std::optional<std::string> find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The system interpreter first: junitparser comes as a distribution package for it.
std::optional<std::string> find_python() {
    if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return find_in_path("python3");
}

ChildResult run_tool(const std::string& program, std::vector<std::string> args) {
    ChildSpec child;
    child.program = program;
    child.args = std::move(args);
    return run_child(child);
}

std::string write_temp(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    file.close();
    EXPECT_TRUE(file.good()) << "cannot write " << path;
    return path;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Reads every line strictly: the bytes must be UTF-8, each line one JSON object, no NaN or
// Infinity, no raw control characters inside strings. Prints the number of lines.
constexpr const char* strict_json_reader = R"(
import json, sys
def reject(name):
    raise ValueError('not JSON: ' + name)
text = open(sys.argv[1], 'rb').read().decode('utf-8')
assert text == '' or text.endswith('\n'), 'output does not end with a line feed'
lines = text.split('\n')[:-1]
for number, line in enumerate(lines, 1):
    value = json.loads(line, parse_constant=reject)
    assert isinstance(value, dict), 'line %d is not an object' % number
print(len(lines))
)";

// Reads the document as a JUnit consumer does and prints "{test cases} {failures}".
constexpr const char* junit_reader = R"(
import sys
from junitparser import JUnitXml, Failure
xml = JUnitXml.fromfile(sys.argv[1])
cases = failures = 0
for suite in xml:
    for case in suite:
        cases += 1
        failures += sum(1 for result in case.result if isinstance(result, Failure))
print(cases, failures)
)";

void expect_valid_json_lines(const std::string& out) {
    const std::size_t lines = count_of(out, "\n");
    TempDir dir;
    const std::string path = write_temp(dir, "events.json", out);

    const auto python = find_python();
    if (python) {
        const ChildResult read = run_tool(*python, {"-c", strict_json_reader, path});
        EXPECT_EQ(read.exit_status, 0) << "python rejects the stream:\n" << read.err;
        EXPECT_EQ(read.out, std::to_string(lines) + "\n");
    } else {
        ADD_FAILURE() << "python3 is needed to read the JSON stream back";
    }

    const auto jq = find_in_path("jq");
    if (jq) {
        const ChildResult read = run_tool(*jq, {"-c", ".", path});
        EXPECT_EQ(read.exit_status, 0) << "jq rejects the stream:\n" << read.err;
        EXPECT_EQ(count_of(read.out, "\n"), lines) << "jq sees another number of values";
    } else {
        ADD_FAILURE() << "jq is needed to read the JSON stream back (Debian package jq)";
    }
}

// `out` is on one line, well-formed, and junitparser finds its test cases and failures;
// `path` holds the same bytes. Answers whether the schema step ran.
bool expect_readable_junit(const std::string& out, const std::string& path) {
    EXPECT_FALSE(out.empty());
    if (out.empty()) return false;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "the only line feed ends the document";
    const bool schema_checked = expect_valid_junit_file(path);

    const auto python = find_python();
    if (!python) {
        ADD_FAILURE() << "python3 with junitparser is needed (Debian package python3-junitparser)";
        return schema_checked;
    }
    const ChildResult read = run_tool(*python, {"-c", junit_reader, path});
    EXPECT_EQ(read.exit_status, 0) << "junitparser cannot read the document:\n" << read.err;
    if (read.exit_status != 0) return schema_checked;
    EXPECT_EQ(read.out, std::to_string(count_of(out, "<testcase ")) + " " +
                            std::to_string(count_of(out, "<failure ")) + "\n");
    return schema_checked;
}

// ---- scenarios --------------------------------------------------------------------------

// "\"median\": 1234, \"deviation\": 56" -> "\"median\": <ns>, \"deviation\": <ns>"
std::string mask_bench_figures(std::string text) {
    static const std::regex pattern("\"median\": [0-9]+, \"deviation\": [0-9]+");
    return std::regex_replace(text, pattern, "\"median\": <ns>, \"deviation\": <ns>");
}

struct Scenario {
    const char* name;     // approved files reports_{name}_json.out and reports_{name}_junit.out
    const char* fixture;  // nullptr: the real executable
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    int exit_status;
    bool times_vary;  // measured times are masked (time options or a measured benchmark)
};

void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

// Runs, reported in both formats. Several tests run one at a time, so that results arrive in
// a fixed order.
const std::vector<Scenario> run_scenarios = {
    {"default", nullptr, {}, {}, 0, false},
    {"no_match", nullptr, {"no_such_test"}, {}, 0, false},
    {"bench", nullptr, {"--bench"}, {}, 0, false},
    {"bench_measured", "reports_bench", {"--bench", "--test-threads", "1"}, {}, 0, true},
    {"report_time", nullptr, {"--report-time"}, {}, 0, true},
    {"shuffled", "reports_mixed", {"--shuffle-seed", "12345", "--test-threads", "1"}, {}, 101,
     false},
    {"mixed", "reports_mixed", {"--test-threads", "1"}, {}, 101, false},
    {"mixed_show_output", "reports_mixed", {"--test-threads", "1", "--show-output"}, {}, 101,
     false},
    {"mixed_report_time", "reports_mixed", {"--test-threads", "1", "--report-time"}, {}, 101,
     true},
    {"time_failed", "reports_mixed", {"--ensure-time", "--exact", "tests::sleeps"},
     {{"TARN_TEST_TIME_UNIT", "1,2"}}, 101, true},
    {"hostile", "reports_bytes", {"--test-threads", "1"}, {}, 101, false},
    {"hostile_show_output", "reports_bytes", {"--test-threads", "1", "--show-output"}, {}, 101,
     false},
};

// Listings: JSON only, since a JUnit listing is the pretty listing.
const std::vector<Scenario> listing_scenarios = {
    {"listing", nullptr, {"--list"}, {}, 0, false},
    {"listing_mixed", "reports_mixed", {"--list"}, {}, 0, false},
};

std::string scenario_name(const ::testing::TestParamInfo<Scenario>& info) {
    return camel_case(info.param.name);
}

ChildResult run_scenario(const Scenario& scenario, const std::string& format) {
    ChildSpec child;
    child.program = scenario.fixture ? fixture_executable(scenario.fixture) : models_executable();
    child.args = {"-Z", "unstable-options", "--format", format};
    child.args.insert(child.args.end(), scenario.args.begin(), scenario.args.end());
    child.env = scenario.env;
    child.env["TARN_UNSTABLE_FEATURES"] = "1";
    return run_child(child);
}

class JsonReport : public ::testing::TestWithParam<Scenario> {};
class JunitReport : public ::testing::TestWithParam<Scenario> {};

TEST_P(JsonReport, MatchesApprovedAndParses) {
    const Scenario& scenario = GetParam();
    const ChildResult result = run_scenario(scenario, "json");
    EXPECT_EQ(result.exit_status, scenario.exit_status) << result.err;
    EXPECT_EQ(result.err, "");
    expect_approved(std::string("reports_") + scenario.name + "_json.out",
                    mask_bench_figures(mask_json_times(mask_thread_ids(result.out))));
    expect_valid_json_lines(result.out);
}

TEST_P(JunitReport, MatchesApprovedAndValidates) {
    const Scenario& scenario = GetParam();
    const ChildResult result = run_scenario(scenario, "junit");
    EXPECT_EQ(result.exit_status, scenario.exit_status) << result.err;
    EXPECT_EQ(result.err, "");
    std::string shown = mask_thread_ids(result.out);
    if (scenario.times_vary) shown = mask_junit_times(shown);
    expect_approved(std::string("reports_") + scenario.name + "_junit.out", shown);

    TempDir dir;
    const std::string path = write_temp(dir, "report.xml", result.out);
    (void)expect_readable_junit(result.out, path);
}

INSTANTIATE_TEST_SUITE_P(Runs, JsonReport, ::testing::ValuesIn(run_scenarios), scenario_name);
INSTANTIATE_TEST_SUITE_P(Listings, JsonReport, ::testing::ValuesIn(listing_scenarios),
                         scenario_name);
INSTANTIATE_TEST_SUITE_P(Runs, JunitReport, ::testing::ValuesIn(run_scenarios), scenario_name);

// ---- output of concurrent tests ---------------------------------------------------------

// Eight tests at once, each with two threads of its own printing a token: every token must
// show up exactly once in the whole report, inside its own test's output.
class ConcurrentOutput : public ::testing::Test {
protected:
    static ChildResult run(const std::string& format) {
        ChildSpec child;
        child.program = fixture_executable("reports_threads");
        child.args = {"-Z", "unstable-options", "--format", format, "--test-threads", "8",
                     "--show-output"};
        child.env["TARN_UNSTABLE_FEATURES"] = "1";
        return run_child(child);
    }

    // `outputs` maps each test name to the output the report shows for it.
    static void expect_tokens_in_place(const std::string& whole,
                                       const std::map<std::string, std::string>& outputs) {
        ASSERT_EQ(outputs.size(), 8u) << whole;
        EXPECT_EQ(count_of(whole, "token-"), 16u) << whole;
        for (int test = 0; test < 8; ++test) {
            const std::string name = "worker_" + std::to_string(test);
            const auto found = outputs.find(name);
            ASSERT_NE(found, outputs.end()) << name << " has no output in\n" << whole;
            const std::string& output = found->second;
            EXPECT_EQ(count_of(output, "token-"), 2u) << name << ": " << output;
            for (int thread = 0; thread < 2; ++thread) {
                const std::string token =
                    "token-" + std::to_string(test) + "-" + std::to_string(thread);
                EXPECT_EQ(count_of(output, token), 1u) << name << " lacks " << token;
                EXPECT_EQ(count_of(whole, token), 1u) << token;
            }
        }
    }
};

TEST_F(ConcurrentOutput, JsonStdoutMembers) {
    const ChildResult result = run("json");
    ASSERT_EQ(result.exit_status, 0) << result.err;
    static const std::regex line(
        R"re(\{ "type": "test", "name": "tests::(worker_[0-7])", "event": "ok", )re"
        R"re("stdout": "((?:[^"\\]|\\.)*)" \})re");
    std::map<std::string, std::string> outputs;
    std::istringstream lines(result.out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line)) outputs[match[1]] += match[2];
    }
    expect_tokens_in_place(result.out, outputs);
    expect_valid_json_lines(result.out);
}

TEST_F(ConcurrentOutput, JunitSystemOutElements) {
    const ChildResult result = run("junit");
    ASSERT_EQ(result.exit_status, 0) << result.err;
    static const std::regex element(
        R"re(<testcase classname="tests" name="(worker_[0-7])" time="0"><system-out>(.*?))re"
        R"re(</system-out></testcase>)re");
    std::map<std::string, std::string> outputs;
    for (std::sregex_iterator it(result.out.begin(), result.out.end(), element), end; it != end;
         ++it) {
        outputs[(*it)[1]] += (*it)[2];
    }
    expect_tokens_in_place(result.out, outputs);
    TempDir dir;
    const std::string path = write_temp(dir, "report.xml", result.out);
    expect_readable_junit(result.out, path);
}

}  // namespace
}  // namespace tarn::testing
