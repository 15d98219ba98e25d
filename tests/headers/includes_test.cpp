// A C++17 translation unit that uses nothing of tarn but its header.
#include <tarn/test.hpp>
