// Fuzz target: the text rules turn whatever bytes a test printed into report text. For any
// bytes: lossy UTF-8 decoding gives valid UTF-8 and leaves its own output unchanged; the JSON
// string rule gives a string that a strict JSON reader accepts and reads back to that text; the
// JUnit attribute and CDATA rules give well-formed XML 1.0 that reads back to the text with
// only XML's forbidden characters replaced; and the seconds rule, fed the input's first eight
// bytes as nanoseconds, reads back to the same double in the fewest digits.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "fuzz/property.hpp"
#include "text/text.hpp"

namespace {

using tarn::fuzzing::require;

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The code point of the well-formed character at the front of `utf8`.
std::uint32_t code_point(std::string_view utf8, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(
                                               static_cast<unsigned char>(utf8[i])); };
    switch (length) {
        case 1: return byte(0);
        case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default:
            return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                   (byte(3) & 0x3F);
    }
}

std::optional<std::uint32_t> hex_value(std::string_view digits) {
    if (digits.empty() || digits.size() > 6) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// ---- a strict JSON string reader (RFC 8259) -------------------------------------------

// Reads `line`, which must be exactly one JSON string, and gives the text it holds.
std::optional<std::string> read_json_string(std::string_view line) {
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
    std::string_view body = line.substr(1, line.size() - 2);
    std::string text;
    while (!body.empty()) {
        const auto lead = static_cast<unsigned char>(body.front());
        if (lead < 0x20 || lead == '"') return std::nullopt;  // raw control or an early end
        if (lead != '\\') {
            const tarn::Utf8Step step = tarn::first_utf8_step(body);
            if (!step.well_formed) return std::nullopt;
            text.append(body.substr(0, step.length));
            body.remove_prefix(step.length);
            continue;
        }
        if (body.size() < 2) return std::nullopt;
        const char escape = body[1];
        body.remove_prefix(2);
        switch (escape) {
            case '"': text.push_back('"'); break;
            case '\\': text.push_back('\\'); break;
            case '/': text.push_back('/'); break;
            case 'b': text.push_back('\b'); break;
            case 'f': text.push_back('\f'); break;
            case 'n': text.push_back('\n'); break;
            case 'r': text.push_back('\r'); break;
            case 't': text.push_back('\t'); break;
            case 'u': {
                if (body.size() < 4) return std::nullopt;
                const std::optional<std::uint32_t> code = hex_value(body.substr(0, 4));
                body.remove_prefix(4);
                // A lone surrogate is no character; the rule never needs a pair.
                if (!code || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
                append_utf8(text, *code);
                break;
            }
            default: return std::nullopt;
        }
    }
    return text;
}

// ---- a well-formedness reader for `<a b="ATTRIBUTE">CONTENT</a>` (XML 1.0) ------------

bool is_xml_char(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Every character of `utf8` is an XML character.
bool all_xml_chars(std::string_view utf8) {
    while (!utf8.empty()) {
        const tarn::Utf8Step step = tarn::first_utf8_step(utf8);
        if (!step.well_formed || !is_xml_char(code_point(utf8, step.length))) return false;
        utf8.remove_prefix(step.length);
    }
    return true;
}

// A reference at the front of `text` ("&...;"): appends what it stands for and returns its
// length, or 0 when it is not a well-formed reference to an XML character.
std::size_t read_reference(std::string_view text, std::string& out) {
    const std::size_t end = text.find(';');
    if (end == std::string_view::npos) return 0;
    const std::string_view name = text.substr(1, end - 1);
    static constexpr std::array<std::pair<std::string_view, char>, 5> named = {
        {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}}};
    for (const auto& [word, c] : named) {
        if (name == word) {
            out.push_back(c);
            return end + 1;
        }
    }
    std::optional<std::uint32_t> code;
    if (name.size() > 2 && name.substr(0, 2) == "#x") {
        code = hex_value(name.substr(2));
    } else if (name.size() > 1 && name[0] == '#') {
        std::uint32_t value = 0;
        const auto [at, error] = std::from_chars(name.data() + 1, name.data() + name.size(), value);
        if (error == std::errc{} && at == name.data() + name.size()) code = value;
    }
    if (!code || !is_xml_char(*code)) return 0;
    append_utf8(out, *code);
    return end + 1;
}

// An attribute value between double quotes: no '<', no '"', '&' only in references.
std::optional<std::string> read_attribute(std::string_view value) {
    std::string text;
    while (!value.empty()) {
        const char c = value.front();
        if (c == '<' || c == '"') return std::nullopt;
        if (c == '&') {
            const std::size_t length = read_reference(value, text);
            if (length == 0) return std::nullopt;
            value.remove_prefix(length);
            continue;
        }
        text.push_back(c);
        value.remove_prefix(1);
    }
    return text;
}

// Element content of character data and CDATA sections: '<' only opening a section, '&' only
// in references, "]]>" only closing a section.
std::optional<std::string> read_content(std::string_view content) {
    constexpr std::string_view open = "<![CDATA[";
    constexpr std::string_view close = "]]>";
    std::string text;
    while (!content.empty()) {
        if (content.substr(0, open.size()) == open) {
            const std::size_t end = content.find(close, open.size());
            if (end == std::string_view::npos) return std::nullopt;
            text.append(content.substr(open.size(), end - open.size()));
            content.remove_prefix(end + close.size());
            continue;
        }
        const char c = content.front();
        if (c == '<' || content.substr(0, close.size()) == close) return std::nullopt;
        if (c == '&') {
            const std::size_t length = read_reference(content, text);
            if (length == 0) return std::nullopt;
            content.remove_prefix(length);
            continue;
        }
        text.push_back(c);
        content.remove_prefix(1);
    }
    return text;
}

// ---- properties -----------------------------------------------------------------------

void check_lossy(std::string_view bytes, const std::string& text) {
    require(tarn::is_valid_utf8(text), "lossy decoding gives valid UTF-8");
    require(tarn::text::lossy_utf8(text) == text, "lossy decoding of its own output is the identity");
    if (tarn::is_valid_utf8(bytes)) require(text == bytes, "valid UTF-8 is left as it is");
}

void check_json(const std::string& text) {
    const std::string line = "\"" + tarn::text::json_escape(text) + "\"";
    const std::optional<std::string> read = read_json_string(line);
    require(read.has_value(), "the JSON string rule gives a string a strict reader accepts");
    require(*read == text, "the JSON string reads back to the text");
}

void check_xml(std::string_view bytes, const std::string& text) {
    const std::string attribute = tarn::text::xml_attribute(text);
    const std::string content = tarn::text::cdata(bytes);
    const std::string document = "<a b=\"" + attribute + "\">" + content + "</a>";
    require(all_xml_chars(document), "the document holds XML characters only");
    const std::string allowed = tarn::text::xml_allowed(text);
    const std::optional<std::string> value = read_attribute(attribute);
    require(value.has_value(), "the attribute rule gives a well-formed attribute value");
    require(*value == allowed, "the attribute reads back to the text");
    require(attribute.find('\n') == std::string::npos, "an attribute stays on one line");
    const std::optional<std::string> data = read_content(content);
    require(data.has_value(), "the CDATA rule gives well-formed element content");
    require(*data == allowed, "the element content reads back to the text");
    require(content.find('\n') == std::string::npos, "the content stays on one line");
}

void check_seconds(const std::uint8_t* data, std::size_t size) {
    std::int64_t nanoseconds = 0;
    std::memcpy(&nanoseconds, data, std::min(size, sizeof nanoseconds));
    const tarn::Duration duration{nanoseconds};
    const std::string text = tarn::text::seconds(duration);

    // Positional notation: [-]digits[.digits], no exponent, no trailing zero after the point.
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    const std::size_t point = rest.find('.');
    const std::string_view whole = rest.substr(0, point);
    require(!whole.empty() && whole.find_first_not_of("0123456789") == std::string_view::npos,
            "seconds begin with digits");
    require(whole.size() == 1 || whole.front() != '0', "no leading zero");
    if (point != std::string_view::npos) {
        const std::string_view fraction = rest.substr(point + 1);
        require(!fraction.empty() &&
                    fraction.find_first_not_of("0123456789") == std::string_view::npos,
                "a fraction is digits");
        require(fraction.back() != '0', "no trailing zero");
    }

    // The double that the rule writes: whole seconds plus the nanoseconds left over.
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const double expected = static_cast<double>(whole_seconds.count()) +
                            static_cast<double>((duration - whole_seconds).count()) / 1e9;
    const double read = std::strtod(text.c_str(), nullptr);
    require(read == expected, "the seconds read back to the same double");

    // The fewest digits: one significant digit less no longer reads back.
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    const std::size_t first = digits.find_first_not_of('0');
    const std::size_t last = digits.find_last_not_of('0');
    const std::size_t significant = first == std::string::npos ? 0 : last - first + 1;
    if (significant > 1) {
        std::array<char, 64> shorter{};
        const auto [end, error] =
            std::to_chars(shorter.data(), shorter.data() + shorter.size(), expected,
                          std::chars_format::scientific, static_cast<int>(significant) - 2);
        require(error == std::errc{}, "the shorter form can be written");
        *end = '\0';
        require(std::strtod(shorter.data(), nullptr) != expected, "the seconds are the shortest");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tarn::fuzzing::keep_reports_visible();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = tarn::text::lossy_utf8(bytes);
    check_lossy(bytes, text);
    check_json(text);
    check_xml(bytes, text);
    check_seconds(data, size);
    return 0;
}
