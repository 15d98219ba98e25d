// What TARN_SKIP and TARN_CONTEXT need: ending a test as ignored at run time, and the messages
// that every failure report on the calling thread carries while they are in scope.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "printing.hpp"

namespace tarn::detail {

// Ends the running test as ignored, with `reason` where ignored tests show one. Thrown past
// the test's body as the check failures are; call it on the test's own thread.
[[noreturn]] void skip_test(std::string reason);

// One message of the calling thread's context, from its construction to its destruction.
class ScopedContext {
public:
    explicit ScopedContext(std::string text);
    ~ScopedContext();
    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;

private:
    std::string text_;
};

// "row := 3, path := \"a.csv\"": each value after its spelling in `spelled`, the invocation's
// argument text.
[[nodiscard]] std::string named_values_text(std::string_view spelled, const std::string* values,
                                            std::size_t count);

// A message when the first argument is a string literal (the parts concatenated as a check's
// message is), otherwise the values with their names.
template <class First, class... Rest>
std::string context_text(std::string_view spelled, const First& first, const Rest&... rest) {
    if constexpr (std::is_array_v<First> &&
                  std::is_same_v<std::remove_cv_t<std::remove_extent_t<First>>, char>) {
        return message_text(first, rest...);
    } else {
        const std::string values[] = {debug_text(first), debug_text(rest)...};
        return named_values_text(spelled, values, 1 + sizeof...(Rest));
    }
}

}  // namespace tarn::detail

// `TARN_SKIP("reason")` ends the test as ignored, with the reason (any message parts, as the
// checks take them); it is counted as ignored, neither passed nor failed.
#define TARN_SKIP(...) ::tarn::detail::skip_test(::tarn::detail::message_text(__VA_ARGS__))

// `TARN_CONTEXT("loading ", path)` or `TARN_CONTEXT(row, column)`: until the end of the
// enclosing scope, every failure report on this thread ends with a line "context: {text}":
// the message, or each value after its name ("row := 3, column := 4").
#define TARN_CONTEXT(...)                                                              \
    const ::tarn::detail::ScopedContext TARN_DETAIL_CAT(tarn_context_, __COUNTER__) {  \
        ::tarn::detail::context_text(#__VA_ARGS__, __VA_ARGS__)                        \
    }
