// The check macros and what they expand to.
//
// A check that holds does nothing more than its comparison: the text of a report is built only
// once a check has failed, by the out-of-line members of CheckSite. A failed assertion
// (TARN_ASSERT*, TARN_FAIL) writes its failure report and ends the test; a failed check that
// goes on (TARN_CHECK*) writes the same report, is counted for the running test, and returns.
// When the test ends with failed checks it fails, and its last line says how many.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "location.hpp"
#include "printing.hpp"

namespace tarn::detail {

// Writes the failure report for `message` at `where` to the calling thread's error stream
// (its capture buffer during a captured run), then ends the test by throwing the runner's
// failure payload.
[[noreturn]] void fail_at(const SourceSite& where, std::string message);

// What a failed check does after its report.
enum class OnFailure {
    end_test,  // assertions: the test ends at once
    go_on,     // checks: the failure is counted for the test, which goes on
};

// Integers are compared by value, whatever their signedness (so -1 is never equal to
// 4294967295u); C strings by their text; everything else by its operator.
template <class L, class R>
inline constexpr bool compares_as_integers =
    std::is_integral_v<L> && std::is_integral_v<R> && !std::is_same_v<L, bool> &&
    !std::is_same_v<R, bool> && !std::is_same_v<L, char> && !std::is_same_v<R, char> &&
    !std::is_same_v<L, wchar_t> && !std::is_same_v<R, wchar_t> && !std::is_same_v<L, char8_t> &&
    !std::is_same_v<R, char8_t> && !std::is_same_v<L, char16_t> && !std::is_same_v<R, char16_t> &&
    !std::is_same_v<L, char32_t> && !std::is_same_v<R, char32_t>;

// A char pointer or array, which a report prints as its text.
template <class T>
inline constexpr bool is_c_string = std::is_same_v<std::decay_t<T>, const char*> ||
                                    std::is_same_v<std::decay_t<T>, char*>;

enum class Relation { eq, ne, lt, le, gt, ge };

template <Relation op, class L, class R>
constexpr bool by_operator(const L& left, const R& right) {
    if constexpr (op == Relation::eq) {
        return left == right;
    } else if constexpr (op == Relation::ne) {
        return left != right;
    } else if constexpr (op == Relation::lt) {
        return left < right;
    } else if constexpr (op == Relation::le) {
        return left <= right;
    } else if constexpr (op == Relation::gt) {
        return left > right;
    } else {
        return left >= right;
    }
}

// Whether `left op right` holds, as the report will show the values. Each relation uses its own
// operator, so NaN is never in order and a type may define only the operators it has.
template <Relation op, class L, class R>
constexpr bool holds(const L& left, const R& right) {
    if constexpr (compares_as_integers<L, R>) {
        if constexpr (op == Relation::eq) {
            return std::cmp_equal(left, right);
        } else if constexpr (op == Relation::ne) {
            return std::cmp_not_equal(left, right);
        } else if constexpr (op == Relation::lt) {
            return std::cmp_less(left, right);
        } else if constexpr (op == Relation::le) {
            return std::cmp_less_equal(left, right);
        } else if constexpr (op == Relation::gt) {
            return std::cmp_greater(left, right);
        } else {
            return std::cmp_greater_equal(left, right);
        }
    } else if constexpr (is_c_string<L> && is_c_string<R>) {
        const char* const l = left;
        const char* const r = right;
        // A null pointer has no text: it is compared as the pointer it is, and printed nullptr.
        if (l == nullptr || r == nullptr) {
            return by_operator<op>(reinterpret_cast<std::uintptr_t>(l),
                                   reinterpret_cast<std::uintptr_t>(r));
        }
        return by_operator<op>(std::string_view(l), std::string_view(r));
    } else {
        return by_operator<op>(left, right);
    }
}

// The place a check is written and what its failure does. Each member checks one thing; its
// optional trailing arguments are the message, concatenated.
struct CheckSite {
    SourceSite where;
    OnFailure on_failure = OnFailure::end_test;

