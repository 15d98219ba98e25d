// A row of an approved-output table: a program run with arguments and environment changes,
// whose exit status is given and whose stdout and stderr are kept in tests/approved/.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/scenario_name.hpp"

namespace tarn::testing {

struct ApprovedScenario {
    const char* name;  // tests/approved/{prefix}{name}.out and .err
    std::string program;
    std::vector<std::string> args;
    Env env;
    int status;
};

// A failing row names itself instead of showing its bytes.
inline void PrintTo(const ApprovedScenario& scenario, std::ostream* out) { *out << scenario.name; }

inline std::string scenario_test_name(const ::testing::TestParamInfo<ApprovedScenario>& info) {
    return camel_case(info.param.name);
}

// Runs the row and compares its status and its outputs (varying parts masked) with the
// approved files {prefix}{name}.out and .err.
void expect_matches_approved(const ApprovedScenario& scenario, const std::string& prefix);

}  // namespace tarn::testing
