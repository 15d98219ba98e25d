// Job control of a supervised run, end to end: test processes lead process groups of their own,
// so a stop of the runner (Ctrl-Z sends SIGTSTP to the terminal's foreground group, which is the
// runner's) must reach them through the runner, and the time stopped must count against no
// test's time limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/processes.hpp"

namespace tarn::testing {
namespace {

// The process's state once it is `wanted`, or the last one seen after a few seconds.
char wait_for_state(pid_t pid, char wanted) {
    char state = process_state(pid);
    for (int i = 0; i < 500 && state != wanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = process_state(pid);
    }
    return state;
}

TEST(JobControl, AStoppedRunnerStopsItsTestProcessAndTheStopCountsAgainstNoLimit) {
    TempDir dir;
    const std::string pid_file = dir.file("pid");
    ChildSpec child;
    child.program = fixture_executable("job_control");
    child.env = {{"TARN_TEST_TIMEOUT", "2"}, {"JOB_CONTROL_PID_FILE", pid_file}};
    child.own_process_group = true;
    bool stopped = false;
    char runner_state = 0;
    char test_state = 0;
    child.on_output = [&](pid_t runner, const std::string&, const std::string& err) {
        if (stopped || err.find("working\n") == std::string::npos) return;
        stopped = true;
        const pid_t test_process = std::stoi(read_file(pid_file));
        ASSERT_EQ(::kill(runner, SIGTSTP), 0);
        runner_state = wait_for_state(runner, 'T');
        test_state = wait_for_state(test_process, 'T');
        // Stopped for longer than the limit, while the test has most of its work still to do.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_EQ(::kill(runner, SIGCONT), 0);
    };
    const ChildResult r = run_child(child);
    EXPECT_TRUE(stopped) << r.err;
    EXPECT_EQ(runner_state, 'T');
    EXPECT_EQ(test_state, 'T') << "the test process ran on while its runner was stopped";
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("test tests::works_a_second ... ok\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("exceeded the time limit"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarn::testing
