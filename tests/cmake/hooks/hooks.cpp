// What each link-time hook gives a test executable, one test per hook.
#include <tarn/test.hpp>

#include <unistd.h>

#include <stdexcept>
#include <thread>

// The runner's own headers stay off a consumer's include path: include/ alone is exported.
#if __has_include("core/io.hpp") || __has_include("text/text.hpp")
#error "tarn's src/ is on a consumer's include path"
#endif

// Exported with -rdynamic, so that a trace can name it without debug information.
[[gnu::noinline]] void throw_from_a_helper() { throw std::runtime_error("thrown in a helper"); }

// Outside any namespace: its JUnit class is the program's name.
TARN_TEST(throws_in_a_helper) { throw_from_a_helper(); }

namespace tests {

TARN_TEST(prints_from_a_thread) {
    std::thread([] { tarn::println("printed by a thread the test started"); }).join();
    TARN_FAIL("the output is shown for a failed test");
}

// Ends its process through no exit hook, with the status of a passing run.
TARN_TEST(ends_through_underscore_exit) { ::_exit(0); }

}  // namespace tests
