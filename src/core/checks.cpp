// The failure side of the check macros: the report texts, and the tally of checks that go on.
#include "core/checks.hpp"

#include <cxxabi.h>
#include <setjmp.h>
#include <unwind.h>

#include <cctype>
#include <exception>
#include <typeinfo>
#include <utility>
#include <vector>

#include "tarn/detail/checks.hpp"

namespace tarn {
namespace {

thread_local CheckTallyTarget current_tally;

// "assertion `{subject}` failed", then ": {message}" when there is one.
std::string assertion_header(std::string_view subject, const std::string& message) {
    std::string text = "assertion `";
    text += subject;
    text += "` failed";
    if (!message.empty()) {
        text += ": ";
        text += message;
    }
    return text;
}

bool is_word_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

}  // namespace

std::vector<std::size_t> top_level_commas(std::string_view spelled) {
    std::vector<std::size_t> commas;
    int depth = 0;
    char literal = 0;        // the quote of the literal we are in, if any
    bool in_number = false;  // in a number, where ' separates digits (1'000)
    for (std::size_t i = 0; i < spelled.size(); ++i) {
        const char c = spelled[i];
        if (literal != 0) {
            if (c == '\\') {
                ++i;
            } else if (c == literal) {
                literal = 0;
            }
            continue;
        }
        if (in_number) {
            if (is_word_character(c) || c == '\'' || c == '.') continue;
            in_number = false;
        } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 &&
                   (i == 0 || !is_word_character(spelled[i - 1]))) {
            in_number = true;
            continue;
        }
        if (c == '"' || c == '\'') {
            literal = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            commas.push_back(i);
        }
    }
    return commas;
}

namespace {

// The condition's own spelling in the argument text of TARN_ASSERT or TARN_CHECK, whose last
// `message_parts` arguments are the message. Counted from the end, so a comma of a template
// argument list in the condition stays in it.
std::string_view condition_spelling(std::string_view spelled, std::size_t message_parts) {
    if (message_parts == 0) return spelled;
    const std::vector<std::size_t> commas = top_level_commas(spelled);
    if (commas.size() < message_parts) return spelled;
    return spelled.substr(0, commas[commas.size() - message_parts]);
}

}  // namespace

void CheckTally::add(std::string_view message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_ += message;
        messages_ += '\n';
    }
    count_.fetch_add(1);
}

std::string CheckTally::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

CheckTallyTarget current_check_tally() { return current_tally; }

CheckTallyTarget set_current_check_tally(CheckTallyTarget tally) {
    return std::exchange(current_tally, std::move(tally));
}

FailedChecks::FailedChecks()
    : tally_(std::make_shared<CheckTally>()), previous_(set_current_check_tally(tally_)) {}

FailedChecks::~FailedChecks() { set_current_check_tally(std::move(previous_)); }

std::optional<FailurePayload> FailedChecks::conclude(std::optional<FailurePayload> failure,
                                                     const SourceSite& declaration) {
    const std::uint64_t count = tally_->count();
    if (count == 0) return failure;
    const std::string line =
        std::to_string(count) + (count == 1 ? " check failed" : " checks failed");
    // A stack trace here would show the runner, not the test: each check had its own.
    report_failure(declaration, line, StackTrace::never);
    if (failure) return failure;
    return FailurePayload{tally_->messages() + line, "tarn::TestPanic"};
}

namespace {

struct PanicLanding {
    sigjmp_buf point;
};

thread_local PanicLanding* current_landing;

}  // namespace

bool run_with_panic_landing(void (*body)(void*), void* context) {
    PanicLanding landing;
    struct Restore {
        PanicLanding* previous;
        ~Restore() { current_landing = previous; }
    } const restore{current_landing};
    // The signal mask is left as it is: a landing comes from a terminate handler, not a signal.
    if (sigsetjmp(landing.point, 0) != 0) return false;
    current_landing = &landing;
    body(context);
    return true;
}

