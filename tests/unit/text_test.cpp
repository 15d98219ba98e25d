// The text helpers behind the JSON and JUnit reports: lossy UTF-8, the string rule, the seconds
// rule, CDATA wrapping and the XML mends.
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "support/approved.hpp"

namespace tarn::text {
namespace {

using std::chrono::nanoseconds;
using testing::escaped;

// Checks the text helpers in two ways: tables of written-out inputs and results, and random input
// compared with a plain reference. For lossy UTF-8 and CDATA the reference functions work on the
// whole text at once, while `PartedText` builds awkward text and cuts it into parts for the stream
// classes; both ways must give the same bytes. Seconds are compared with the standard library's
// digits and also read back as numbers. The fixed seeds repeat the same sequence of random
// numbers, so a failing round can be run again.
constexpr const char* fffd = "\xEF\xBF\xBD";

// The fields are strings with a length, so a case may hold a nul byte. Such an input must be built
// with a count, as the JSON table does, because a plain literal would end at the nul.
struct TextCase {
    const char* reason;
    std::string input;
    std::string expected;
};

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
    const std::string r = fffd;
    // A subpart is the longest start of a sequence that could still have become a character. F0 9F
    // 98 at the end is one such start and gives one U+FFFD, but E0 80 80 gives three: E0 cannot be
    // followed by 80, so it stands alone, and each 80 is then a lone continuation byte. Literals
    // such as "\x80" "b" are split because a hex escape would otherwise take the b as another
    // digit.
    const std::vector<TextCase> cases = {
        {"ascii passes through", "plain text\n", "plain text\n"},
        {"two-byte character passes through", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"boundaries of every sequence length pass through",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
         "\xF4\x8F\xBF\xBF",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
         "\xF4\x8F\xBF\xBF"},
        {"0xFF then A", "\xFF" "A", r + "A"},
        {"lone continuation byte", "a\x80" "b", "a" + r + "b"},
        {"two lone continuation bytes are two subparts", "\x80\xBF", r + r},
        {"two-byte sequence cut by the end", "x\xC3", "x" + r},
        {"three-byte sequence cut before an ASCII byte", "\xE2\x82" "A", r + "A"},
        {"four-byte sequence cut by the end", "\xF0\x9F\x98", r},
        {"overlong three-byte lead E0 80", "\xE0\x80\x80", r + r + r},
        {"overlong two-byte C0 AF", "\xC0\xAF", r + r},
        {"C1 is never a lead", "\xC1\xBF", r + r},
        {"surrogate ED A0 80", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF: F4 90", "\xF4\x90\x80\x80", r + r + r + r},
        {"F5 to FF are never leads", "\xF5\xF8\xFE\xFF", r + r + r + r},
        {"mixed subparts from the recommended-practice example",
         "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"a cut sequence followed by a whole one", "\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.reason << ": " << escaped(c.input);
    }
}

TEST(JsonEscape, NamedEscapes) {
    // Seven bytes have a short escape; the other control bytes and DEL take the four-digit form in
    // lowercase hex. The 0xFF case shows that the helper does not check UTF-8, so bytes from 0x80
    // up are copied as they are.
    const std::vector<TextCase> cases = {
        {"backspace", "\b", "\\b"},
        {"tab", "\t", "\\t"},
        {"line feed", "\n", "\\n"},
        {"form feed", "\f", "\\f"},
        {"carriage return", "\r", "\\r"},
        {"double quote", "\"", "\\\""},
        {"backslash", "\\", "\\\\"},
        {"nul takes the four-digit form", std::string(1, '\0'), "\\u0000"},
        {"vertical tab takes the four-digit form", "\v", "\\u000b"},
        {"escape uses lowercase hex", "\x1B", "\\u001b"},
        {"unit separator", "\x1F", "\\u001f"},
        {"delete", "\x7F", "\\u007f"},
        {"slash is not escaped", "a/b", "a/b"},
        {"non-ASCII bytes pass through", "\xC3\xA9\xFF", "\xC3\xA9\xFF"},
        {"runs around escapes are kept whole", "say \"hi\"\tnow\\", "say \\\"hi\\\"\\tnow\\\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_escape(c.input), c.expected) << c.reason;
    }
}

TEST(JsonEscape, EscapesExactlyThirtyFiveByteValues) {
    // The sum is 32 control bytes below 0x20, plus DEL, the double quote and the backslash: 35.
    // The loop checks that nothing else is escaped, and the total that none of these is missed.
    int escaped_count = 0;
    for (int value = 0; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        const std::string out = json_escape(byte);
        if (out == byte) continue;
        ++escaped_count;
        EXPECT_EQ(out.front(), '\\') << "byte " << value;
        EXPECT_TRUE(value < 0x20 || value == 0x7F || value == '"' || value == '\\')
            << "byte " << value << " should be copied";
    }
    EXPECT_EQ(escaped_count, 35);
}

TEST(Seconds, WritesShortestPlainDecimal) {
    struct Case {
        const char* reason;
        nanoseconds duration;
        const char* expected;
    };
    // Zeros at the end of a fraction are dropped, and the point goes when no fraction is left, but
    // zeros of a whole number stay: 61'250'000'000 ns gives 61.25, while 3600 s stays 3600. Very
    // small values are written out in full, because an exponent is not allowed.
    const std::vector<Case> cases = {
        {"zero has no point", nanoseconds(0), "0"},
        {"1.5 ms", nanoseconds(1'500'000), "0.0015"},
        {"whole seconds have no point", std::chrono::seconds(2), "2"},
        {"nine significant digits", nanoseconds(123'456'789), "0.123456789"},
        {"one nanosecond has no exponent", nanoseconds(1), "0.000000001"},
        {"ten nanoseconds", nanoseconds(10), "0.00000001"},
        {"over a minute", nanoseconds(61'250'000'000), "61.25"},
        {"whole number with trailing zeros", std::chrono::seconds(3600), "3600"},
        {"seconds and one nanosecond", nanoseconds(1'000'000'001), "1.000000001"},
        {"large whole value", std::chrono::seconds(9'000'000'000), "9000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seconds(c.duration), c.expected) << c.reason;
    }
}

// The digits are the standard library's shortest round-trip digits (whose positional form is
// the rule), also for values whose shortest digits need many places.
TEST(Seconds, HasTheShortestRoundTripDigits) {
    std::mt19937_64 random(20261219);
    std::uniform_int_distribution<std::int64_t> nanos_of(0, 999'999'999);
    std::uniform_int_distribution<std::int64_t> secs_of(0, 1'000'000);
    // These fixed values come before the random ones: the shortest and longest fraction of a
    // second, values just above a whole second, and tenths that a double cannot hold exactly.
    std::vector<nanoseconds> durations = {nanoseconds(1), nanoseconds(999'999'999),
                                          nanoseconds(1'000'000'001), nanoseconds(3'000'000'003),
                                          nanoseconds(100'000'000), nanoseconds(300'000'000)};
    for (int i = 0; i < 20000; ++i) {
        // Every third duration is below one second, where a fraction may start with many zeros.
        durations.push_back(std::chrono::seconds(i % 3 == 0 ? 0 : secs_of(random)) +
                            nanoseconds(nanos_of(random)));
    }
    for (const nanoseconds duration : durations) {
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
        // The double is made from whole seconds plus nanoseconds / 1e9. Dividing the total
        // nanoseconds in one step can round to a neighbouring double, whose shortest digits may
        // differ, so the order of these operations is part of what is compared.
        const double value = static_cast<double>(whole.count()) +
                             static_cast<double>((duration - whole).count()) / 1e9;
        // With at most seven digits before the point and a double's 17 significant digits, the
        // text stays well below 64 characters. `to_chars` writes no closing nul, so the string is
        // built up to the returned end.
        std::array<char, 64> reference{};
        const auto end = std::to_chars(reference.data(), reference.data() + reference.size(),
                                       value, std::chars_format::fixed).ptr;
        ASSERT_EQ(seconds(duration), std::string(reference.data(), end)) << duration.count();
    }
}

TEST(Seconds, RandomDurationsReadBackExactly) {
    std::mt19937_64 random(20240607);
    std::uniform_int_distribution<std::int64_t> nanos_of(0, 999'999'999);
    std::uniform_int_distribution<std::int64_t> secs_of(0, 100'000);
    // Accepts a lone 0, a whole number without leading zeros, or a decimal whose last digit is not
    // 0. That rules out signs, exponents, a bare point and trailing zeros.
    const std::regex plain("0|[1-9][0-9]*|(0|[1-9][0-9]*)\\.[0-9]*[1-9]");
    for (int i = 0; i < 20000; ++i) {
        const std::int64_t whole = (i % 2 == 0) ? 0 : secs_of(random);
        const std::int64_t nanos = nanos_of(random);
        const std::string text = seconds(std::chrono::seconds(whole) + nanoseconds(nanos));
        ASSERT_TRUE(std::regex_match(text, plain)) << text;
        const double expected = static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
        // No duration here is negative, so a value that was never written could not pass as the
        // expected one.
        double read_back = -1;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), read_back);
        ASSERT_EQ(parsed.ec, std::errc{}) << text;
        // The parser must use up the whole text; otherwise a correct number with stray characters
        // after it would pass.
        ASSERT_EQ(parsed.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(read_back, expected) << text;
    }
}

TEST(FixedSeconds, RoundsToTheGivenDecimals) {
    // Unlike `seconds`, this form keeps its zeros, so the number of decimals is fixed: 1.234567891
    // s at three decimals rounds up to 1.235, and 61 s at two gives 61.00.
    EXPECT_EQ(fixed_seconds(nanoseconds(0), 3), "0.000");
    EXPECT_EQ(fixed_seconds(nanoseconds(2'000'000), 3), "0.002");
    EXPECT_EQ(fixed_seconds(nanoseconds(1'234'567'891), 3), "1.235");
    EXPECT_EQ(fixed_seconds(nanoseconds(1'250'000'000), 2), "1.25");
    EXPECT_EQ(fixed_seconds(std::chrono::seconds(61), 2), "61.00");
}

TEST(Cdata, WrapsCapturedOutput) {
    const std::string r = fffd;
    // A line feed closes the section, is written as a reference and opens a new section, since
    // references are not read inside CDATA. A section left empty between two line feeds is
    // dropped, but the first and the last stay even when empty. The marker "]]>" would end the
    // section early, so its "]]" goes into one section and its ">" into the next; "<?" is cut
    // between its two characters in the same way.
    const std::vector<TextCase> cases = {
        {"empty output is one empty section", "", "<![CDATA[]]>"},
        {"line feeds become references, empty section at the end remains", "hello\nworld\n",
         "<![CDATA[hello]]>&#xA;<![CDATA[world]]>&#xA;<![CDATA[]]>"},
        {"consecutive line feeds leave no empty section between them", "a\n\nb",
         "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
        {"leading line feed keeps the empty section at the start", "\nx",
         "<![CDATA[]]>&#xA;<![CDATA[x]]>"},
        {"]]> is split between two sections", "a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"<? is split between two sections", "<?xml", "<![CDATA[<]]><![CDATA[?xml]]>"},
        {"]]> before a line feed", "]]>\n", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>"},
        {"carriage return and tab stay", "a\r\tb", "<![CDATA[a\r\tb]]>"},
        {"ill-formed UTF-8 becomes U+FFFD", "\xFF" "A", "<![CDATA[" + r + "A]]>"},
        {"controls XML forbids become U+FFFD", "\x01\x1B[31m", "<![CDATA[" + r + r + "[31m]]>"},
        {"noncharacters U+FFFE and U+FFFF become U+FFFD", "\xEF\xBF\xBE\xEF\xBF\xBF",
         "<![CDATA[" + r + r + "]]>"},
        {"text that looks like an empty section is kept", "<![CDATA[]]>",
         "<![CDATA[<![CDATA[]]]]><![CDATA[>]]>"},
        // Found by the text fuzz target: the opening was taken for an empty section once the
        // line feed after it had become a reference, and dropped.
        {"a section opening of its own before a line feed is kept", "a<![CDATA[\nb",
         "<![CDATA[a<![CDATA[]]>&#xA;<![CDATA[b]]>"},
        {"and between two line feeds", "\n<![CDATA[\n",
         "<![CDATA[]]>&#xA;<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cdata(c.input), c.expected) << c.reason;
    }
}

TEST(XmlAllowed, ReplacesOnlyCharactersXmlForbids) {
    // The string is filled byte by byte, so it includes the nul. Of the 32 control bytes, tab,
    // line feed and carriage return stay and the other 29 become U+FFFD.
    std::string controls;
    std::string expected;
    for (int value = 0; value < 0x20; ++value) {
        controls.push_back(static_cast<char>(value));
        const bool kept = value == '\t' || value == '\n' || value == '\r';
        expected += kept ? std::string(1, static_cast<char>(value)) : std::string(fffd);
    }
    EXPECT_EQ(xml_allowed(controls), expected);

    // These characters lie at the edges of what is replaced: U+FFFC and U+FFFD come directly
    // before the forbidden U+FFFE and U+FFFF, and U+10FFFF is the last code point.
    const std::string kept = "\x7F\xC2\x80\xC2\x9F\xEF\xBF\xBD\xF4\x8F\xBF\xBF\xEF\xBF\xBC";
    EXPECT_EQ(xml_allowed(kept), kept) << "DEL, C1 controls, U+FFFD, U+10FFFF, U+FFFC are allowed";
    EXPECT_EQ(xml_allowed("a\xEF\xBF\xBE" "b\xEF\xBF\xBF"),
              std::string("a").append(fffd).append("b").append(fffd));
}

TEST(XmlAttribute, KeepsTheValueWellFormedOnOneLine) {
    // An XML parser turns a raw tab or line break in an attribute into a space, so these are
    // written as references, which survive reading. Forbidden controls have no valid reference in
    // XML 1.0 and become U+FFFD.
    const std::vector<TextCase> cases = {
        {"names of the real table are unchanged", "tests::patch_grid_uses_valid_convolution_extent",
         "tests::patch_grid_uses_valid_convolution_extent"},
        {"markup characters", "a \"b\" <c> & d", "a &quot;b&quot; &lt;c&gt; &amp; d"},
        {"line breaks and tab as references", "one\ntwo\r\tthree", "one&#xA;two&#xD;&#x9;three"},
        {"forbidden control", "bell\x07", std::string("bell") + fffd},
        {"non-ASCII passes through", "caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml_attribute(c.input), c.expected) << c.reason;
    }
}


// ---- Text that arrives in parts -----------------------------------------------------------
// Captured output reaches the writers in pieces and is turned into text a slice at a time, so
// any boundary may fall inside a character, an escape or a "]]>". The streaming forms must give
// exactly what the rules give for the whole text at once; the whole-text rules are restated
// here in their plainest form, step by step, as the reference.

std::string reference_lossy_utf8(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        // The step must cover at least one byte of a non-empty view, or this loop would not end.
        // For an ill-formed step the length is that of the subpart, which one U+FFFD replaces as a
        // whole.
        const Utf8Step step = first_utf8_step(bytes);
        out.append(step.well_formed ? bytes.substr(0, step.length) : std::string_view(fffd));
        bytes.remove_prefix(step.length);
    }
    return out;
}

// `from` must not be empty: an empty text is found at `start` again and again, and the loop would
// not end.
std::string reference_replace_all(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string::npos;
         found = text.find(from, start)) {
        out.append(text, start, found - start);
        out.append(to);
        // The search goes on in the source text behind the match, so inserted text is not
        // searched. That matters for "]]>", whose replacement contains "]]>" itself.
        start = found + from.size();
    }
    out.append(text, start);
    return out;
}

// Line by line: each line's section, joined by line-feed references; an empty line between two
// others has no section.
std::string reference_cdata(std::string_view bytes) {
    // Decoding comes first, so the XML rule sees whole characters. U+FFFD is allowed in XML, so
    // the second step leaves the replacements of the first alone.
    const std::string text = xml_allowed(reference_lossy_utf8(bytes));
    // Starts with one line, so empty input still gives one empty section.
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "&#xA;";
        // For "a\n\nb" the lines are a, an empty one and b. The middle one adds its reference but
        // no section, which leaves two references in a row. For "\n" both lines are empty but are
        // the first and the last, so both keep their sections.
        if (i > 0 && i + 1 < lines.size() && lines[i].empty()) continue;
        // This replacement must run before the one for "<?". The text which that one inserts
        // contains "]]>", and the reverse order would split it again.
        std::string section = reference_replace_all(lines[i], "]]>", "]]]]><![CDATA[>");
        section = reference_replace_all(section, "<?", "<]]><![CDATA[?");
        out += "<![CDATA[" + section + "]]>";
    }
    return out;
}

// Random text built from the fragments every rule cares about, cut at random places.
class PartedText {
public:
    explicit PartedText(std::uint64_t seed) : random_(seed) {}

    std::string text(std::size_t fragments) {
        // Many pieces are halves that join by chance: "]" and ">" can add up to "]]>", and C3
        // followed by A9 makes one character. Others are whole or cut characters, surrogates and
        // noncharacters.
        static const std::vector<std::string> pieces = {
            "a", "plain words ", "]", ">", "<", "?", "]]>", "<?", "\n", "\n\n", "<![CDATA[",
            "<![CDATA[\n", "\t", "\r", "\x01", "\x1F", "\x7F", "\"", "\\", "\xC3\xA9", "\xC3",
            "\xA9", "\xE2\x82\xAC", "\xE2\x82", "\xF0\x9F\x98\x80", "\xF0\x9F", "\xEF\xBF\xBE",
            "\xEF\xBF\xBF", "\xEF\xBF\xBD", "\xED\xA0\x80", "\xFF", "\x80"};
        std::string out;
        for (std::size_t i = 0; i < fragments; ++i) out += pieces[random_() % pieces.size()];
        return out;
    }

    // `text` cut into parts of random sizes, some of them empty.
    std::vector<std::string_view> parts(std::string_view text) {
        std::vector<std::string_view> out;
        while (!text.empty()) {
            // Lengths run from 0 to 6, so four-byte characters and markers are often cut. A length
            // of 0 gives an empty part and leaves the text as it is. The parts are views, so the
            // text passed in must outlive them.
            const std::size_t length = std::min<std::size_t>(text.size(), random_() % 7);
            out.push_back(text.substr(0, length));
            text.remove_prefix(length);
        }
        return out;
    }

private:
    std::mt19937_64 random_;
};

TEST(TextInParts, LossyUtf8StreamMatchesTheWholeTextWhereverItIsCut) {
    PartedText source(7);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = source.text(1 + round % 40);
        std::string streamed;
        LossyUtf8Stream stream;
        for (const std::string_view part : source.parts(text)) stream.decode(part, streamed);
        // A character still incomplete after the last part can only be judged here: text ending in
        // E2 82 gets its U+FFFD once no further byte can come.
        stream.finish(streamed);
        ASSERT_EQ(streamed, reference_lossy_utf8(text)) << escaped(text);
        ASSERT_EQ(lossy_utf8(text), reference_lossy_utf8(text)) << escaped(text);
    }
}

TEST(TextInParts, APartEndsWhereItsViewEnds) {
    // Parts are views into larger pieces: the bytes after a part belong to the next one, even
    // when the part is whole blocks of ASCII and the next byte is not.
    const std::string piece = std::string(32, 'a') + "\xFF\xC3\xA9";
    // The input is plain ASCII, so all of it must be there without a call to `finish`. After 32
    // bytes the next one in memory is FF; reading past the view would add to the result.
    for (const std::size_t length : {16u, 32u}) {
        std::string decoded;
        LossyUtf8Stream stream;
        stream.decode(std::string_view(piece).substr(0, length), decoded);
        EXPECT_EQ(decoded, std::string(length, 'a'));
    }
}

TEST(TextInParts, CdataStreamMatchesTheStepByStepRulesWhereverItIsCut) {
    PartedText source(11);
    for (int round = 0; round < 3000; ++round) {
        // Some texts are longer than the blocks the rules work in.
        const std::string text = source.text(round % 100 == 0 ? 3000 : 1 + round % 40);
        std::string streamed;
        CdataStream stream;
        // `begin` comes before the first part and `finish` after the last; the output between them
        // is complete only once both have run.
        stream.begin(streamed);
        for (const std::string_view part : source.parts(text)) stream.add(part, streamed);
        stream.finish(streamed);
        ASSERT_EQ(streamed, reference_cdata(text)) << escaped(text);
        ASSERT_EQ(cdata(text), reference_cdata(text)) << escaped(text);
    }
}

TEST(TextInParts, EmptySectionsLeftByLineFeedsAreDropped) {
    // The cases where a section is left out (or looks as if it could be), spelled out.
    const std::vector<TextCase> cases = {
        {"two line feeds", "a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
        {"a line feed alone keeps the outer sections", "\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
        {"a printed section start before a line feed stays text", "<![CDATA[\nx",
         "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[x]]>"},
        {"an end marker after a line feed", "\n]]>", "<![CDATA[]]>&#xA;<![CDATA[]]]]><![CDATA[>]]>"},
        {"nothing at all", "", "<![CDATA[]]>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cdata(c.input), c.expected) << c.reason;
        // The reference is held to the same written-out results, so a mistake shared by it and the
        // helper would not go unseen.
        EXPECT_EQ(reference_cdata(c.input), c.expected) << c.reason;
    }
}

TEST(TextInParts, JsonEscapeOfLongTextMatchesByteByByteEscaping) {
    PartedText source(13);
    for (int round = 0; round < 200; ++round) {
        // The first round asks for 0 fragments and so covers empty text; the last uses 9950.
        const std::string text = reference_lossy_utf8(source.text(round * 50));
        std::string expected;
        // Escaping depends on single bytes alone, so joining the results for each byte must equal
        // escaping the whole text.
        for (const char c : text) expected += json_escape(std::string_view(&c, 1));
        // The text already in the output must stay in front of what is appended.
        std::string appended = "prefix";
        append_json_escaped(text, appended);
        ASSERT_EQ(appended, "prefix" + expected) << escaped(text);
    }
}

}  // namespace
}  // namespace tarn::text
