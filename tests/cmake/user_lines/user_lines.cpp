// A user's test file: the failures people write every day (intended), each where its report
// must point. The end-to-end tests find the lines by the "at:" marks at their ends.
#include <tarn/test.hpp>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {
volatile int calls = 0;  // keeps the calls below from becoming jumps that leave no frame
}

[[gnu::noinline]] void helper() { throw std::runtime_error("from helper"); }  // at:helper
[[gnu::noinline]] void third_call() { throw std::runtime_error("three calls deep"); }  // at:third
[[gnu::noinline]] void second_call() {
    third_call();  // at:second
    calls = calls + 1;
}
[[gnu::noinline]] void first_call() {
    second_call();  // at:first
    calls = calls + 1;
}

[[gnu::noinline]] void wait_here() {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // at:wait_here
}

struct AssertsOnExit {
    ~AssertsOnExit() { TARN_ASSERT_EQ(1 + 1, 3); }  // at:destructor
};

namespace tests {

TARN_TEST(throws_in_a_helper) { helper(); }  // at:throws_in_a_helper
TARN_TEST(throws_three_calls_deep) {  // at:throws_three_calls_deep
    first_call();  // at:deep_call
    calls = calls + 1;
}
TARN_TEST(segfault) { volatile int* p = nullptr; *p = 1; }  // at:segfault
TARN_TEST(eq_across_signedness) { TARN_ASSERT_EQ(-1, 4294967295u); }  // at:eq_across_signedness
TARN_TEST(ne_across_signedness) { TARN_ASSERT_NE(-1, 4294967295u); }
TARN_TEST(c_strings_equal) {
    const char buf[] = "abc";
    const char* p = buf;
    TARN_ASSERT_EQ(p, "abc");
}
TARN_TEST(c_strings_differ) {
    const char buf[] = "abc";
    const char* p = buf;
    TARN_ASSERT_EQ(p, "abd");  // at:c_strings_differ
}
TARN_TEST(null_c_string) {
    const char* p = nullptr;
    TARN_ASSERT_EQ(p, "abc");  // at:null_c_string
}
TARN_TEST(asserts_in_a_thread) {  // at:asserts_in_a_thread
    std::thread([] { TARN_ASSERT_EQ(2 + 2, 5); }).join();  // at:thread_assert
}
TARN_TEST(asserts_in_a_destructor) { AssertsOnExit guard; }  // at:asserts_in_a_destructor
TARN_TEST(vector_at) {  // at:vector_at
    std::vector<int> v(3);
    calls = v.at(10);  // at:vector_at_call
}
TARN_TEST(stoi) {  // at:stoi
    calls = std::stoi("x");  // at:stoi_call
}
TARN_TEST(map_at) {  // at:map_at
    const std::map<std::string, int> m{{"a", 1}};
    calls = m.at("k");  // at:map_at_call
}

// Only a time limit stops it: run with --ignored and TARN_TEST_TIMEOUT.
TARN_TEST(hangs_in_a_helper, tarn::ignored("stops at a time limit")) {  // at:hangs_in_a_helper
    wait_here();  // at:hang_call
    calls = calls + 1;
}

}  // namespace tests
