/*
 * Runs one table row as a child process and checks its exit status and both masked outputs; a
 * wrong status does not stop the output comparisons.
 */
#include "support/approved_scenario.hpp"

#include "support/approved.hpp"

namespace tarn::testing {

void expect_matches_approved(const ApprovedScenario& scenario, const std::string& prefix) {
    const ChildResult result = run_program(scenario.program, scenario.args, scenario.env);
    EXPECT_EQ(result.exit_status, scenario.status) << escaped(result.err);
    expect_approved(prefix + scenario.name + ".out", mask_varying(result.out));
    expect_approved(prefix + scenario.name + ".err", mask_varying(result.err));
}

}  // namespace tarn::testing
