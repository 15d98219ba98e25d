// The value forms of floating-point numbers, apart from the rest of printing.cpp: the standard
// library's floating-point conversions need the maths library, which only a program that prints
// such a value should load at start-up.
#include "tarn/detail/printing.hpp"

#include <charconv>
#include <system_error>

namespace tarn::detail {
namespace {

// The shortest text that reads back to the same value, so two different values never look
// alike in a report ("0.30000000000000004" beside "0.3").
template <class F>
std::string shortest(F value) {
    char text[128];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    if (result.ec != std::errc{}) return "<unprintable number>";
    return std::string(text, result.ptr);
}

}  // namespace

std::string float_text(float value) { return shortest(value); }
std::string float_text(double value) { return shortest(value); }
std::string float_text(long double value) { return shortest(value); }

}  // namespace tarn::detail
