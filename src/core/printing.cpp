// The out-of-line parts of the value forms in failure reports.
#include "tarn/detail/printing.hpp"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <system_error>

namespace tarn {
namespace {

void append_escaped(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\0': out += "\\0"; return;
        default: break;
    }
    if (c < 0x20 || c == 0x7f) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u{%x}", c);
        out += escape;
        return;
    }
    out += static_cast<char>(c);
}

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

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) append_escaped(out, static_cast<unsigned char>(c));
    out += '"';
    return out;
}

namespace detail {

std::string float_text(float value) { return shortest(value); }
std::string float_text(double value) { return shortest(value); }
std::string float_text(long double value) { return shortest(value); }

std::string address_text(std::uintptr_t address) {
    char text[2 + 2 * sizeof address + 1] = "0x";
    const std::to_chars_result result =
        std::to_chars(text + 2, text + sizeof text, address, 16);
    return std::string(text, result.ptr);
}

std::string enum_text(std::string_view type, std::string value) {
    std::string text(type);
    text += '(';
    text += value;
    text += ')';
    return text;
}

std::string streamed_text(void (*write)(std::ostream&, const void*), const void* value) {
    std::ostringstream out;
    write(out, value);
    return out.str();
}

}  // namespace detail
}  // namespace tarn
