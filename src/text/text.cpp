#include "text/text.hpp"

#include "core/utf8.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace tarn::text {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD

// Replaces every occurrence of `from` by `to`, scanning left to right without overlaps.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos;
         found = text.find(from, start)) {
        out.append(text.substr(start, found - start));
        out.append(to);
        start = found + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// The UTF-8 sequences of the two noncharacters U+FFFE and U+FFFF, which XML 1.0 forbids.
bool is_forbidden_noncharacter(std::string_view utf8, std::size_t at) {
    return utf8.substr(at, 3) == "\xEF\xBF\xBE" || utf8.substr(at, 3) == "\xEF\xBF\xBF";
}

// C0 controls other than tab, line feed and carriage return are not XML characters.
bool is_forbidden_control(unsigned char byte) {
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Step step = first_utf8_step(bytes);
        if (step.well_formed) {
            out.append(bytes.substr(0, step.length));
        } else {
            out.append(replacement_character);
        }
        bytes.remove_prefix(step.length);
    }
    return out;
}

std::string json_escape(std::string_view text) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::string_view short_form;
        switch (byte) {
            case '\b': short_form = "\\b"; break;
            case '\t': short_form = "\\t"; break;
            case '\n': short_form = "\\n"; break;
            case '\f': short_form = "\\f"; break;
            case '\r': short_form = "\\r"; break;
            case '"': short_form = "\\\""; break;
            case '\\': short_form = "\\\\"; break;
            default:
                if (byte >= 0x20 && byte != 0x7F) continue;
        }
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        if (!short_form.empty()) {
            out.append(short_form);
        } else {
            out.append("\\u00");
            out.push_back(hex_digits[byte >> 4]);
            out.push_back(hex_digits[byte & 0x0F]);
        }
    }
    out.append(text.substr(run_start));
    return out;
}

namespace {

double as_seconds(Duration duration) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanos = duration - whole;
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

std::string seconds(Duration duration) {
    // The shortest round-trip digits come from to_chars in scientific form, which always has
    // the shape "[-]d[.ddd]e±XX"; they are then placed around the decimal point by hand, since
    // the general form would switch to an exponent for small or large values.
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                            as_seconds(duration), std::chars_format::scientific);
    if (error != std::errc{}) return "0";
    const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

    std::string out;
    std::string_view rest = scientific;
    if (rest.front() == '-') {
        out.push_back('-');
        rest.remove_prefix(1);
    }
    const std::size_t e_at = rest.find('e');
    std::string digits;
    for (char c : rest.substr(0, e_at)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exponent_text = rest.substr(e_at + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    (void)std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(),
                          exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (digits == "0") return "0";

    // The first digit stands for 10^exponent.
    const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
    const auto digit_count = static_cast<long>(digits.size());
    if (point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else if (point >= digit_count) {
        out.append(digits);
        out.append(static_cast<std::size_t>(point - digit_count), '0');
    } else {
        out.append(digits.substr(0, static_cast<std::size_t>(point)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(point)));
    }
    return out;
}

std::string fixed_seconds(Duration duration, int decimals) {
    std::array<char, 400> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                            as_seconds(duration), std::chars_format::fixed,
                                            decimals);
    if (error != std::errc{}) return "0";
    return std::string(buffer.data(), end);
}

std::string cdata(std::string_view bytes) {
    std::string text = xml_allowed(lossy_utf8(bytes));
    text = replace_all(text, "]]>", "]]]]><![CDATA[>");
    text = replace_all(text, "<?", "<]]><![CDATA[?");
    text = replace_all(text, "\n", "]]>&#xA;<![CDATA[");
    text = replace_all(text, "<![CDATA[]]>", "");
    return "<![CDATA[" + text + "]]>";
}

std::string xml_allowed(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (is_forbidden_control(static_cast<unsigned char>(utf8[i]))) {
            out.append(replacement_character);
        } else if (is_forbidden_noncharacter(utf8, i)) {
            out.append(replacement_character);
            i += 2;
        } else {
            out.push_back(utf8[i]);
        }
    }
    return out;
}

std::string xml_attribute(std::string_view utf8) {
    const std::string allowed = xml_allowed(utf8);
    std::string out;
    out.reserve(allowed.size());
    for (char c : allowed) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&quot;"); break;
            // Attribute-value normalisation would turn these into spaces; references keep them.
            case '\t': out.append("&#x9;"); break;
            case '\n': out.append("&#xA;"); break;
            case '\r': out.append("&#xD;"); break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace tarn::text