    template <class L, class R, class... M>
    void eq(const L& left, const R& right, const M&... message) const {
        if (!holds<Relation::eq>(left, right)) {
            binary_failed("==", debug_text(left), debug_text(right), message_text(message...));
        }
    }
    template <class L, class R, class... M>
    void ne(const L& left, const R& right, const M&... message) const {
        if (!holds<Relation::ne>(left, right)) {
            binary_failed("!=", debug_text(left), debug_text(right), message_text(message...));
        }
    }
    template <class L, class R, class... M>
    void lt(const L& left, const R& right, const M&... message) const {
        if (!holds<Relation::lt>(left, right)) {
            binary_failed("<", debug_text(left), debug_text(right), message_text(message...));
        }
    }
    template <class L, class R, class... M>
    void le(const L& left, const R& right, const M&... message) const {
        if (!holds<Relation::le>(left, right)) {
            binary_failed("<=", debug_text(left), debug_text(right), message_text(message...));
        }
    }
    template <class L, class R, class... M>
    void gt(const L& left, const R& right, const M&... message) const {
        if (!holds<Relation::gt>(left, right)) {
            binary_failed(">", debug_text(left), debug_text(right), message_text(message...));
        }
    }
    template <class L, class R, class... M>
    void ge(const L& left, const R& right, const M&... message) const {
        if (!holds<Relation::ge>(left, right)) {
            binary_failed(">=", debug_text(left), debug_text(right), message_text(message...));
        }
    }

    // Holds when the values are equal or lie at most `tolerance` apart; never for NaN.
    template <class L, class R, class T, class... M>
    void near(const L& left, const R& right, const T& tolerance, const M&... message) const {
        static_assert(std::is_arithmetic_v<L> && std::is_arithmetic_v<R> &&
                          std::is_arithmetic_v<T>,
                      "TARN_ASSERT_NEAR and TARN_CHECK_NEAR compare numbers");
        using Common = std::common_type_t<L, R, T>;
        const Common l = static_cast<Common>(left);
        const Common r = static_cast<Common>(right);
        const Common distance = l > r ? l - r : r - l;
        if (!(l == r || distance <= static_cast<Common>(tolerance))) {
            near_failed(debug_text(left), debug_text(right), debug_text(tolerance),
                        message_text(message...));
        }
    }

    // `spelled` is the invocation's argument text: the condition, then the message if any.
    template <class C, class... M>
    void is_true(std::string_view spelled, const C& condition, const M&... message) const {
        if (!static_cast<bool>(condition)) {
            condition_failed(spelled, sizeof...(M), message_text(message...));
        }
    }

    // Holds when `body` throws an E (or a type derived from it).
    template <class E, class F, class... M>
    void throws(F&& body, std::string_view expression, std::string_view expected,
                const M&... message) const {
        bool thrown_other = false;
        std::string thrown;
        try {
            std::forward<F>(body)();
        } catch (const E&) {
            return;
        } catch (...) {
            thrown_other = true;
            thrown = current_exception_text();
        }
        throws_failed(expression, expected, thrown_other, std::move(thrown),
                      message_text(message...));
    }

    template <class F, class... M>
    void no_throw(F&& body, std::string_view expression, const M&... message) const {
        std::string thrown;
        try {
            std::forward<F>(body)();
            return;
        } catch (...) {
            thrown = current_exception_text();
        }
        no_throw_failed(expression, std::move(thrown), message_text(message...));
    }

    template <class... M>
    [[noreturn]] void fail(const M&... message) const {
        fail_at(where, message_text(message...));
    }

