// Matchers for TARN_ASSERT_THAT and TARN_CHECK_THAT: composable expectations with a readable
// failure. A matcher is any type with
//
//     std::string describe() const;                        // "is even"
//     bool match(const T& value, std::string& why) const;  // why: "which leaves 1"
//
// (or `bool match(const T& value) const` when it has nothing to explain). The description
// says what a matching value is; `why` may say what the value is instead, in a clause that
// follows the value ("which has size 4"). Descriptions and explanations are built only for a
// failed check; a check that holds only matches. Regular expressions are compiled in the
// runner's library, so no test file pays for <regex>.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "checks.hpp"
#include "location.hpp"
#include "printing.hpp"

namespace tarn {
namespace detail {

template <class M>
concept IsMatcher = requires(const M& m) {
    { m.describe() } -> std::convertible_to<std::string>;
};

// The operands of a matcher over several (expected elements, inner matchers), each in a base of
// its own so that a fold over their indices reaches them in order; <tuple> would do, at a cost
// to every test file.
template <std::size_t I, class T>
struct Operand {
    T value;
};
template <class Indices, class... T>
struct OperandList;
template <std::size_t... I, class... T>
struct OperandList<std::index_sequence<I...>, T...> : Operand<I, T>... {
    // Calls `visit` with each operand, first to last.
    template <class F>
    void each(F&& visit) const {
        (visit(static_cast<const Operand<I, T>&>(*this).value), ...);
    }
};
template <class... T>
using Operands = OperandList<std::index_sequence_for<T...>, T...>;

// Runs a matcher of either form.
template <class M, class T>
bool run_matcher(const M& matcher, const T& value, std::string& why) {
    if constexpr (requires { matcher.match(value, why); }) {
        return static_cast<bool>(matcher.match(value, why));
    } else {
        return static_cast<bool>(matcher.match(value));
    }
}

// A comparison with a fixed operand: `is equal to 3`.
template <class X, class Compare>
struct Comparison {
    X expected;
    const char* phrase;  // "is equal to"
    [[nodiscard]] std::string describe() const {
        return std::string(phrase) + " " + ::tarn::debug_text(expected);
    }
    template <class T>
    bool match(const T& value) const {
        return Compare{}(value, expected);
    }
};

#define TARN_DETAIL_COMPARE(name, test)                   \
    struct name {                                         \
        template <class L, class R>                       \
        bool operator()(const L& left, const R& right) const { \
            return test;                                  \
        }                                                 \
    };
// As the check macros compare: integers by value, C strings by their text.
TARN_DETAIL_COMPARE(Equal, holds<Relation::eq>(left, right))
TARN_DETAIL_COMPARE(NotEqual, holds<Relation::ne>(left, right))
TARN_DETAIL_COMPARE(Less, holds<Relation::lt>(left, right))
TARN_DETAIL_COMPARE(LessEqual, holds<Relation::le>(left, right))
TARN_DETAIL_COMPARE(Greater, holds<Relation::gt>(left, right))
TARN_DETAIL_COMPARE(GreaterEqual, holds<Relation::ge>(left, right))
#undef TARN_DETAIL_COMPARE

// A plain value where a matcher may stand means "is equal to" it.
template <class X>
auto as_matcher(const X& x) {
    if constexpr (IsMatcher<X>) {
        return x;
    } else {
        return Comparison<X, Equal>{x, "is equal to"};
    }
}
template <class X>
using MatcherFor = decltype(as_matcher(std::declval<const X&>()));

// How an expected element reads in a description: a value as it prints, a matcher as it says.
template <class X>
std::string element_text(const X& x) {
    if constexpr (IsMatcher<X>) {
        return x.describe();
    } else {
        return ::tarn::debug_text(x);
    }
}

template <class C>
std::size_t element_count(const C& container) {
    std::size_t count = 0;
    for (auto it = std::begin(container); it != std::end(container); ++it) ++count;
    return count;
}

// "which has size 4"
[[nodiscard]] std::string size_clause(std::size_t size);
// "whose element #2 is 5", followed by ", which ..." from the element's own explanation.
[[nodiscard]] std::string element_clause(std::size_t index, std::string value, std::string why);

// Whether `fits(element, index, why)` holds for every element in order; where it does not,
// `why` explains the first element that failed.
template <class C, class Fits>
bool every_element_fits(const C& container, std::string& why, Fits fits) {
    std::size_t index = 0;
    for (const auto& element : container) {
        std::string inner;
        if (!fits(element, index, inner)) {
            why = element_clause(index, ::tarn::debug_text(element), std::move(inner));
            return false;
        }
        ++index;
    }
    return true;
}

// Whether the whole of `text` matches the ECMAScript regular expression `pattern`; a pattern
// that is not one fails to match, with `why` saying so.
[[nodiscard]] bool regex_matches(std::string_view text, const std::string& pattern,
                                 std::string& why);
// Whether each element of one side can be paired with its own element of the other:
// `fits[i * columns + j]` tells whether value i fits expectation j.
[[nodiscard]] bool perfect_pairing(const bool* fits, std::size_t rows, std::size_t columns);
// Writes a failed matcher check's report, as CheckSite does for the other checks.
void match_failed(const SourceSite& where, OnFailure on_failure, std::string value,
                  std::string expected, std::string why, std::string message);

// The matchers that are not templates describe themselves out of line, so that a test file
// that does not use them instantiates nothing for them.
struct Near {
    double expected;
    double tolerance;
    [[nodiscard]] std::string describe() const;
    template <class T>
    bool match(const T& value) const {
        const double v = static_cast<double>(value);
        return v == expected || (v > expected ? v - expected : expected - v) <= tolerance;
    }
};

// A text matcher: the value is read as a std::string_view.
struct TextMatcher {
    enum class Kind { starts_with, ends_with, has_substring, matches_regex };
    Kind kind;
    std::string text;
    [[nodiscard]] std::string describe() const;
    template <class T>
    bool match(const T& value, std::string& why) const {
        static_assert(std::is_convertible_v<const T&, std::string_view>,
                      "text matchers take a value that converts to std::string_view");
        const std::string_view v(value);
        switch (kind) {
            case Kind::starts_with: return v.substr(0, text.size()) == text;
            case Kind::ends_with:
                return v.size() >= text.size() && v.substr(v.size() - text.size()) == text;
            case Kind::has_substring: return v.find(text) != std::string_view::npos;
            case Kind::matches_regex: break;
        }
        return regex_matches(v, text, why);
    }
};

template <class X>
struct Contains {
    X expected;
    [[nodiscard]] std::string describe() const {
        if constexpr (IsMatcher<X>) {
            return "contains an element that " + expected.describe();
        } else {
            return "contains " + ::tarn::debug_text(expected);
        }
    }
    template <class C>
    bool match(const C& container) const {
        const auto matcher = as_matcher(expected);
        std::string ignored;
        for (const auto& element : container) {
            if (run_matcher(matcher, element, ignored)) return true;
        }
        return false;
    }
};

template <class M>
struct Each {
    M matcher;
    [[nodiscard]] std::string describe() const {
        return "each element " + matcher.describe();
    }
    template <class C>
    bool match(const C& container, std::string& why) const {
        return every_element_fits(container, why,
                                  [this](const auto& element, std::size_t, std::string& inner) {
                                      return run_matcher(matcher, element, inner);
                                  });
    }
};

template <class X>
struct SizeIs {
    X expected;
    [[nodiscard]] std::string describe() const {
        if constexpr (IsMatcher<X>) {
            return "has a size that " + expected.describe();
        } else {
            return "has size " + ::tarn::debug_text(expected);
        }
    }
    template <class C>
    bool match(const C& container, std::string& why) const {
        const std::size_t size = element_count(container);
        why = size_clause(size);
        std::string ignored;
        return run_matcher(as_matcher(expected), size, ignored);
    }
};

struct IsEmpty {
    [[nodiscard]] std::string describe() const;
    template <class C>
    bool match(const C& container, std::string& why) const {
        const std::size_t size = element_count(container);
        why = size_clause(size);
        return size == 0;
    }
};

template <class... X>
struct ElementsAre {
    Operands<X...> expected;
    bool any_order = false;
    [[nodiscard]] std::string describe() const {
        std::string text = any_order ? "has elements in any order [" : "has elements [";
        bool first = true;
        expected.each([&](const auto& x) {
            text += first ? "" : ", ";
            first = false;
            text += element_text(x);
        });
        return text + "]";
    }
    template <class C>
    bool match(const C& container, std::string& why) const {
        const std::size_t size = element_count(container);
        if (size != sizeof...(X)) {
            why = size_clause(size);
            return false;
        }
        return any_order ? match_any_order(container, why) : match_in_order(container, why);
    }

private:
    // Whether `element` matches expectation `index`.
    template <class E>
    bool fits(const E& element, std::size_t index, std::string& why) const {
        bool result = false;
        std::size_t at = 0;
        expected.each([&](const auto& x) {
            if (at++ == index) result = run_matcher(as_matcher(x), element, why);
        });
        return result;
    }
    template <class C>
    bool match_in_order(const C& container, std::string& why) const {
        return every_element_fits(container, why,
                                  [this](const auto& element, std::size_t index,
                                         std::string& inner) { return this->fits(element, index, inner); });
    }
    template <class C>
    bool match_any_order(const C& container, std::string& why) const {
        constexpr std::size_t n = sizeof...(X);
        bool table[n * n + 1] = {};  // one more: no array has size 0
        std::size_t row = 0;
        for (const auto& element : container) {
            for (std::size_t column = 0; column < n; ++column) {
                std::string ignored;
                table[row * n + column] = fits(element, column, ignored);
            }
            ++row;
        }
        if (perfect_pairing(table, n, n)) return true;
        why = "where no pairing of each element with its own expected element exists";
        return false;
    }
};

template <class... M>
struct AllOf {
    Operands<M...> matchers;
    const char* joint;  // " and ", " or "
    bool all;           // every matcher must match, or any one
    [[nodiscard]] std::string describe() const {
        std::string text;
        bool first = true;
        matchers.each([&](const auto& m) {
            text += first ? "" : joint;
            first = false;
            text += m.describe();
        });
        return text;
    }
    template <class T>
    bool match(const T& value, std::string& why) const {
        bool result = all;
        // All: the first that fails explains. Any: every explanation, joined.
        matchers.each([&](const auto& m) {
            if (result != all) return;
            std::string inner;
            const bool matched = run_matcher(m, value, inner);
            if (all && !matched) {
                result = false;
                why = std::move(inner);
            } else if (!all && matched) {
                result = true;
            } else if (!all && !inner.empty()) {
                why += why.empty() ? inner : ", and " + inner;
            }
        });
        if (result) why.clear();
        return result;
    }
};

template <class M>
struct Not {
    M matcher;
    [[nodiscard]] std::string describe() const { return "not (" + matcher.describe() + ")"; }
    template <class T>
    bool match(const T& value, std::string& why) const {
        return !run_matcher(matcher, value, why);
    }
};

// Where TARN_ASSERT_THAT or TARN_CHECK_THAT is written.
struct MatchSite {
    SourceSite where;
    OnFailure on_failure = OnFailure::end_test;

