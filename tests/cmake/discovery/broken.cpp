// A test executable whose listing cannot be used: it prints a listing cut short in the middle of
// a line, it never ends, or it fails the way a runner refuses a bad setting.
#include <chrono>
#include <cstdio>
#include <thread>

int main() {
#if defined(BROKEN_hanging)
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
#elif defined(BROKEN_malformed)
    std::fputs("{ \"type\": \"suite\", \"event\": \"discovery\" }\n{ \"type\": \"test\", \"ev\n",
               stdout);
    return 0;
#else
    std::fputs("error: the table cannot be listed\n", stderr);
    return 101;
#endif
}
