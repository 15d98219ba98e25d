// How the runner reads the end of a test process: which test ended it, which tests must run
// again to find out, or whether nothing went wrong. A pure function of what the process sent
// and how it ended, so that every way a test process can end is decided in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "supervise/event_codec.hpp"

namespace tarn::supervise {

// What the runner knows once a test process has ended (or has been stopped).
struct ProcessEnd {
    bool done = false;          // it said it had sent everything
    bool malformed = false;     // it sent bytes that are no frame, and was stopped
    bool channel_cut = false;   // its event pipe closed while it lived on, and it was stopped
    bool progressed = false;    // at least one result arrived from it
    bool runner_failed = false;  // the runner's own code in it could not go on
    std::vector<Position> timed_out;  // running past the time limit, and stopped for it
    std::optional<int> wait_status;        // none when it could not be collected
    std::optional<CrashFrame> crash;       // the first record its handler sent
    std::optional<ExitFrame> exit;
};

struct Verdict {
    enum class Kind {
        clean,          // nothing went wrong; tests not yet finished run in a new process
        timed_out,      // `positions` failed for the time limit
        culprit,        // `positions[0]` ended the process
        late_end,       // a thread of the finished `positions[0]` ended the process; the tests
                        // it interrupted run again
        suspects,       // no record names a culprit: `positions` run again, each alone
        runner_failed,  // the test process has written the runner's failure report
        no_progress,    // the process ended before running a test: the runner cannot go on
    };
    Kind kind = Kind::clean;
    std::vector<Position> positions;
    std::string message;
    bool from_record = false;  // culprit or late end named by `end.crash` or `end.exit`
    // Whether an expected failure can excuse it: a time limit or a cut channel cannot.
    bool expectation_applies = true;
};

// The message of a fatal signal while a test ran.
[[nodiscard]] std::string signal_message(int signal);
// How an exit record's call reads: "exit(3)", "quick_exit(4)".
[[nodiscard]] std::string exit_call_text(const ExitFrame& exit, std::optional<int> wait_status);
// What a wait status says when no record names a culprit.
[[nodiscard]] std::string wait_status_message(std::optional<int> status);

// `finished[p.index]` says whether the test at position p has its result; `running` are the
// unfinished positions that the process was running when it ended.
[[nodiscard]] Verdict judge_end(const ProcessEnd& end, const std::vector<bool>& finished,
                                std::span<const Position> running,
                                std::optional<std::uint64_t> time_limit_s);

}  // namespace tarn::supervise
