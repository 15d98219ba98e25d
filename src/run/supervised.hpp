// Running a work list: in test processes under supervision, and in the runner's own process
// when the options ask for it or no test process can be started.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/io.hpp"
#include "options/options.hpp"
#include "run/run.hpp"
#include "run/run_report.hpp"
#include "supervise/descriptors.hpp"
#include "supervise/supervise.hpp"

namespace tarn {

// How running a work list ended, besides finishing it.
struct WorkListEnd {
    bool interrupted = false;                  // by SIGINT or SIGTERM
    std::vector<Position> still_running;  // when interrupted
    // Test processes to be waited for once the report is written.
    supervise::FinishingProcesses finishing;
    // The interrupt watch of a run in this process, kept for the report: set up once for both.
    std::unique_ptr<supervise::InterruptWatch> interrupts;
};

// Runs every test of the work list and reports each to `report`: under supervision, unless the
// options keep the tests in this process or no test code runs; in this process, the tests that
// no test process could be started for.
[[nodiscard]] IoResult<WorkListEnd> run_work_list(const RunOptions& options, const WorkList& work,
                                                  RunReport& report);

}  // namespace tarn
