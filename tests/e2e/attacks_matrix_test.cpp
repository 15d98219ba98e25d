// The tricks fixture as an adversary would run it: every format, at 1, 4 and 16 threads,
// supervised and in the runner's own process, and interrupted by SIGINT or SIGTERM at seeded
// random moments. Every run must end with status 101 (a test fails in each), report each finished
// test exactly once with the outcome of its first run, leave every document valid, and leave no
// process behind; a run that does not end within a minute is killed and fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/junit_check.hpp"
#include "support/processes.hpp"

namespace tarn::testing {
namespace {

// Each test of the fixture and its outcome; `fatal` ones run only supervised.
struct Trick {
    std::string name;
    bool passes;
    bool fatal;
};

const std::vector<Trick> tricks = {
    {"kind::passes", true, false},
    {"kind::passes_slowly", true, false},
    {"kind::fails", false, false},
    {"kind::blocks_every_signal", true, false},
    {"kind::ignores_sigterm_and_sigint", true, false},
    {"kind::ignores_sigchld_then_forks", true, false},
    {"kind::vfork_exec", true, false},
    {"kind::floods_stderr", true, false},
    {"kind::jumps_out_of_a_handler", true, false},
    {"fatal::raises_sigstop", true, true},
    {"fatal::forks_a_lingering_helper", true, true},
    {"fatal::segv", false, true},
    {"fatal::aborts", false, true},
    {"fatal::exits_0", false, true},
    {"fatal::underscore_exits_3", false, true},
    {"fatal::kills_the_main_thread", false, true},
    {"fatal::closes_the_channel", false, true},
    {"fatal::writes_garbage_on_every_descriptor", false, true},
    {"fatal::closes_stdout_and_stderr", true, true},
};

std::string write_temp(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Reads a JSON stream strictly, or a JUnit document, and prints one "ok NAME" or "failed NAME"
// line per finished test; fails on anything malformed.
constexpr const char* outcome_reader = R"(
import json, sys, xml.etree.ElementTree as tree
kind, path = sys.argv[1], sys.argv[2]
data = open(path, "rb").read().decode("utf-8")
if kind == "json":
    assert data.endswith("\n"), "the stream ends inside a line"
    def refuse(value): raise ValueError("not JSON: " + value)
    for line in data[:-1].split("\n"):
        event = json.loads(line, parse_constant=refuse)
        if event["type"] == "test" and event["event"] in ("ok", "failed"):
            print(event["event"], event["name"])
else:
    for case in tree.fromstring(data).iter("testcase"):
        failed = case.find("failure") is not None
        print("failed" if failed else "ok", case.get("classname") + "::" + case.get("name"))
)";

// Each reported test's outcomes ("ok" or "failed"), in the order reported.
using Outcomes = std::map<std::string, std::vector<std::string>>;

Outcomes outcomes_of(const std::string& format, const std::string& out) {
    Outcomes outcomes;
    if (format == "terse") return outcomes;  // its lines name only the failures
    if (format == "pretty") {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            for (const auto& [suffix, outcome] :
                 {std::pair{std::string(" ... ok"), "ok"}, std::pair{std::string(" ... FAILED"), "failed"}}) {
                if (line.rfind("test ", 0) == 0 && line.size() > suffix.size() &&
                    line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    outcomes[line.substr(5, line.size() - 5 - suffix.size())].push_back(outcome);
                }
            }
        }
        return outcomes;
    }
    TempDir dir;
    const std::string path = write_temp(dir, "report", out);
    if (format == "junit") (void)expect_valid_junit_file(path);
    const ChildResult read = run_program("/usr/bin/python3", {"-c", outcome_reader, format, path});
    EXPECT_EQ(read.exit_status, 0) << "not a valid " << format << " document:\n" << read.err << out;
    std::istringstream lines(read.out);
    for (std::string outcome, name; lines >> outcome >> name;) outcomes[name].push_back(outcome);
    return outcomes;
}

struct MatrixRun {
    std::string format;
    std::string threads;
    bool in_process;
    int signal = 0;     // sent after `delay_ms`, when set
    int delay_ms = 0;
};

std::string describe(const MatrixRun& run) {
    std::string text = run.format + " at " + run.threads + (run.in_process ? " in process" : " supervised");
    if (run.signal != 0) {
        text += ", signal " + std::to_string(run.signal) + " after " + std::to_string(run.delay_ms) + " ms";
    }
    return text;
}

void check_run(const MatrixRun& run) {
    SCOPED_TRACE(describe(run));
    TempDir dir;
    ChildSpec child;
    child.program = "/usr/bin/timeout";
    child.args = {"-s", "KILL", "60", fixture_executable("tricks"), "-Z", "unstable-options", "--format",
                  run.format, "--test-threads", run.threads};
    if (run.in_process) {
        child.args.insert(child.args.end(), {"--force-run-in-process", "kind::"});
    } else {
        child.args.insert(child.args.end(), {"kind::", "fatal::"});
    }
    child.env = {{"TARN_UNSTABLE_FEATURES", "1"}, {"TRICKS_PIDS", dir.file("pids")}};
    // The moment counts from the run's first output, once it has begun (a signal during the
    // program's start-up ends it as it would end any program); timeout passes it on.
    bool signalled = false;
    child.on_output = [&](pid_t timeout_process, const std::string& out, const std::string&) {
        if (run.signal == 0 || signalled || out.empty()) return;
        signalled = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(run.delay_ms));
        (void)::kill(timeout_process, run.signal);
    };
    const ChildResult r = run_child(child);
    EXPECT_EQ(r.exit_status, 101) << r.out.substr(0, 4000) << r.err.substr(0, 2000);
    const Outcomes outcomes = outcomes_of(run.format, r.out);
    for (const Trick& trick : tricks) {
        if (trick.fatal && run.in_process) continue;
        const auto reported = outcomes.find("tests::" + trick.name);
        if (run.signal == 0 || run.format == "terse") {
            // Terse lines name only the failures; its summary's counts are checked below.
            if (run.format == "terse") continue;
            ASSERT_NE(reported, outcomes.end()) << trick.name << " is not reported\n" << r.out.substr(0, 4000);
        }
        if (reported == outcomes.end()) continue;
        EXPECT_EQ(reported->second, std::vector<std::string>{trick.passes ? "ok" : "failed"})
            << trick.name << "\n" << r.out.substr(0, 4000);
    }
    for (const auto& [name, seen] : outcomes) {
        EXPECT_EQ(seen.size(), 1u) << name << " is reported more than once";
    }
    if (run.signal == 0 && (run.format == "pretty" || run.format == "terse")) {
        std::size_t passing = 0;
        std::size_t failing = 0;
        for (const Trick& trick : tricks) {
            if (trick.fatal && run.in_process) continue;
            ++(trick.passes ? passing : failing);
        }
        EXPECT_NE(r.out.find("test result: FAILED. " + std::to_string(passing) + " passed; " +
                             std::to_string(failing) + " failed;"),
                  std::string::npos)
            << r.out.substr(0, 4000);
    }
    expect_all_gone(dir.file("pids"));
}

