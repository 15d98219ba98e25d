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
#include <vector>

#include <tarn/test.hpp>

namespace palette {
enum class Shade : std::int16_t { dark = -2, light = 7 };
enum Legacy : unsigned { first = 1u, huge = 4000000000u };
enum class Named { on };
std::ostream& operator<<(std::ostream& out, Named) { return out << "Named::on"; }
struct Swatch {
    int id;
};
std::ostream& operator<<(std::ostream& out, const Swatch& s) { return out << "swatch #" << s.id; }
struct Opaque {};
}  // namespace palette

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
        const double next = std::nextafter(value, HUGE_VAL);
        EXPECT_NE(debug_text(next), text) << "neighbours print alike: " << text;
        value = value * -3.7 + 1e-3;
        if (!std::isfinite(value) || std::fabs(value) > 1e290) value = 1.0 / (i + 3);
    }
    for (float f : {0.1f, 1e-6f, 3.4e38f, 1.17549435e-38f, 16777217.0f}) {
        EXPECT_EQ(std::strtof(debug_text(f).c_str(), nullptr), f) << debug_text(f);
    }
}

TEST(DebugText, EnumerationsShowTheirTypeAndValue) {
    EXPECT_EQ(debug_text(palette::Shade::dark), "palette::Shade(-2)");
    EXPECT_EQ(debug_text(palette::Shade::light), "palette::Shade(7)");
    EXPECT_EQ(debug_text(palette::huge), "palette::Legacy(4000000000)");
    EXPECT_EQ(debug_text(std::byte{65}), "std::byte(65)");
    EXPECT_EQ(debug_text(palette::Named::on), "Named::on") << "its own operator<< wins";
    const std::string hidden = debug_text(Hidden::value);
    EXPECT_TRUE(hidden == "(anonymous namespace)::Hidden(3)" || hidden == "{anonymous}::Hidden(3)")
        << hidden;
}

TEST(DebugText, PointersAreNullptrOrTheirAddress) {
    const int value = 5;
    const int* pointer = &value;
    char expected[32];
    std::snprintf(expected, sizeof expected, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
    EXPECT_EQ(debug_text(pointer), expected);
    EXPECT_EQ(debug_text(static_cast<const int*>(nullptr)), "nullptr");
    EXPECT_EQ(debug_text(nullptr), "nullptr");
    EXPECT_EQ(debug_text(static_cast<const char*>(nullptr)), "nullptr") << "no text to read";
    EXPECT_EQ(debug_text(static_cast<const char*>("text")), "\"text\"");
    void (*function)() = nullptr;
    EXPECT_EQ(debug_text(function), "nullptr");
}

TEST(DebugText, OptionalsShowWhetherTheyHoldAValue) {
    EXPECT_EQ(debug_text(std::optional<int>(3)), "optional(3)");
    EXPECT_EQ(debug_text(std::optional<std::string>("a")), "optional(\"a\")");
    EXPECT_EQ(debug_text(std::optional<double>()), "nullopt");
    EXPECT_EQ(debug_text(std::nullopt), "nullopt");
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
    EXPECT_EQ(debug_text(std::vector<bool>{true, false}), "[true, false]");
    EXPECT_EQ(debug_text(std::set<char>{'b', 'a'}), "[\"a\", \"b\"]");
    EXPECT_EQ(debug_text(std::map<std::string, int>{{"one", 1}, {"two", 2}}),
              "[(\"one\", 1), (\"two\", 2)]");
    EXPECT_EQ(debug_text(std::make_pair(1, std::optional<int>())), "(1, nullopt)");
    EXPECT_EQ(debug_text(std::make_tuple()), "()");
    EXPECT_EQ(debug_text(std::vector<palette::Shade>{palette::Shade::dark}), "[palette::Shade(-2)]");
}

TEST(DebugText, TextsIntegersAndStreamablesKeepTheirForms) {
    EXPECT_EQ(debug_text(std::string("a\nb")), "\"a\\nb\"");
    EXPECT_EQ(debug_text(std::string_view("view")), "\"view\"");
    EXPECT_EQ(debug_text("literal"), "\"literal\"");
    EXPECT_EQ(debug_text('q'), "\"q\"");
    EXPECT_EQ(debug_text(true), "true");
    EXPECT_EQ(debug_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(debug_text(static_cast<unsigned char>(200)), "200");
    EXPECT_EQ(debug_text(palette::Swatch{4}), "swatch #4");
    EXPECT_EQ(debug_text(palette::Opaque{}), "<value without a printable form>");
}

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
