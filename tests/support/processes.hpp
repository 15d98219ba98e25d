// The processes a run starts, as end-to-end tests see them: their state, whether they are gone,
// and the orphans a run leaves, which this process can take in.
#pragma once

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace tarn::testing {

// The state letter of a process in /proc (R, S, T, Z, ...), or 0 when it is not there.
inline char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return 0;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// Whether a process is gone: no longer there, or a zombie that nobody has collected yet.
inline bool gone(pid_t pid) {
    const char state = process_state(pid);
    return state == 0 || state == 'Z';
}

// Waits, a few seconds at most, for each process whose pid is a line of `pid_file` to go; one
// that outlives the wait fails the test and is killed.
inline void expect_all_gone(const std::string& pid_file) {
    std::ifstream pids(pid_file);
    for (pid_t pid = 0; pids >> pid;) {
        for (int i = 0; i < 500 && !gone(pid); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone(pid)) << "process " << pid << " outlived the run";
        if (!gone(pid)) (void)::kill(pid, SIGKILL);
    }
}

// This process takes in a run's orphans while one lives, so that they can be seen and collected
// here.
class AdoptOrphans {
public:
    AdoptOrphans() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptOrphans() {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    AdoptOrphans(const AdoptOrphans&) = delete;
    AdoptOrphans& operator=(const AdoptOrphans&) = delete;
};

}  // namespace tarn::testing
