// The runner's _exit and _Exit, which stand in front of the C library's. A test that ends its
// process through them runs no exit hook, so a test run in the runner's own process (a lone
// test, as CTest runs each discovered test) would end the run with the test's status and no
// report. Through these, such an end is reported as a supervised run reports it. Linked only
// when a program keeps the hook (TARN_EXIT_HOOK); without it, a lone test runs supervised.
//
// Calls from inside the C library (exit's own end among them) do not come here: they use its
// internal names, and exit's hooks already see those ends.
#include <stdlib.h>
#include <unistd.h>

#include "run/alone.hpp"

// Under a sanitizer the runtime's own _exit stays in front (it checks for leaks there), and a
// lone test runs supervised anyway.
#if !defined(TARN_SANITIZED_RUNTIME)
extern "C" {

[[noreturn]] void _exit(int status) { tarn::alone::end_process_at_once(status); }

[[noreturn]] void _Exit(int status) noexcept { tarn::alone::end_process_at_once(status); }
}
#endif

// Asked for by name at the link (see src/CMakeLists.txt), which takes this file from its
// archive; the runner looks for it to know that these ends are seen.
extern "C" [[gnu::used]] const char tarn_exit_hook = 1;
