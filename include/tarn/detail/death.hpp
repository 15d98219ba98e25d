// What the death checks need: TARN_ASSERT_DEATH, TARN_ASSERT_EXIT and their TARN_CHECK_ forms.
// The statement runs in a fresh process: the test executable started again for this one test,
// with settings that name the death check to reach, so a program with threads is safe. The
// process that runs the test waits for it and judges how it ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "checks.hpp"
#include "location.hpp"
#include "printing.hpp"

namespace tarn {

// The ends a TARN_ASSERT_EXIT accepts: `tarn::exited(3)`, `tarn::killed_by(SIGABRT)`, or
// several joined with `|`.
struct ProcessEnds {
    std::uint64_t statuses[4] = {};  // exit statuses 0..255, one bit each
    std::uint64_t signals = 0;       // signals 1..63, one bit each

    friend ProcessEnds operator|(ProcessEnds a, const ProcessEnds& b) {
        for (int i = 0; i < 4; ++i) a.statuses[i] |= b.statuses[i];
        a.signals |= b.signals;
        return a;
    }
};

inline ProcessEnds exited(int status) {
    ProcessEnds ends;
    const auto s = static_cast<unsigned>(status) & 0xffu;
    ends.statuses[s / 64] = std::uint64_t{1} << (s % 64);
    return ends;
}

inline ProcessEnds killed_by(int signal) {
    ProcessEnds ends;
    if (signal > 0 && signal < 64) ends.signals = std::uint64_t{1} << signal;
    return ends;
}

namespace detail {

enum class DeathRole {
    judge,          // the test's own run: start the fresh process and judge its end
    run_statement,  // the fresh process, at the death check it was started for
    pass_over,      // the fresh process, at an earlier death check
};

// Counts the death check at `where` for the calling thread's test and says what to do there.
[[nodiscard]] DeathRole death_check_role(const SourceSite& where);
// In the fresh process: the statement returned, or threw.
[[noreturn]] void death_statement_returned(bool threw);
// Runs the fresh process for the death check at `where` and reports a failure unless it ends
// as `expected` says (null: by a signal or a status other than 0) with `substring` on its
// standard error.
void judge_death(const SourceSite& where, OnFailure on_failure, std::string_view statement,
                 const ProcessEnds* expected, std::string_view substring, std::string message);

struct DeathSite {
    SourceSite where;
    OnFailure on_failure = OnFailure::end_test;

    template <class F, class... M>
    void dies(F&& statement, std::string_view spelled, std::string_view substring,
              const M&... message) const {
        if (run_here(statement)) {
            judge_death(where, on_failure, spelled, nullptr, substring, message_text(message...));
        }
    }
    template <class F, class... M>
    void ends(F&& statement, std::string_view spelled, const ProcessEnds& expected,
              std::string_view substring, const M&... message) const {
        if (run_here(statement)) {
            judge_death(where, on_failure, spelled, &expected, substring,
                        message_text(message...));
        }
    }

private:
    // Whether this process is the judge; in the fresh process the statement runs (and never
    // returns from here) or is passed over.
    template <class F>
    bool run_here(F& statement) const {
        switch (death_check_role(where)) {
            case DeathRole::judge: return true;
            case DeathRole::pass_over: return false;
            case DeathRole::run_statement: break;
        }
        try {
            statement();
        } catch (...) {
            death_statement_returned(true);
        }
        death_statement_returned(false);
    }
};

}  // namespace detail
}  // namespace tarn

#define TARN_DETAIL_DIES(statement, ...) .dies([&] { statement; }, #statement, __VA_ARGS__)
#define TARN_DETAIL_ENDS(statement, ...) .ends([&] { statement; }, #statement, __VA_ARGS__)

// `TARN_ASSERT_DEATH(statement, "substring")`: the statement, run in a fresh process, ends it by
// a signal or with a status other than 0, and its standard error holds the substring.
// `TARN_ASSERT_EXIT(statement, tarn::exited(3) | tarn::killed_by(SIGABRT), "substring")`: it
// ends in one of the given ways. An optional message follows, as for every check.
#define TARN_ASSERT_DEATH ::tarn::detail::DeathSite{TARN_HERE} TARN_DETAIL_DIES
#define TARN_ASSERT_EXIT ::tarn::detail::DeathSite{TARN_HERE} TARN_DETAIL_ENDS
#define TARN_CHECK_DEATH \
    ::tarn::detail::DeathSite{TARN_HERE, ::tarn::detail::OnFailure::go_on} TARN_DETAIL_DIES
#define TARN_CHECK_EXIT \
    ::tarn::detail::DeathSite{TARN_HERE, ::tarn::detail::OnFailure::go_on} TARN_DETAIL_ENDS
