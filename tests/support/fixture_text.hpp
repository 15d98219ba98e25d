// What end-to-end tests of fixture tables share: finding a check in a fixture's source,
// masking what varies from run to run, and running a fixture supervised or in one process.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace tarn::testing {

// "file:line:column" of the first occurrence of `code` in the source file `relative` (to the
// source tree); fails the calling test when it is not there.
[[nodiscard]] std::string location_in(const std::string& relative, const std::string& code);

// Thread ids in failure reports as "(<tid>) panicked".
[[nodiscard]] std::string without_tids(const std::string& text);
// Run times of the summary line and of JSON events as "<time>".
[[nodiscard]] std::string without_run_times(const std::string& text);

// Runs the fixture table `name` with unstable options allowed, in one process when asked, with
// `args` after those and `env` on top.
[[nodiscard]] ChildResult run_fixture_in_mode(const std::string& name, bool in_process,
                                              std::vector<std::string> args, Env env = {});

}  // namespace tarn::testing
