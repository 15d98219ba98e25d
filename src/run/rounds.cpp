// Repeated runs: TARN_TEST_REPEAT=N runs the selection N times in this process tree, one round
// after another, each a whole run with its own report; TARN_TEST_REPEAT=until-fail:N stops after
// the first round that fails. Without the setting a run is one round and prints nothing more.
#include <unistd.h>

#include <string>

#include "core/settings.hpp"
#include "core/sink.hpp"
#include "run/run.hpp"

namespace tarn {
namespace {

struct RepeatSetting {
    std::uint64_t rounds = 1;
    bool until_fail = false;
    bool given = false;
};

RepeatSetting read_repeat_setting() {
    const std::optional<std::string> value = read_setting(repeat_setting);
    if (!value) return {};
    RepeatSetting setting;
    setting.given = true;
    std::string_view count = *value;
    constexpr std::string_view until_fail = "until-fail:";
    if (count.starts_with(until_fail)) {
        setting.until_fail = true;
        count.remove_prefix(until_fail.size());
    }
    const ParsedNumber rounds = parse_number(count);
    if (!rounds.ok() || rounds.value == 0) {
        runner_failure(std::string(repeat_setting) + " is `" + *value +
                       "`, should be a positive number of rounds, or until-fail: and one.");
    }
    setting.rounds = rounds.value;
    return setting;
}

// The line that opens a round, in the report's own format; JUnit documents stay as they are,
// one line each.
std::string round_line(ReportFormat format, std::uint64_t round, const RepeatSetting& setting) {
    const std::string of = (setting.until_fail ? " of at most " : " of ") + std::to_string(setting.rounds);
    switch (format) {
        case ReportFormat::json:
            return "{ \"type\": \"round\", \"event\": \"started\", \"round\": " +
                   std::to_string(round) + ", \"rounds\": " + std::to_string(setting.rounds) +
                   " }\n";
        case ReportFormat::junit: return {};
        // The run before ends with a blank line of its own.
        default: return "round " + std::to_string(round) + of + "\n";
    }
}

// The line that closes the rounds: how many ran, and which failed.
std::string rounds_summary(ReportFormat format, std::uint64_t run, const std::string& failed) {
    switch (format) {
        case ReportFormat::json:
            return "{ \"type\": \"rounds\", \"event\": \"" +
                   std::string(failed.empty() ? "ok" : "failed") + "\", \"run\": " +
                   std::to_string(run) + ", \"failed\": [" + failed + "] }\n";
        case ReportFormat::junit: return {};
        default:
            return "rounds: " + std::to_string(run) + " run; " +
                   (failed.empty() ? std::string("none failed") : "failed: " + failed) + "\n";
    }
}

}  // namespace

IoResult<bool> run_rounds(const RunOptions& options, const std::vector<TestCase>& tests,
                          const std::string& root_class) {
    const RepeatSetting setting = read_repeat_setting();
    if (!setting.given) return run_console(options, tests, root_class);
    FdSink out(STDOUT_FILENO);
    std::string failed;
    std::uint64_t round = 1;
    for (; round <= setting.rounds; ++round) {
        TARN_TRY(out.write(round_line(options.format, round, setting)));
        RunOptions round_options = options;
        // A given seed starts the first round; each later round takes the next, so that any
        // round can be run again alone with the seed it printed.
        if (options.shuffle_seed) round_options.shuffle_seed = *options.shuffle_seed + round - 1;
        auto succeeded = run_console(round_options, tests, root_class);
        if (!succeeded.ok()) return succeeded;
        if (!succeeded.value()) {
            failed += (failed.empty() ? "" : ", ") + std::to_string(round);
            if (setting.until_fail) break;
        }
    }
    const std::uint64_t run = round > setting.rounds ? setting.rounds : round;
    TARN_TRY(out.write(rounds_summary(options.format, run, failed)));
    return failed.empty();
}

}  // namespace tarn
