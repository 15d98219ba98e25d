// The out-of-line parts of the value forms in failure reports.
#include "tarn/detail/printing.hpp"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <system_error>

namespace tarn {
namespace {

// Bytes from 0x80 up pass through unchanged, so multi-byte UTF-8 sequences stay whole. The
// parameter is unsigned because as a negative char such a byte would count as below 0x20.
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

// The UTF-8 bytes of a code point; anything that is not a character becomes U+FFFD.
void append_utf8(std::string& out, char32_t c) {
    // Surrogates have no UTF-8 form of their own. After this line the value is at most 0x10ffff,
    // which the four-byte branch can hold.
    if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) c = 0xfffd;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

std::string single_quoted(std::string_view character) {
    std::string out = "'";
    // Both quote characters are handled before append_escaped, which escapes the double quote and
    // leaves the single one alone; between single quotes the need is the other way round.
    if (character == "'") {
        out += "\\'";
    } else if (character == "\"") {
        out += '"';
    } else {
        for (const char c : character) append_escaped(out, static_cast<unsigned char>(c));
    }
    out += '\'';
    return out;
}

std::string hex(unsigned value) {
    char text[16];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value, 16);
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

std::string address_text(std::uintptr_t address) {
    // Room for "0x" and two hex digits per byte of the address. to_chars writes no terminator, so
    // the string's end comes from result.ptr.
    char text[2 + 2 * sizeof address + 1] = "0x";
    const std::to_chars_result result =
        std::to_chars(text + 2, text + sizeof text, address, 16);
    return std::string(text, result.ptr);
}

std::string character_text(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    // Such a byte alone is not a complete UTF-8 character, so it is shown by its value: 0xe9
    // becomes '\x{e9}'.
    if (value >= 0x80) return "'\\x{" + hex(value) + "}'";
    return single_quoted(std::string_view(&byte, 1));
}

std::string character_text(char32_t code_point) {
    std::string bytes;
    append_utf8(bytes, code_point);
    return single_quoted(bytes);
}

std::string wide_text(std::wstring_view text) {
    std::string bytes;
    // Each wchar_t counts as one whole code point; surrogate pairs are not joined here as they are
    // for UTF-16.
    for (const wchar_t c : text) append_utf8(bytes, static_cast<char32_t>(c));
    return quoted(bytes);
}

std::string wide_text(std::u8string_view text) {
    // The bytes are taken as UTF-8 already and are not checked: a malformed sequence reaches the
    // report as it is.
    return quoted(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

std::string wide_text(std::u16string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xd800 && unit <= 0xdbff;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            // For 0xd83d 0xde00 this is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
            append_utf8(bytes, 0x10000 + ((static_cast<char32_t>(unit) - 0xd800) << 10) +
                                   (static_cast<char32_t>(text[i + 1]) - 0xdc00));
            // Skips the low half, which would otherwise be taken as a lone surrogate on the next
            // round.
            ++i;
        } else {
            append_utf8(bytes, unit);  // a lone surrogate becomes U+FFFD there
        }
    }
    return quoted(bytes);
}

std::string wide_text(std::u32string_view text) {
    std::string bytes;
    for (const char32_t c : text) append_utf8(bytes, c);
    return quoted(bytes);
}

std::string enum_text(std::string_view type, std::string value) {
    std::string text(type);
    text += '(';
    text += value;
    text += ')';
    return text;
}

// The value's type is erased: `write` casts the pointer back, so `value` has to point to the type
// that `write` expects.
std::string streamed_text(void (*write)(std::ostream&, const void*), const void* value) {
    std::ostringstream out;
    write(out, value);
    return out.str();
}

}  // namespace detail
}  // namespace tarn
