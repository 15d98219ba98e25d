// Tests in the first static library: nothing outside this file refers to it.
#include <tarn/test.hpp>

namespace tests::first {
TARN_TEST(in_a_library) {}
TARN_TEST(also_in_a_library, tarn::kind(tarn::TestKind::integration)) {}
}  // namespace tests::first
