// The report of one run: the writer, the tally and the log file, fed one event at a time by
// whichever schedule or supervisor runs the tests.
#pragma once

#include <utility>
#include <variant>

#include "core/io.hpp"
#include "core/results.hpp"
#include "options/options.hpp"
#include "report/report.hpp"

namespace tarn {

class RunReport {
public:
    RunReport(const RunOptions& options, ReportWriter& writer, LogFile* log) : writer_(writer) {
        tally_.log_file = log;
        tally_.show_output = options.show_output;
    }

    [[nodiscard]] IoStatus handle(RunEvent event) {
        return std::visit([this](auto& e) { return on(e); }, event);
    }
    [[nodiscard]] RunTally& tally() { return tally_; }

private:
    IoStatus on(const event::FilteredOut& e) {
        tally_.filtered_out = e.count;
        return {};
    }
    IoStatus on(const event::RunStart& e) {
        tally_.total = e.count;
        return writer_.run_start(e.count, e.seed);
    }
    IoStatus on(const event::TestStart& e) { return writer_.test_start(e.desc); }
    IoStatus on(const event::Timeout& e) { return writer_.timeout(e.desc); }
    IoStatus on(event::Result& e) {
        FinishedTest& finished = e.finished;
        // A test that skipped itself shows its reason where an ignore marker's stands.
        if (finished.outcome.kind == TestOutcome::Kind::ignored && !finished.outcome.message.empty()) {
            finished.desc.ignore_message = finished.outcome.message;
        }
        if (tally_.log_file != nullptr) {
            TARN_TRY(log_outcome(*tally_.log_file, finished.desc, finished.outcome,
                                 finished.execution_time));
        }
        TARN_TRY(writer_.result(finished.desc, finished.outcome, finished.execution_time,
                                finished.captured_output, tally_));
        tally_.record(std::move(finished));
        return {};
    }

    ReportWriter& writer_;
    RunTally tally_;
};

}  // namespace tarn
