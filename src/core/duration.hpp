// The one unit in which the runner measures and compares times.
#pragma once

#include <chrono>

namespace tarn {

using Duration = std::chrono::nanoseconds;

}  // namespace tarn