    // Writes the report of a failed check with `message` as its text, then ends the test or
    // counts the failure, as on_failure says.
    void failed(std::string message) const;

private:
    void binary_failed(std::string_view op, std::string left, std::string right,
                       std::string message) const;
    void near_failed(std::string left, std::string right, std::string tolerance,
                     std::string message) const;
    void condition_failed(std::string_view spelled, std::size_t message_parts,
                          std::string message) const;
    void throws_failed(std::string_view expression, std::string_view expected, bool thrown_other,
                       std::string thrown, std::string message) const;
    void no_throw_failed(std::string_view expression, std::string thrown,
                         std::string message) const;
    // Called in a handler: the caught exception's type, and its what() for a std::exception, as
    // report lines. A failed assertion inside the checked expression is passed on: its report
    // is already written and it ends the test.
    [[nodiscard]] static std::string current_exception_text();
};

}  // namespace tarn::detail

// ---- macros ---------------------------------------------------------------------------
// Every macro begins with an object-like part that records the location, so the report names
// the line and column of the macro's name under every compiler, however the invocation is
// spread over lines. Those that need the spelling of an argument end in a function-like macro
// that picks up the invocation's parenthesised arguments.

#define TARN_DETAIL_ASSERTION ::tarn::detail::CheckSite{TARN_HERE}
#define TARN_DETAIL_GOING_ON \
    ::tarn::detail::CheckSite{TARN_HERE, ::tarn::detail::OnFailure::go_on}

#define TARN_DETAIL_TRUE(...) .is_true(#__VA_ARGS__, __VA_ARGS__)
#define TARN_DETAIL_THROWS(expression, type, ...)                                               \
    .throws<type>([&] { static_cast<void>(expression); }, #expression,                          \
                  #type __VA_OPT__(, ) __VA_ARGS__)
#define TARN_DETAIL_NO_THROW(expression, ...) \
    .no_throw([&] { static_cast<void>(expression); }, #expression __VA_OPT__(, ) __VA_ARGS__)

// Assertions: a failure ends the test.
#define TARN_ASSERT TARN_DETAIL_ASSERTION TARN_DETAIL_TRUE
#define TARN_ASSERT_EQ TARN_DETAIL_ASSERTION.eq
#define TARN_ASSERT_NE TARN_DETAIL_ASSERTION.ne
#define TARN_ASSERT_LT TARN_DETAIL_ASSERTION.lt
#define TARN_ASSERT_LE TARN_DETAIL_ASSERTION.le
#define TARN_ASSERT_GT TARN_DETAIL_ASSERTION.gt
#define TARN_ASSERT_GE TARN_DETAIL_ASSERTION.ge
#define TARN_ASSERT_NEAR TARN_DETAIL_ASSERTION.near
#define TARN_ASSERT_THROWS TARN_DETAIL_ASSERTION TARN_DETAIL_THROWS
#define TARN_ASSERT_NO_THROW TARN_DETAIL_ASSERTION TARN_DETAIL_NO_THROW
#define TARN_FAIL TARN_DETAIL_ASSERTION.fail

// Checks that go on: a failure is reported and counted, and the test continues.
#define TARN_CHECK TARN_DETAIL_GOING_ON TARN_DETAIL_TRUE
#define TARN_CHECK_EQ TARN_DETAIL_GOING_ON.eq
#define TARN_CHECK_NE TARN_DETAIL_GOING_ON.ne
#define TARN_CHECK_LT TARN_DETAIL_GOING_ON.lt
#define TARN_CHECK_LE TARN_DETAIL_GOING_ON.le
#define TARN_CHECK_GT TARN_DETAIL_GOING_ON.gt
#define TARN_CHECK_GE TARN_DETAIL_GOING_ON.ge
#define TARN_CHECK_NEAR TARN_DETAIL_GOING_ON.near
#define TARN_CHECK_THROWS TARN_DETAIL_GOING_ON TARN_DETAIL_THROWS
#define TARN_CHECK_NO_THROW TARN_DETAIL_GOING_ON TARN_DETAIL_NO_THROW
