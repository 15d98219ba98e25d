// Run-time skips and the context of failure reports, as the runner sees them.
#pragma once

#include <string>

namespace tarn {

// Thrown by TARN_SKIP to end a test as ignored; the runner catches it where it catches a
// failed check.
struct TestSkip {
    std::string reason;
};

// The calling thread's context as the last lines of a failure report, outermost first, each
// "context: {text}\n"; empty when no TARN_CONTEXT is in scope.
[[nodiscard]] std::string context_lines();

}  // namespace tarn
