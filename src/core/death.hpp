// The fresh process of a death check, as the runner's entry sees it.
#pragma once

#include <vector>

#include "tarn/test.hpp"

namespace tarn {

// In a process started for a death check: runs the one test it names up to that check, whose
// statement ends the process, and never returns. Elsewhere returns at once.
void run_death_check_if_asked(const std::vector<TestCase>& tests);

}  // namespace tarn
