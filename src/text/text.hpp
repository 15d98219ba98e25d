// Text helpers shared by the console, JSON and JUnit writers.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/duration.hpp"

namespace tarn::text {

// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart with U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The same decoding for bytes that arrive in parts (captured output comes in pieces, and large
// output is handled a slice at a time): the text equals lossy_utf8 of the parts joined. A
// character cut at the end of a part is held back until the next part or the end completes it,
// so every call appends whole characters only.
class LossyUtf8Stream {
public:
    // Appends the text of `bytes` to `out`.
    void decode(std::string_view bytes, std::string& out);
    // Hands the text of `bytes` to `take` in pieces of whole characters, without a copy where
    // the bytes are well formed.
    using TextTaker = std::function<void(std::string_view)>;
    void decode(std::string_view bytes, const TextTaker& take);
    // The input has ended: appends U+FFFD for a held-back sequence that was never completed.
    void finish(std::string& out);

private:
    std::array<char, 4> held_{};
    std::size_t held_size_ = 0;
};

// The JSON string rule: 0x00-0x1F and 0x7F as \uXXXX except \b \t \n \f \r; \" and \\;
// every other byte copied. The result goes between double quotes.
[[nodiscard]] std::string json_escape(std::string_view text);
// The same, appended to `out`.
void append_json_escaped(std::string_view text, std::string& out);

// Shortest round-trip decimal seconds in positional notation: 0, 0.0015, 2, 61.25.
[[nodiscard]] std::string seconds(Duration duration);

// Seconds with a fixed number of decimals, for the console: 0.002, 1.25.
[[nodiscard]] std::string fixed_seconds(Duration duration, int decimals);

// Captured output wrapped in CDATA sections, line feeds as &#xA; references. The bytes are
// decoded lossily and characters that XML 1.0 forbids become U+FFFD, so that the document
// stays readable by XML parsers whatever a test printed.
[[nodiscard]] std::string cdata(std::string_view bytes);

class ReservedRoom;

// The same text built from bytes that arrive in parts, in one pass: begin, add each part, finish.
// Each call appends to `out`, so the caller can write out what has been built between parts.
class CdataStream {
public:
    void begin(std::string& out);
    void add(std::string_view bytes, std::string& out);
    void finish(std::string& out);

private:
    void add_text(std::string_view utf8, std::string& out);
    void add_block(std::string_view utf8, ReservedRoom& room);
    // Text for the document, after the section start held back, if any.
    void emit(std::string_view text, ReservedRoom& out);
    void emit_without_less_than(std::string_view text, ReservedRoom& out);
    void emit_cut(std::string_view text, ReservedRoom& out);

    LossyUtf8Stream decoder_;
    int closing_brackets_ = 0;  // "]" just before, up to two: a ">" now would close the section
    bool after_less_than_ = false;  // "<" just before: a "?" now would open an instruction
    // The length of a section start held back after a line feed, until text shows the section
    // is not empty; 0 when none is held.
    std::size_t matched_ = 0;
};

// Characters that XML 1.0 allows, others replaced by U+FFFD (input must be valid UTF-8).
[[nodiscard]] std::string xml_allowed(std::string_view utf8);

// An attribute value: quotes, <, >, & and control characters as references, on one line.
[[nodiscard]] std::string xml_attribute(std::string_view utf8);

}  // namespace tarn::text
