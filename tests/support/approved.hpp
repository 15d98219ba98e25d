// Approved output files: exact expected bytes kept in tests/approved/, compared byte for byte.
// Running the tests with TARN_APPROVE=1 in the environment rewrites the files instead of
// comparing (tools/approve regenerates them all); review the diff before committing.
#pragma once

#include <string>

namespace tarn::testing {

// Compares `actual` with tests/approved/{name}; the failure message shows both as escaped text.
void expect_approved(const std::string& name, const std::string& actual);

// Normalisers, one for each thing that varies between runs. Each replaces only its own pattern.
// "finished in 0.01s" -> "finished in <secs>s"
[[nodiscard]] std::string mask_run_time(std::string text);
// " <0.003s>" -> " <<secs>s>"
[[nodiscard]] std::string mask_test_times(std::string text);
// "thread 'x' (12345) panicked" -> "thread 'x' (<tid>) panicked"
[[nodiscard]] std::string mask_thread_ids(std::string text);
// "\"exec_time\": 0.0123" -> "\"exec_time\": <secs>"
[[nodiscard]] std::string mask_json_times(std::string text);
// " time=\"0.0123\"" -> " time=\"<secs>\""
[[nodiscard]] std::string mask_junit_times(std::string text);
// All of the above.
[[nodiscard]] std::string mask_varying(std::string text);

// C-style escaped form of bytes, for readable failure messages.
[[nodiscard]] std::string escaped(const std::string& bytes);

}  // namespace tarn::testing
