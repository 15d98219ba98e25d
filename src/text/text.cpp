#include "text/text.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Sixteen bytes at a time: long runs of ordinary text are copied a block at a time, and the
// first byte of interest in a block is found from a mask (bit k for byte k) instead of a look at
// each byte. SSE2 belongs to every x86-64 processor; elsewhere the masks come from tables.
constexpr std::size_t block_bytes = 16;

template <class Select>
std::uint32_t marks_by_byte(const char* at, Select&& selected) {
    std::uint32_t marks = 0;
    for (std::size_t k = 0; k < block_bytes; ++k) {
        if (selected(static_cast<unsigned char>(at[k]))) marks |= 1U << k;
    }
    return marks;
}

#if defined(__SSE2__)
__m128i load_block(const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
__m128i bytes_equal(__m128i bytes, char value) {
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(value));
}
__m128i bytes_below_space(__m128i bytes) {
    return bytes_equal(_mm_max_epu8(bytes, _mm_set1_epi8(0x1F)), 0x1F);
}
std::uint32_t marks_of(__m128i selected) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(selected));
}
#endif

// Bytes outside ASCII.
std::uint32_t high_marks(const char* at) {
#if defined(__SSE2__)
    return marks_of(load_block(at));
#else
    return marks_by_byte(at, [](unsigned char byte) { return byte >= 0x80; });
#endif
}

// The first marked byte of a block, or the block's size when none is marked.
std::size_t first_marked(std::uint32_t marks) {
    return marks == 0 ? block_bytes : static_cast<std::size_t>(std::countr_zero(marks));
}


}  // namespace

// Room at the end of a string, written through a plain pointer: a transformation of many small
// pieces would otherwise pay a string append for each. Callers make sure of room for what they
// put next; the string is cut back to what was written when the room goes.
class ReservedRoom {
public:
    ReservedRoom(std::string& out, std::size_t expected) : out_(out) {
        const std::size_t used = out.size();
        out.resize(used + expected);
        at_ = out.data() + used;
        end_ = out.data() + out.size();
    }
    ~ReservedRoom() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }
    ReservedRoom(const ReservedRoom&) = delete;
    ReservedRoom& operator=(const ReservedRoom&) = delete;

    void make_room(std::size_t bytes) {
        if (static_cast<std::size_t>(end_ - at_) >= bytes) return;
        const auto used = static_cast<std::size_t>(at_ - out_.data());
        out_.resize(used + std::max<std::size_t>(bytes, 4096));
        at_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }
    void put(char c) { *at_++ = c; }
    void put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    // The first `count` bytes of a block (the room must hold the whole block).
    void put_block_start(const char* block, std::size_t count) {
        std::memcpy(at_, block, block_bytes);
        at_ += count;
    }

private:
    std::string& out_;
    char* at_;
    char* end_;
};

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    LossyUtf8Stream stream;
    stream.decode(bytes, out);
    stream.finish(out);
    return out;
}

void LossyUtf8Stream::decode(std::string_view bytes, std::string& out) {
    decode(bytes, [&out](std::string_view text) { out.append(text); });
}

void LossyUtf8Stream::decode(std::string_view bytes, const TextTaker& take) {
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
        take(step.well_formed ? start.substr(0, step.length) : replacement_character);
        bytes.remove_prefix(step.length - held_size_);
        held_size_ = 0;
    }
    std::size_t run_start = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // ASCII needs no decoding; it is skipped a block at a time.
        while (at + block_bytes <= bytes.size() && high_marks(bytes.data() + at) == 0) {
            at += block_bytes;
        }
        if (at == bytes.size()) break;
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Step step = first_utf8_step(bytes.substr(at));
        if (step.well_formed) {
            at += step.length;
            continue;
        }
        if (run_start < at) take(bytes.substr(run_start, at - run_start));
        if (at + step.length == bytes.size()) {
            // Maybe a character that the next part completes.
            for (std::size_t i = 0; i < step.length; ++i) held_[i] = bytes[at + i];
            held_size_ = step.length;
            return;
        }
        take(replacement_character);
        at += step.length;
        run_start = at;
    }
    if (run_start < bytes.size()) take(bytes.substr(run_start));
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

// The bytes the JSON string rule escapes; every other byte is copied in runs.
constexpr std::array<bool, 256> json_special = [] {
    std::array<bool, 256> table{};
    for (int byte = 0; byte < 0x20; ++byte) table[byte] = true;
    for (const unsigned char byte : {'"', '\\', '\x7F'}) table[byte] = true;
    return table;
}();