void* run_thread_routine(void* (*routine)(void*), void* argument) {
    void* result = nullptr;
    auto run = [&] {
        try {
            result = routine(argument);
        } catch (const TestPanic& panic) {
            // Its report is written; outside a test nothing would count it, and it ends the
            // process as any exception escaping a thread does.
            const CheckTallyTarget tally = current_check_tally();
            if (!tally) throw;
            tally->add(panic.message);
        }
    };
    (void)call_with_panic_landing(run);
    return result;
}

void land_stray_panic() {
    PanicLanding* const landing = current_landing;
    const CheckTallyTarget tally = current_check_tally();
    if (landing == nullptr || !tally) return;
    const std::type_info* caught = abi::__cxa_current_exception_type();
    const TestPanic* in_flight = in_flight_panic();
    if (caught != nullptr) {
        // The runtime caught the exception on its way here: a handler of a frame that cannot
        // throw, or none found.
        if (*caught != typeid(TestPanic)) return;
    } else {
        // A frame that cannot throw ended the unwinding at once, without catching: the panic is
        // still in flight. Catching it here gives it back to the runtime's bookkeeping.
        if (in_flight == nullptr || std::uncaught_exceptions() == 0) return;
        // The unwinder's header stands right before the thrown object (the C++ ABI's layout).
        void* object = const_cast<TestPanic*>(in_flight);
        (void)abi::__cxa_begin_catch(static_cast<_Unwind_Exception*>(object) - 1);
    }
    try {
        try {
            throw;
        } catch (const TestPanic& panic) {
            tally->add(panic.message);
        }
    } catch (...) {
        tally->add("");  // no memory for the message: the failure still counts
    }
    // Ends the catch begun on the way here, which frees the exception.
    abi::__cxa_end_catch();
    siglongjmp(landing->point, 1);
}

namespace detail {

void fail_at(const SourceSite& where, std::string message) {
    report_failure(where, message);
    throw TestPanic{std::move(message)};
}

void CheckSite::failed(std::string message) const {
    const CheckTallyTarget tally = current_check_tally();
    // Outside a test nothing would count a failure that goes on: it ends like an assertion.
    if (on_failure == OnFailure::end_test || !tally) fail_at(where, std::move(message));
    report_failure(where, message);
    tally->add(message);
}

void CheckSite::binary_failed(std::string_view op, std::string left, std::string right,
                              std::string message) const {
    std::string subject = "left ";
    subject += op;
    subject += " right";
    std::string text = assertion_header(subject, message);
    text += "\n  left: ";
    text += left;
    text += "\n right: ";
    text += right;
    failed(std::move(text));
}

void CheckSite::near_failed(std::string left, std::string right, std::string tolerance,
                            std::string message) const {
    std::string text = assertion_header("|left - right| <= tolerance", message);
    text += "\n     left: ";
    text += left;
    text += "\n    right: ";
    text += right;
    text += "\ntolerance: ";
    text += tolerance;
    failed(std::move(text));
}

void CheckSite::condition_failed(std::string_view spelled, std::size_t message_parts,
                                 std::string message) const {
    std::string text = "assertion failed: ";
    text += condition_spelling(spelled, message_parts);
    if (!message.empty()) {
        text += ": ";
        text += message;
    }
    failed(std::move(text));
}

void CheckSite::throws_failed(std::string_view expression, std::string_view expected,
                              bool thrown_other, std::string thrown, std::string message) const {
    std::string text = assertion_header("expression throws expected", message);
    text += "\n expression: ";
    text += expression;
    text += "\n   expected: ";
    text += expected;
    text += thrown_other ? thrown : std::string("\n     thrown: nothing");
    failed(std::move(text));
}

void CheckSite::no_throw_failed(std::string_view expression, std::string thrown,
                                std::string message) const {
    std::string text = assertion_header("expression does not throw", message);
    text += "\n expression: ";
    text += expression;
    text += thrown;
    failed(std::move(text));
}

std::string CheckSite::current_exception_text() {
    std::string text = "\n     thrown: ";
    try {
        throw;
    } catch (const TestPanic&) {
        throw;
    } catch (const std::exception& error) {
        text += demangle(typeid(error).name());
        text += "\n     what(): ";
        text += quoted(error.what());
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        text += type != nullptr ? demangle(type->name()) : std::string("an unknown type");
    }
    return text;
}

}  // namespace detail
}  // namespace tarn
