// Output errors and the result type that every writing operation returns.
#pragma once

#include <cerrno>
#include <type_traits>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace tarn {

// An output error: an operating-system error number, or a message of the runner's own
// (a terminfo expansion that cannot be carried out is an "invalid data" error with a message).
struct IoError {
    int os_error = 0;     // errno value; EINVAL for invalid data
    std::string message;  // set for errors that are not plain operating-system errors

    static IoError from_errno(int value) { return IoError{value, {}}; }
    static IoError invalid_data(std::string text) { return IoError{EINVAL, std::move(text)}; }

    // The diagnostic description shown after "error: ": "Broken pipe (os error 32)", or the
    // message itself for invalid data.
    [[nodiscard]] std::string description() const;
};

// The outcome of an operation that writes: a value of T, or the error that stopped it.
template <class T = std::monostate>
class [[nodiscard]] IoResult {
public:
    IoResult() requires std::is_same_v<T, std::monostate> = default;
    IoResult(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    IoResult(IoError error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    [[nodiscard]] const T& value() const { return std::get<0>(state_); }
    [[nodiscard]] T& value() { return std::get<0>(state_); }
    [[nodiscard]] const IoError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, IoError> state_;
};

using IoStatus = IoResult<>;

// Passes an error on: `TARN_TRY(expr);` returns the error of `expr` from the enclosing function.
#define TARN_TRY(expr)                                    \
    do {                                                  \
        if (auto tarn_try_result_ = (expr); !tarn_try_result_.ok()) \
            return tarn_try_result_.error();              \
    } while (false)

}  // namespace tarn
