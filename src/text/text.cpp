#include "text/text.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <utility>

namespace tarn::text {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD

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
    LossyUtf8Stream stream;
    stream.decode(bytes, out);
    stream.finish(out);
    return out;
}

void LossyUtf8Stream::decode(std::string_view bytes, std::string& out) {
    if (held_size_ != 0) {
        // Complete the held-back sequence from the first bytes of this part; it needs at most
        // four bytes in all.
        std::array<char, 4> joined = held_;
        const std::size_t added = std::min(bytes.size(), joined.size() - held_size_);
        for (std::size_t i = 0; i < added; ++i) joined[held_size_ + i] = bytes[i];
        const std::string_view start(joined.data(), held_size_ + added);
        const Utf8Step step = first_utf8_step(start);
        if (!step.well_formed && step.length == start.size() && start.size() < joined.size()) {
            // Still cut short: this part was too small to finish it.
            held_ = joined;
            held_size_ = start.size();
            return;
        }
        out.append(step.well_formed ? start.substr(0, step.length) : replacement_character);
        bytes.remove_prefix(step.length - held_size_);
        held_size_ = 0;
    }
    std::size_t run_start = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Step step = first_utf8_step(bytes.substr(at));
        if (step.well_formed) {
            at += step.length;
            continue;
        }
        out.append(bytes.substr(run_start, at - run_start));
        if (at + step.length == bytes.size()) {
            // Maybe a character that the next part completes.
            for (std::size_t i = 0; i < step.length; ++i) held_[i] = bytes[at + i];
            held_size_ = step.length;
            return;
        }
        out.append(replacement_character);
        at += step.length;
        run_start = at;
    }
    out.append(bytes.substr(run_start));
}

void LossyUtf8Stream::finish(std::string& out) {
    std::string_view rest(held_.data(), held_size_);
    held_size_ = 0;
    while (!rest.empty()) {
        const Utf8Step step = first_utf8_step(rest);
        out.append(step.well_formed ? rest.substr(0, step.length) : replacement_character);
        rest.remove_prefix(step.length);
    }
}

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    append_json_escaped(text, out);
    return out;
}

void append_json_escaped(std::string_view text, std::string& out) {
    static constexpr char hex_digits[] = "0123456789abcdef";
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
    std::string out;
    out.reserve(bytes.size() + 24);
    CdataStream stream;
    stream.begin(out);
    stream.add(bytes, out);
    stream.finish(out);
    return out;
}

// The text goes into CDATA sections. "]]>" would end a section, so it becomes "]]]]><![CDATA[>";
// "<?" is cut the same way ("<]]><![CDATA[?"); a line feed becomes a character reference between
// sections ("]]>&#xA;<![CDATA["), and a section left empty by that ("<![CDATA[]]>") is dropped.
namespace {
constexpr std::string_view section_start = "<![CDATA[";
constexpr std::string_view section_end = "]]>";
constexpr std::string_view empty_section = "<![CDATA[]]>";
}  // namespace

void CdataStream::begin(std::string& out) { out.append(section_start); }

void CdataStream::add(std::string_view bytes, std::string& out) {
    decoded_.clear();
    decoder_.decode(bytes, decoded_);
    add_text(decoded_, out);
}

void CdataStream::finish(std::string& out) {
    decoded_.clear();
    decoder_.finish(decoded_);
    add_text(decoded_, out);
    out.append(empty_section.substr(0, matched_));
    matched_ = 0;
    out.append(section_end);
}

void CdataStream::add_text(std::string_view utf8, std::string& out) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        const bool special = byte < 0x20 || byte == ']' || byte == '>' || byte == '<' ||
                             byte == '?' || byte == 0xEF;
        if (!special) continue;
        if (run_start < i) {
            emit(utf8.substr(run_start, i - run_start), out);
            closing_brackets_ = 0;
            after_less_than_ = false;
        }
        run_start = i + 1;
        const bool was_after_less_than = std::exchange(after_less_than_, false);
        const int brackets = std::exchange(closing_brackets_, 0);
        switch (byte) {
            case ']':
                closing_brackets_ = std::min(brackets + 1, 2);
                emit("]", out);
                break;
            case '>':
                emit(brackets == 2 ? "]]><![CDATA[>" : ">", out);
                break;
            case '<':
                after_less_than_ = true;
                emit("<", out);
                break;
            case '?':
                emit(was_after_less_than ? "]]><![CDATA[?" : "?", out);
                break;
            case '\n':
                emit("]]>&#xA;<![CDATA[", out);
                break;
            case 0xEF:
                if (is_forbidden_noncharacter(utf8, i)) {
                    emit(replacement_character, out);
                    i += 2;
                    run_start = i + 1;
                } else {
                    run_start = i;  // an allowed character: part of the next run
                }
                break;
            default:
                if (is_forbidden_control(byte)) {
                    emit(replacement_character, out);
                } else {
                    run_start = i;  // tab or carriage return: kept as they are
                }
        }
    }
    if (run_start < utf8.size()) {
        emit(utf8.substr(run_start), out);
        closing_brackets_ = 0;
        after_less_than_ = false;
    }
}

void CdataStream::emit(std::string_view text, std::string& out) {
    if (matched_ == 0 && text.find('<') == std::string_view::npos) {
        out.append(text);
        return;
    }
    for (const char c : text) {
        if (matched_ != 0 || c == '<') {
            if (c == empty_section[matched_]) {
                if (++matched_ == empty_section.size()) matched_ = 0;
                continue;
            }
            // No "<" inside the pattern but at its start: the held bytes go out, and this one
            // may begin a new match.
            out.append(empty_section.substr(0, matched_));
            matched_ = 0;
            if (c == '<') {
                matched_ = 1;
                continue;
            }
        }
        out.push_back(c);
    }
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