namespace {

std::uint32_t json_special_marks(const char* at) {
#if defined(__SSE2__)
    const __m128i bytes = load_block(at);
    return marks_of(_mm_or_si128(_mm_or_si128(bytes_below_space(bytes), bytes_equal(bytes, '"')),
                                 _mm_or_si128(bytes_equal(bytes, '\\'), bytes_equal(bytes, 0x7F))));
#else
    return marks_by_byte(at, [](unsigned char byte) { return json_special[byte]; });
#endif
}

}  // namespace

void append_json_escaped(std::string_view text, std::string& out) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    constexpr std::size_t block = 4096;
    for (std::size_t start = 0; start < text.size(); start += block) {
        const std::string_view part = text.substr(start, block);
        ReservedRoom room(out, part.size() + 64);
        std::size_t i = 0;
        while (i < part.size()) {
            room.make_room(block_bytes + 6);  // a block, then "\u001f"
            if (i + block_bytes <= part.size()) {
                const std::size_t plain = first_marked(json_special_marks(part.data() + i));
                room.put_block_start(part.data() + i, plain);
                i += plain;
                if (plain == block_bytes) continue;
            } else if (!json_special[static_cast<unsigned char>(part[i])]) {
                room.put(part[i++]);
                continue;
            }
            const auto byte = static_cast<unsigned char>(part[i++]);
            switch (byte) {
                case '\b': room.put("\\b"); break;
                case '\t': room.put("\\t"); break;
                case '\n': room.put("\\n"); break;
                case '\f': room.put("\\f"); break;
                case '\r': room.put("\\r"); break;
                case '"': room.put("\\\""); break;
                case '\\': room.put("\\\\"); break;
                default:
                    room.put("\\u00");
                    room.put(hex_digits[byte >> 4]);
                    room.put(hex_digits[byte & 0x0F]);
            }
        }
    }
}

namespace {

double as_seconds(Duration duration) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanos = duration - whole;
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

// The digits of `value` in scientific form, "[-]d[.ddd]e±XX", as few as read back to it. printf
// rounds correctly, so the first precision whose text reads back is the shortest, and of the
// texts that short it is the nearest to the value. Through printf rather than to_chars, whose
// floating-point part brings the maths library into every runner's start-up.
std::string_view shortest_scientific(double value, std::array<char, 64>& buffer) {
    constexpr int round_trip_precision = 16;  // 17 significant digits always read back
    for (int precision = 0;; ++precision) {
        const int length = std::snprintf(buffer.data(), buffer.size(), "%.*e", precision, value);
        if (length <= 0) return {};
        if (precision == round_trip_precision || std::strtod(buffer.data(), nullptr) == value) {
            return {buffer.data(), static_cast<std::size_t>(length)};
        }
    }
}

}  // namespace

std::string seconds(Duration duration) {
    // The digits are placed around the decimal point by hand, since printf's general form would
    // switch to an exponent for small or large values.
    std::array<char, 64> buffer{};
    const std::string_view scientific = shortest_scientific(as_seconds(duration), buffer);
    if (scientific.empty()) return "0";

    std::string out;
    std::string_view rest = scientific;
    if (rest.front() == '-') {
        out.push_back('-');
        rest.remove_prefix(1);
    }
    const std::size_t e_at = rest.find('e');
    std::string digits;
    // Digits only: the decimal point is the locale's, which a test may have changed.
    for (char c : rest.substr(0, e_at)) {
        if (c >= '0' && c <= '9') digits.push_back(c);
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
    const int length = std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals,
                                     as_seconds(duration));
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return "0";
    // printf's decimal point is the locale's, which a test may have changed; the report's is
    // always ".".
    const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t integer_end = text.find_first_not_of("-0123456789");
    if (integer_end == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, integer_end));
    out.push_back('.');
    for (const char c : text.substr(integer_end)) {
        if (is_digit(c)) out.push_back(c);
    }
    return out;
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
// sections ("]]>&#xA;<![CDATA["), and a section that one line feed opens and the next closes at
// once is left out. Only the sections this writer opens are left out: text of the test's own
// that looks like a section start stays text.
namespace {
constexpr std::string_view section_start = "<![CDATA[";
constexpr std::string_view section_end = "]]>";
}  // namespace

// The bytes that need a look: controls, the characters of "]]>" and "<?", and the lead byte
// of U+FFFE and U+FFFF. Everything else is copied in runs.
constexpr std::array<bool, 256> cdata_special = [] {
    std::array<bool, 256> table{};
    for (int byte = 0; byte < 0x20; ++byte) table[byte] = true;
    for (const unsigned char byte : {']', '>', '<', '?', '\xEF'}) table[byte] = true;
    return table;
}();

void CdataStream::begin(std::string& out) { out.append(section_start); }

void CdataStream::add(std::string_view bytes, std::string& out) {
    decoder_.decode(bytes, [&](std::string_view text) { add_text(text, out); });
}