    template <class T, class M, class... Message>
    void that(const T& value, const M& matcher, const Message&... message) const {
        static_assert(IsMatcher<M>, "the second argument of a _THAT check is a matcher");
        std::string why;
        if (!run_matcher(matcher, value, why)) {
            match_failed(where, on_failure, ::tarn::debug_text(value), matcher.describe(),
                         std::move(why), message_text(message...));
        }
    }
};

}  // namespace detail

// ---- the matchers ------------------------------------------------------------------------

template <class X>
auto eq(X x) { return detail::Comparison<X, detail::Equal>{std::move(x), "is equal to"}; }
template <class X>
auto ne(X x) { return detail::Comparison<X, detail::NotEqual>{std::move(x), "is not equal to"}; }
template <class X>
auto lt(X x) { return detail::Comparison<X, detail::Less>{std::move(x), "is less than"}; }
template <class X>
auto le(X x) {
    return detail::Comparison<X, detail::LessEqual>{std::move(x), "is less than or equal to"};
}
template <class X>
auto gt(X x) { return detail::Comparison<X, detail::Greater>{std::move(x), "is greater than"}; }
template <class X>
auto ge(X x) {
    return detail::Comparison<X, detail::GreaterEqual>{std::move(x),
                                                        "is greater than or equal to"};
}
inline detail::Near near(double expected, double tolerance) { return {expected, tolerance}; }

[[nodiscard]] detail::TextMatcher starts_with(std::string prefix);
[[nodiscard]] detail::TextMatcher ends_with(std::string suffix);
[[nodiscard]] detail::TextMatcher has_substring(std::string part);
// The whole value must match (ECMAScript syntax); write ".*x.*" to find x anywhere.
[[nodiscard]] detail::TextMatcher matches_regex(std::string pattern);

// An element equal to the value, or matching the matcher.
template <class X>
detail::Contains<X> contains(X expected) { return {std::move(expected)}; }
// Exactly these elements (values or matchers), in this order / in any order.
template <class... X>
detail::ElementsAre<X...> elements_are(X... expected) {
    return {{{std::move(expected)}...}, false};
}
template <class... X>
detail::ElementsAre<X...> unordered_elements_are(X... expected) {
    return {{{std::move(expected)}...}, true};
}
template <class X>
detail::Each<detail::MatcherFor<X>> each(X expected) { return {detail::as_matcher(expected)}; }
// A size equal to the value, or matching the matcher.
template <class X>
detail::SizeIs<X> size_is(X expected) { return {std::move(expected)}; }
inline detail::IsEmpty is_empty() { return {}; }

template <class... X>
detail::AllOf<detail::MatcherFor<X>...> all_of(X... matchers) {
    return {{{detail::as_matcher(matchers)}...}, " and ", true};
}
template <class... X>
detail::AllOf<detail::MatcherFor<X>...> any_of(X... matchers) {
    return {{{detail::as_matcher(matchers)}...}, " or ", false};
}
template <class X>
detail::Not<detail::MatcherFor<X>> not_(X matcher) { return {detail::as_matcher(matcher)}; }

}  // namespace tarn

// `TARN_ASSERT_THAT(value, matcher, message...)` ends the test when the value does not match;
// `TARN_CHECK_THAT` reports and goes on.
#define TARN_ASSERT_THAT ::tarn::detail::MatchSite{TARN_HERE}.that
#define TARN_CHECK_THAT \
    ::tarn::detail::MatchSite{TARN_HERE, ::tarn::detail::OnFailure::go_on}.that
