// The executable's own part of a table split over the executable and two static libraries.
#include <tarn/test.hpp>

namespace tests {
TARN_TEST(in_the_executable) {}
}  // namespace tests
