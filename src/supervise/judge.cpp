/*
 * Works out from the end of a test process which tests to hold responsible, and words the message
 * for them. judge_end tries the explanations in a fixed order and the first that fits wins: time
 * limit, runner failure, normal completion, a crash or exit record, and last the set of tests
 * still running. The text functions turn signals, wait statuses and exit calls into the phrases it
 * uses.
 */
#include "supervise/judge.hpp"

#include <sys/wait.h>

#include "supervise/signals.hpp"
#include "supervise/supervise.hpp"

namespace tarn::supervise {

// A signal missing from the table still gets a usable text, such as "signal 99".
std::string describe_signal(int signal) {
    for (const KnownSignal& known : known_signals) {
        if (known.signal == signal) return std::string(known.text);
    }
    return "signal " + std::to_string(signal);
}

std::string signal_message(int signal) {
    return "test process killed by signal " + std::to_string(signal) + " (" +
           describe_signal(signal) + ") while this test ran";
}

std::string wait_status_message(std::optional<int> status) {
    if (!status) return "test process could not be collected while this test ran";
    // A signal is ruled out first because WEXITSTATUS has meaning just for a normal exit.
    if (WIFSIGNALED(*status)) return signal_message(WTERMSIG(*status));
    return "test process exited with status " + std::to_string(WEXITSTATUS(*status)) +
           " while this test ran";
}

// Prefers the recorded status, since a wait status keeps only the low 8 bits: exit(300) would come
// back as 44. A quick_exit record without a status falls back to the wait status, and to 0 if the
// process did not exit normally.
std::string exit_call_text(const ExitFrame& exit, std::optional<int> wait_status) {
    int status = 0;
    if (exit.status) {
        status = *exit.status;
    } else if (wait_status && WIFEXITED(*wait_status)) {
        status = WEXITSTATUS(*wait_status);
    }
    const char* function = exit.call == ExitCall::exit ? "exit" : "quick_exit";
    return std::string(function) + "(" + std::to_string(status) + ")";
}

namespace {

std::string exit_message(const ExitFrame& exit, std::optional<int> wait_status) {
    return "test called " + exit_call_text(exit, wait_status) + " while tests were running";
}

// Builds a verdict that rests on a crash or exit record, which names a single test.
Verdict named(Verdict::Kind kind, Position position, std::string message) {
    Verdict verdict;
    verdict.kind = kind;
    verdict.positions = {position};
    verdict.message = std::move(message);
    verdict.from_record = true;
    return verdict;
}

}  // namespace

// Moving a check changes who is blamed. A process stopped for its time limit, for example, also
// has a wait status, which must not be reported as the test's own failure.
Verdict judge_end(const ProcessEnd& end, const std::vector<bool>& finished,
                  std::span<const Position> running, std::optional<std::uint64_t> time_limit_s) {
    Verdict verdict;
    if (!end.timed_out.empty()) {
        verdict.kind = Verdict::Kind::timed_out;
        verdict.positions = end.timed_out;
        verdict.message = "test exceeded the time limit of " +
                          std::to_string(time_limit_s.value_or(0)) + "s and was stopped";
        verdict.expectation_applies = false;
        return verdict;
    }
    if (end.runner_failed) {
        verdict.kind = Verdict::Kind::runner_failed;
        return verdict;
    }
    // Once it has sent everything, nothing of how it went matters: the runner ends it then.
    if (end.done && !end.malformed) {
        // Finishing is suspicious when tests are still listed as running and no progress was made;
        // without this check such a process would pass as a normal end.
        if (!end.progressed && !running.empty()) {
            verdict.kind = Verdict::Kind::no_progress;
            verdict.message = "a test process finished without running its tests";
        }
        return verdict;
    }
    // A record names the thread's test, which may have finished before the thread ended the
    // process.
    const auto valid = [&](Position position) { return position.index < finished.size(); };
    // An index outside finished is not used for a lookup; the record is then passed over and the
    // later checks decide.
    if (end.crash && valid(end.crash->position)) {
        const bool late = finished[end.crash->position.index];
        return named(late ? Verdict::Kind::late_end : Verdict::Kind::culprit, end.crash->position,
                     signal_message(end.crash->signal));
    }
    if (end.exit && valid(end.exit->position)) {
        const bool late = finished[end.exit->position.index];
        return named(late ? Verdict::Kind::late_end : Verdict::Kind::culprit, end.exit->position,
                     exit_message(*end.exit, end.wait_status));
    }
    // With one test running, it is the culprit even without a record.
    if (running.size() == 1) {
        verdict.kind = Verdict::Kind::culprit;
        verdict.positions = {running.front()};
        // A process the runner stopped says nothing of what the test did by its signal.
        if (end.malformed) {
            verdict.message = "test process sent a malformed event record while this test ran";
        } else if (end.channel_cut) {
            verdict.message = "test cut the test process's channel to the runner while this test ran";
            verdict.expectation_applies = false;
        } else {
            verdict.message = wait_status_message(end.wait_status);
        }
        return verdict;
    }
    // With no test running there is nobody to blame, so the verdict matters just when the process
    // made no progress; otherwise it is returned as constructed.
    if (running.empty()) {
        if (!end.progressed) {
            verdict.kind = Verdict::Kind::no_progress;
            verdict.message = "test process ended before running a test: " +
                              wait_status_message(end.wait_status);
        }
        return verdict;
    }
    // Two or more tests were running here, and nothing tells which one ended the process, so all
    // of them are listed.
    verdict.kind = Verdict::Kind::suspects;
    verdict.positions.assign(running.begin(), running.end());
    verdict.message = end.channel_cut ? "test cut the test process's channel to the runner"
                      : end.malformed ? "test process sent a malformed event record"
                                      : wait_status_message(end.wait_status);
    return verdict;
}

}  // namespace tarn::supervise
