// The least a one-test run can cost when its test runs in a child process: what the peer
// benchmark's static floor does (a fresh thread for the test, its result to the main thread,
// three writes), with the test moved into a forked child that sends its result to the parent
// over a pipe, and the child waited for before the parent ends, as a runner must (a process
// left behind would outlive the run in its group and its cgroup). No options, capture, reports
// or crash handling: tools/bench times it beside tarn's one-test case, as the bound that
// supervision itself sets. With the argument `in-process` the test runs in the process itself,
// so that the two runs differ by the fork, the pipe and the wait alone.
//
//     g++ -O2 -std=c++20 -pthread -static-libstdc++ -static-libgcc supervised_floor.cpp
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>

namespace {

bool trivial_test() {
    volatile unsigned value = 1;
    return value != 0u;
}

// The test on a fresh thread, as the floor runs every test.
bool run_test() {
    bool passed = false;
    std::string captured;
    std::thread test([&] {
        captured.reserve(16);
        passed = trivial_test();
    });
    test.join();
    return passed;
}

// The child's verdict: 1 passed, 0 failed, 2 when the child sent none.
int run_in_child() {
    int results[2];
    if (::pipe(results) != 0) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        ::close(results[0]);
        const char outcome = run_test() ? 1 : 0;
        (void)!::write(results[1], &outcome, 1);
        ::_exit(0);
    }
    ::close(results[1]);
    char outcome = 2;
    if (::read(results[0], &outcome, 1) != 1) outcome = 2;
    ::close(results[0]);
    int status = 0;
    (void)::waitpid(child, &status, 0);
    return outcome;
}

void write_text(const std::string& text) { (void)!::write(STDOUT_FILENO, text.data(), text.size()); }

}  // namespace

int main(int argc, char** argv) {
    const bool in_process = argc > 1 && std::string_view(argv[1]) == "in-process";
    write_text("\nrunning 1 test\n");
    const int outcome = in_process ? (run_test() ? 1 : 0) : run_in_child();
    if (outcome == 2) return 2;
    write_text("test t00001 ... ");
    write_text(outcome != 0 ? "ok" : "FAILED");
    write_text("\n");
    write_text(outcome != 0 ? "\ntest result: ok. 1 passed; 0 failed\n"
                            : "\ntest result: FAILED. 0 passed; 1 failed\n");
    return outcome != 0 ? 0 : 101;
}
