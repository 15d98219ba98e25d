// The forms values take in a failure report, and the message parts after a check's operands.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <tarn/test.hpp>

namespace palette {
// The signed 16-bit base lets the tests see a negative value and a type narrower than int.
enum class Shade : std::int16_t { dark = -2, light = 7 };
// 4000000000 does not fit a 32-bit int; printed through one, it would come out as -294967296.
enum Legacy : unsigned { first = 1u, huge = 4000000000u };
enum class Named { on };
std::ostream& operator<<(std::ostream& out, Named) { return out << "Named::on"; }
struct Swatch {
    int id;
};
std::ostream& operator<<(std::ostream& out, const Swatch& s) { return out << "swatch #" << s.id; }
// Since C++20 even a defaulted constructor, once declared, stops a class from being an aggregate.
// With no operator<< either, this type is left without any form to print.
struct Opaque {
    Opaque() = default;  // not an aggregate
};
struct Point {
    int x;
    std::string label;
};
// Mixes nested aggregates, a sequence and an optional enumeration, so printing it has to recurse
// through each of those forms.
struct Line {
    Point from, to;
    std::vector<int> marks;
    std::optional<palette::Shade> shade;
};
struct Empty {};
struct Wide {
    int a, b, c, d, e, f, g, h, i, j, k, l;
};
struct TooWide {
    int a, b, c, d, e, f, g, h, i, j, k, l, m;
};
// An aggregate that also has operator<<, so two forms compete for it.
struct Streamed {
    int id;
};
std::ostream& operator<<(std::ostream& out, const Streamed& s) { return out << "streamed #" << s.id; }
// Has three competing forms: its fields, operator<< and the tarn::printer specialization below.
struct Chosen {
    int id;
};
std::ostream& operator<<(std::ostream& out, const Chosen&) { return out << "not this"; }
}  // namespace palette

// The specialization has to be declared before the first debug_text call on Chosen, which would
// otherwise instantiate the primary template.
template <>
struct tarn::printer<palette::Chosen> {
    static std::string print(const palette::Chosen& c) { return "chosen " + std::to_string(c.id); }
};

namespace {
enum class Hidden { value = 3 };
}  // namespace

