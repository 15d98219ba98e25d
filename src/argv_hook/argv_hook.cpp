// Hands the process's arguments to runner_main_static before main runs, so that a test
// executable's main needs no argc and argv: glibc passes them to the functions of .init_array.
// Linked only when a program keeps the hook (TARN_ARGV_HOOK); the runner then reads
// /proc/self/cmdline instead.
#include "run/run.hpp"

namespace {

void remember(int argc, char** argv, char**) { tarn::remember_arguments(argc, argv); }

}  // namespace

// Named and external so that the link can ask for it (--undefined=tarn_argv_hook): nothing
// refers to it, and an archive member nobody asks for is left out.
extern "C" {
[[gnu::used, gnu::section(".init_array")]] void (*tarn_argv_hook)(int, char**, char**) = &remember;
}
