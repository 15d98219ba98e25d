// The least a one-test run can cost when its test runs in a child process: what the peer
// benchmark's static floor does (a fresh thread for the test, its result to the main thread,
// three writes), with the test moved into a forked child that sends its result to the parent
// over a pipe. No options, capture, reports or crash handling: tools/bench times it beside
// tarn's one-test case, as the bound that supervision itself sets.
//
//     g++ -O2 -std=c++20 -pthread -static-libstdc++ -static-libgcc supervised_floor.cpp
#include <unistd.h>

#include <string>
#include <thread>

namespace {

bool trivial_test() {
    volatile unsigned value = 1;
    return value != 0u;
}

void write_text(const std::string& text) { (void)!::write(STDOUT_FILENO, text.data(), text.size()); }

}  // namespace

int main() {
    int results[2];
    if (::pipe(results) != 0) return 2;
    write_text("\nrunning 1 test\n");
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        ::close(results[0]);
        bool passed = false;
        std::string captured;
        std::thread test([&] {
            captured.reserve(16);
            passed = trivial_test();
        });
        test.join();
        const char outcome = passed ? 1 : 0;
        (void)!::write(results[1], &outcome, 1);
        ::_exit(0);
    }
    ::close(results[1]);
    char outcome = 0;
    if (::read(results[0], &outcome, 1) != 1) return 2;
    write_text("test t00001 ... ");
    write_text(outcome != 0 ? "ok" : "FAILED");
    write_text("\n");
    write_text(outcome != 0 ? "\ntest result: ok. 1 passed; 0 failed\n"
                            : "\ntest result: FAILED. 0 passed; 1 failed\n");
    return outcome != 0 ? 0 : 101;
}