namespace tarn {
namespace {

TEST(DebugText, FloatsAreTheShortestTextThatReadsBack) {
    struct Case {
        const char* reason;
        std::string text;
        const char* expected;
    };
    // Each type is shortened at its own precision: 0.1f widened to double would print as
    // 0.10000000149011612. The 20 digits expected for 1.0L / 3 need a long double wider than a
    // 64-bit double, for which 17 digits are enough.
    const Case cases[] = {
        {"a sum that is not 0.3", debug_text(0.1 + 0.2), "0.30000000000000004"},
        {"the literal itself", debug_text(0.3), "0.3"},
        {"small values in exponent form", debug_text(1e-6), "1e-06"},
        {"a float is shortest as a float", debug_text(0.1f), "0.1"},
        {"float exponent", debug_text(1e-6f), "1e-06"},
        {"integral doubles", debug_text(2.0), "2"},
        {"negative zero keeps its sign", debug_text(-0.0), "-0"},
        {"large", debug_text(1e300), "1e+300"},
        {"largest double", debug_text(DBL_MAX), "1.7976931348623157e+308"},
        {"infinity", debug_text(-HUGE_VAL), "-inf"},
        {"not a number", debug_text(std::nan("")), "nan"},
        {"long double keeps its precision", debug_text(1.0L / 3), "0.33333333333333333334"},
        {"long double tenth", debug_text(0.1L), "0.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.reason;
}

// Two different values never print alike: each text reads back to the value it came from.
TEST(DebugText, FloatTextsReadBackToTheSameValue) {
    double value = 1.0 / 7;
    for (int i = 0; i < 2000; ++i) {
        const std::string text = debug_text(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // The next larger double is the hardest value to tell apart, so a text one digit too short
        // would show up here.
        const double next = std::nextafter(value, HUGE_VAL);
        EXPECT_NE(debug_text(next), text) << "neighbours print alike: " << text;
        // The factor flips the sign and grows the magnitude: 1/7 becomes about -0.528, then about
        // 1.95. After some 510 steps the value passes 1e290 and restarts from a different
        // fraction, so 2000 rounds cross that range several times without reaching infinity.
        value = value * -3.7 + 1e-3;
        if (!std::isfinite(value) || std::fabs(value) > 1e290) value = 1.0 / (i + 3);
    }
    // These include values near the largest and at the smallest normal float. 16777217 is 2^24 +
    // 1, which a float cannot hold, so the literal is already rounded to 16777216. The text is
    // read with strtof, because "0.1" read as a double is not equal to 0.1f.
    for (float f : {0.1f, 1e-6f, 3.4e38f, 1.17549435e-38f, 16777217.0f}) {
        EXPECT_EQ(std::strtof(debug_text(f).c_str(), nullptr), f) << debug_text(f);
    }
}

TEST(DebugText, EnumerationsShowTheirTypeAndValue) {
    EXPECT_EQ(debug_text(palette::Shade::dark), "palette::Shade(-2)");
    EXPECT_EQ(debug_text(palette::Shade::light), "palette::Shade(7)");
    EXPECT_EQ(debug_text(palette::huge), "palette::Legacy(4000000000)");
    // std::byte is an enumeration over unsigned char, so it shows the number 65 and not the
    // character 'A'.
    EXPECT_EQ(debug_text(std::byte{65}), "std::byte(65)");
    EXPECT_EQ(debug_text(palette::Named::on), "Named::on") << "its own operator<< wins";
    const std::string hidden = debug_text(Hidden::value);
    // Compilers spell the unnamed namespace differently, Clang with parentheses and GCC with
    // braces, so either text passes.
    EXPECT_TRUE(hidden == "(anonymous namespace)::Hidden(3)" || hidden == "{anonymous}::Hidden(3)")
        << hidden;
}

TEST(DebugText, PointersAreNullptrOrTheirAddress) {
    const int value = 5;
    const int* pointer = &value;
    char expected[32];
    // The address is expected in lowercase hex without padding, which is what PRIxPTR gives.
    std::snprintf(expected, sizeof expected, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
    EXPECT_EQ(debug_text(pointer), expected);
    EXPECT_EQ(debug_text(static_cast<const int*>(nullptr)), "nullptr");
    EXPECT_EQ(debug_text(nullptr), "nullptr");
    EXPECT_EQ(debug_text(static_cast<const char*>(nullptr)), "nullptr") << "no text to read";
    EXPECT_EQ(debug_text(static_cast<const char*>("text")), "\"text\"");
    // A function pointer converts to bool but not to const void*, so streaming it directly would
    // print 0 here.
    void (*function)() = nullptr;
    EXPECT_EQ(debug_text(function), "nullptr");
}

TEST(DebugText, OptionalsShowWhetherTheyHoldAValue) {
    EXPECT_EQ(debug_text(std::optional<int>(3)), "optional(3)");
    EXPECT_EQ(debug_text(std::optional<std::string>("a")), "optional(\"a\")");
    EXPECT_EQ(debug_text(std::optional<double>()), "nullopt");
    EXPECT_EQ(debug_text(std::nullopt), "nullopt");
    // The outer optional holds a value, which is itself an empty optional; printing "nullopt"
    // alone would lose that difference.
    EXPECT_EQ(debug_text(std::optional<std::optional<int>>(std::optional<int>())),
              "optional(nullopt)");
}

TEST(DebugText, SequencesAndTuplesShowTheirElements) {
    EXPECT_EQ(debug_text(std::vector<int>{1, 2, 3}), "[1, 2, 3]");
    EXPECT_EQ(debug_text(std::vector<int>{}), "[]");
    EXPECT_EQ(debug_text(std::vector<std::string>{"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
    EXPECT_EQ(debug_text(std::vector<std::vector<int>>{{1}, {}, {2, 3}}), "[[1], [], [2, 3]]");
    EXPECT_EQ(debug_text(std::array<double, 2>{0.5, 0.1 + 0.2}), "[0.5, 0.30000000000000004]");
    const int raw[] = {4, 5};
    EXPECT_EQ(debug_text(raw), "[4, 5]") << "an array, not its address";
    EXPECT_EQ(debug_text(std::list<bool>{true, false}), "[true, false]");
    // vector<bool> packs its elements into bits, so iterating it need not give references to real
    // bools.
    EXPECT_EQ(debug_text(std::vector<bool>{true, false}), "[true, false]");
    // The set orders its elements, so 'a' comes first although 'b' was inserted first.
    EXPECT_EQ(debug_text(std::set<char>{'b', 'a'}), "['a', 'b']");
    EXPECT_EQ(debug_text(std::map<std::string, int>{{"one", 1}, {"two", 2}}),
              "[(\"one\", 1), (\"two\", 2)]");
    EXPECT_EQ(debug_text(std::make_pair(1, std::optional<int>())), "(1, nullopt)");
    EXPECT_EQ(debug_text(std::make_tuple()), "()");
    EXPECT_EQ(debug_text(std::vector<palette::Shade>{palette::Shade::dark}), "[palette::Shade(-2)]");
}

TEST(DebugText, TextsIntegersAndStreamablesKeepTheirForms) {
    EXPECT_EQ(debug_text(std::string("a\nb")), "\"a\\nb\"");
    EXPECT_EQ(debug_text(std::string_view("view")), "\"view\"");
    // A literal is an array of char, yet it prints as text and without its terminating null,
    // unlike the int array above.
    EXPECT_EQ(debug_text("literal"), "\"literal\"");
    EXPECT_EQ(debug_text(true), "true");
    EXPECT_EQ(debug_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    // An unsigned char counts as a small integer; only the character types are quoted.
    EXPECT_EQ(debug_text(static_cast<unsigned char>(200)), "200");
    EXPECT_EQ(debug_text(palette::Swatch{4}), "swatch #4");
    EXPECT_EQ(debug_text(palette::Opaque{}), "<value without a printable form>");
}

TEST(DebugText, CharactersAreSingleQuoted) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {debug_text('q'), "'q'"},
        {debug_text('\''), "'\\''"},
        {debug_text('"'), "'\"'"},
        {debug_text('\\'), "'\\\\'"},
        {debug_text('\n'), "'\\n'"},
        {debug_text('\0'), "'\\0'"},
        {debug_text(static_cast<char>(0x1b)), "'\\u{1b}'"},
        {debug_text(static_cast<char>(0xe9)), "'\\x{e9}'"},
        {debug_text(L'w'), "'w'"},
        {debug_text(U'\u00e9'), "'\u00e9'"},
        {debug_text(u'\xd800'), "'\ufffd'"},
        {debug_text(u8'a'), "'a'"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(DebugText, WideTextsPrintAsUtf8) {
    EXPECT_EQ(debug_text(std::wstring(L"h\u00e9\n")), "\"h\u00e9\\n\"");
    EXPECT_EQ(debug_text(L"literal"), "\"literal\"");
    EXPECT_EQ(debug_text(static_cast<const wchar_t*>(nullptr)), "nullptr");
    // U+1F600 takes two UTF-16 units, 0xD83D and 0xDE00, which have to be joined before they are
    // written as one UTF-8 character.
    EXPECT_EQ(debug_text(std::u16string_view(u"\U0001F600!")), "\"\U0001F600!\"");
    EXPECT_EQ(debug_text(std::u16string(1, u'\xdc00')), "\"\ufffd\"") << "a lone surrogate";
    EXPECT_EQ(debug_text(std::u32string(U"\u00e9")), "\"\u00e9\"");
    EXPECT_EQ(debug_text(std::u8string(u8"\u00e9")), "\"\u00e9\"");
}

// Only the held value is shown, without the index or type, so a variant holding 3 prints just like
// the int 3.
TEST(DebugText, VariantsPrintTheirAlternative) {
    EXPECT_EQ(debug_text(std::variant<int, std::string>(3)), "3");
    EXPECT_EQ(debug_text(std::variant<int, std::string>("x")), "\"x\"");
    EXPECT_EQ(debug_text(std::vector<std::variant<int, char>>{1, 'c'}), "[1, 'c']");
}

TEST(DebugText, AggregatesPrintTheirFields) {
    EXPECT_EQ(debug_text(palette::Point{1, "a"}), "{1, \"a\"}");
    // Fields appear in declaration order without names, each in its own debug form: the two points
    // become nested braces, marks uses brackets and the set shade is wrapped in optional().
    EXPECT_EQ(debug_text(palette::Line{{0, "o"}, {2, ""}, {1, 2}, palette::Shade::dark}),
              "{{0, \"o\"}, {2, \"\"}, [1, 2], optional(palette::Shade(-2))}");
    EXPECT_EQ(debug_text(palette::Empty{}), "{}");
    EXPECT_EQ(debug_text(palette::Wide{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
              "{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}")
        << "as many fields as are printed";
    // Past the limit the whole value falls back to the placeholder; the first twelve fields are
    // not printed on their own.
    EXPECT_EQ(debug_text(palette::TooWide{}), "<value without a printable form>")
        << "one field more than are printed";
    EXPECT_EQ(debug_text(std::vector<palette::Point>{{1, "a"}}), "[{1, \"a\"}]");
}

// Both types are aggregates and would otherwise print as {4} and {2}. The order is tarn::printer
// first, then operator<<, then the fields.
TEST(DebugText, AUsersOwnFormWins) {
    EXPECT_EQ(debug_text(palette::Streamed{4}), "streamed #4") << "operator<< over the fields";
    EXPECT_EQ(debug_text(palette::Chosen{2}), "chosen 2") << "tarn::printer over operator<<";
}

// Parts are joined without separators, so callers supply their own spaces. Texts and characters go
// in raw, while other values keep their debug form, as "[1]nullopt" shows.
TEST(MessageText, PartsAreConcatenatedWithTextsAsTheyAre) {
    EXPECT_EQ(detail::message_text(), "");
    EXPECT_EQ(detail::message_text("rows: ", 3, ", ratio ", 0.1 + 0.2, ' ', true),
              "rows: 3, ratio 0.30000000000000004 true");
    EXPECT_EQ(detail::message_text(std::string("a\"b"), std::string_view("|"), "c\n"), "a\"b|c\n")
        << "texts are not quoted in a message";
    EXPECT_EQ(detail::message_text(static_cast<const char*>(nullptr)), "nullptr");
    EXPECT_EQ(detail::message_text(std::vector<int>{1}, std::optional<int>()), "[1]nullopt");
}

}  // namespace
}  // namespace tarn