void CdataStream::finish(std::string& out) {
    std::string rest;
    decoder_.finish(rest);
    add_text(rest, out);
    if (matched_ != 0) out.append(section_start);
    matched_ = 0;
    out.append(section_end);
}

namespace {

std::uint32_t cdata_special_marks(const char* at) {
#if defined(__SSE2__)
    const __m128i bytes = load_block(at);
    const __m128i brackets = _mm_or_si128(bytes_equal(bytes, ']'), bytes_equal(bytes, '>'));
    const __m128i instruction = _mm_or_si128(bytes_equal(bytes, '<'), bytes_equal(bytes, '?'));
    const __m128i other = _mm_or_si128(bytes_below_space(bytes),
                                       bytes_equal(bytes, static_cast<char>(0xEF)));
    return marks_of(_mm_or_si128(_mm_or_si128(brackets, instruction), other));
#else
    return marks_by_byte(at, [](unsigned char byte) { return cdata_special[byte]; });
#endif
}

}  // namespace

void CdataStream::add_text(std::string_view utf8, std::string& out) {
    constexpr std::size_t block = 4096;
    while (!utf8.empty()) {
        // A block ends inside no character: a noncharacter's three bytes are read at once.
        std::size_t length = std::min(block, utf8.size());
        while (length < utf8.size() && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) {
            ++length;
        }
        // Room for some growth; a line feed alone adds sixteen bytes.
        ReservedRoom room(out, length + length / 2 + 64);
        add_block(utf8.substr(0, length), room);
        utf8.remove_prefix(length);
    }
}

void CdataStream::add_block(std::string_view utf8, ReservedRoom& room) {
    // At most seventeen bytes for one (a line feed), and a held-back section start before them.
    constexpr std::size_t most_for_one = std::max<std::size_t>(17 + 12, block_bytes);
    std::size_t i = 0;
    while (i < utf8.size()) {
        room.make_room(most_for_one);
        if (i + block_bytes <= utf8.size()) {
            const std::size_t plain = first_marked(cdata_special_marks(utf8.data() + i));
            if (plain != 0) {
                if (matched_ == 0) {
                    room.put_block_start(utf8.data() + i, plain);
                } else {
                    emit(utf8.substr(i, plain), room);
                }
                closing_brackets_ = 0;
                after_less_than_ = false;
                i += plain;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (!cdata_special[byte] || byte == '\t' || byte == '\r') {
            emit_without_less_than(utf8.substr(i, 1), room);
            closing_brackets_ = 0;
            after_less_than_ = false;
            ++i;
            continue;
        }
        const bool was_after_less_than = std::exchange(after_less_than_, false);
        const int brackets = std::exchange(closing_brackets_, 0);
        switch (byte) {
            case ']':
                closing_brackets_ = std::min(brackets + 1, 2);
                emit_without_less_than("]", room);
                break;
            case '>':
                if (brackets == 2) {
                    emit_cut("]]><![CDATA[>", room);
                } else {
                    emit_without_less_than(">", room);
                }
                break;
            case '<':
                after_less_than_ = true;
                emit("<", room);
                break;
            case '?':
                if (was_after_less_than) {
                    emit_cut("]]><![CDATA[?", room);
                } else {
                    emit_without_less_than("?", room);
                }
                break;
            case '\n':
                if (matched_ == 0) {
                    // The new section's start is held back: the next line feed would empty it.
                    room.put("]]>&#xA;");
                    matched_ = section_start.size();
                } else {
                    // The section held back stays empty: only the reference goes out, and the
                    // next section's start is held back in its place.
                    room.put("&#xA;");
                }
                break;
            case 0xEF:
                if (is_forbidden_noncharacter(utf8, i)) {
                    emit_without_less_than(replacement_character, room);
                    i += 2;
                } else {
                    emit_without_less_than(utf8.substr(i, 1), room);
                }
                break;
            default:  // a control that XML forbids
                emit_without_less_than(replacement_character, room);
        }
        ++i;
    }
}

void CdataStream::emit_without_less_than(std::string_view text, ReservedRoom& out) {
    // Without a held-back section start, straight out.
    if (matched_ == 0) {
        out.put(text);
    } else {
        emit(text, out);
    }
}

void CdataStream::emit_cut(std::string_view text, ReservedRoom& out) {
    // A cut section ("]]><![CDATA[" and the character) is never empty.
    if (matched_ == 0) {
        out.put(text);
    } else {
        emit(text, out);
    }
}

void CdataStream::emit(std::string_view text, ReservedRoom& out) {
    out.make_room(text.size() + section_start.size());
    // Text after a held-back section start shows that the section is not empty.
    if (matched_ != 0) {
        out.put(section_start);
        matched_ = 0;
    }
    out.put(text);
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
