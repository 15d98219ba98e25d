// Tests in the second static library.
#include <tarn/test.hpp>

namespace tests::second {
TARN_TEST(in_another_library) {}
}  // namespace tests::second
