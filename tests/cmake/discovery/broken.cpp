// A test executable whose listing cannot be used: either it prints a listing cut short in the
// middle of a line, or it fails the way a runner refuses a bad setting.
#include <cstdio>

int main() {
#if defined(BROKEN_malformed)
    std::fputs("{ \"type\": \"suite\", \"event\": \"discovery\" }\n{ \"type\": \"test\", \"ev\n",
               stdout);
    return 0;
#else
    std::fputs("error: the table cannot be listed\n", stderr);
    return 101;
#endif
}
