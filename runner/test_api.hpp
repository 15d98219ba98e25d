// The public header under the path that earlier checkouts used (`-I<checkout>` and
// "runner/test_api.hpp"), kept for build files written against it. New code includes
// <tarn/test.hpp> with <checkout>/include on the include path.
#pragma once

#include "../include/tarn/test.hpp"