TEST(AttackMatrix, EveryFormatAtEveryThreadCountSupervisedAndInProcess) {
    const AdoptOrphans adopt;
    for (const bool in_process : {false, true}) {
        for (const std::string format : {"pretty", "terse", "json", "junit"}) {
            for (const std::string threads : {"1", "4", "16"}) check_run({format, threads, in_process});
        }
    }
}

// A test's grandchild that moved to a session of its own, out of reach of a process-group kill,
// ends with the test process all the same.
TEST(AttackMatrix, AGrandchildInASessionOfItsOwnEndsWithTheTestProcess) {
    const AdoptOrphans adopt;
    for (const std::string threads : {"1", "4"}) {
        SCOPED_TRACE("--test-threads " + threads);
        TempDir dir;
        const ChildResult r = run_program(
            "/usr/bin/timeout", {"-s", "KILL", "60", fixture_executable("tricks"), "--test-threads", threads,
                                 "escape::", "kind::passes"},
            {{"TRICKS_PIDS", dir.file("pids")}});
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("test result: ok. 3 passed;"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(dir.file("pids")).empty(), false);
        expect_all_gone(dir.file("pids"));
    }
}

// A test process that ends without ending what its tests left (a crash, _exit, a kill from
// outside) hands a grandchild in a session of its own to the runner, which ends it.
TEST(AttackMatrix, AGrandchildInASessionOfItsOwnEndsWithATestProcessThatDies) {
    const AdoptOrphans adopt;
    for (const std::string test : {"orphaning::crashes_after_leaving_its_session",
                                   "orphaning::underscore_exits_after_leaving_its_session",
                                   "orphaning::is_killed_after_leaving_its_session"}) {
        for (const std::string threads : {"1", "4"}) {
            SCOPED_TRACE(test + " --test-threads " + threads);
            TempDir dir;
            const ChildResult r = run_program(
                "/usr/bin/timeout",
                {"-s", "KILL", "60", fixture_executable("tricks"), "--test-threads", threads, test,
                 "kind::passes"},
                {{"TRICKS_PIDS", dir.file("pids")}});
            EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
            EXPECT_NE(r.out.find("test result: FAILED. 2 passed; 1 failed;"), std::string::npos)
                << r.out;
            EXPECT_EQ(read_file(dir.file("pids")).empty(), false);
            expect_all_gone(dir.file("pids"));
        }
    }
}

TEST(AttackMatrix, InterruptsAtSeededMoments) {
    const AdoptOrphans adopt;
    std::mt19937 random(17);
    const std::vector<std::string> formats = {"pretty", "terse", "json", "junit"};
    const std::vector<std::string> thread_counts = {"1", "4", "16"};
    for (int run = 0; run < 8; ++run) {
        MatrixRun matrix_run{formats[random() % formats.size()], thread_counts[random() % thread_counts.size()],
                             random() % 2 == 0, random() % 2 == 0 ? SIGINT : SIGTERM,
                             20 + static_cast<int>(random() % 500)};
        check_run(matrix_run);
    }
}

}  // namespace
}  // namespace tarn::testing
