// Expansion of parameterized capabilities: exact bytes for every part of the language, the
// errors with their messages, and the removal of padding.
#include <gtest/gtest.h>

#include "terminal/terminal.hpp"
#include "support/approved.hpp"
#include "support/expansion_cases.hpp"

namespace tarn {
namespace {

using testing::ExpansionCase;
using testing::escaped;
using testing::expansion_cases;

// Adds nothing to the fixture; it exists to tie the row type to the parameterized tests.
class ExpansionTest : public ::testing::TestWithParam<ExpansionCase> {};

// The rows are the ones the ncurses comparison uses too, so a changed expected value has to
// satisfy both this expander and the peer.
TEST_P(ExpansionTest, GivesTheExactBytes) {
    const ExpansionCase& row = GetParam();
    const auto result = expand_capability(row.capability, row.params);
    // Stops here on an error, because the next line reads the value of the result.
    ASSERT_TRUE(result.ok()) << row.reason << ": " << result.error().message;
    // Both sides are escaped so that a mismatch prints readable text instead of sending control
    // sequences to the terminal.
    EXPECT_EQ(escaped(result.value()), escaped(row.expected)) << row.reason;
}

// The row's name becomes part of the test's name, so it must be unique within the table and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Language, ExpansionTest, ::testing::ValuesIn(expansion_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A capability that must be refused, with the parameters given to it and the complete error text
// expected.
struct RefusalCase {
    const char* name;
    std::string capability;
    std::vector<std::int64_t> params;
    std::string message;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Failures then print the row's name instead of its raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// What the reference library would guess at, we refuse, naming the capability and the place.
TEST_P(RefusalTest, IsAnInvalidDataErrorWithItsReason) {
    const RefusalCase& row = GetParam();
    const auto result = expand_capability(row.capability, row.params);
    ASSERT_FALSE(result.ok()) << "expanded to " << escaped(result.value());
    EXPECT_EQ(result.error().os_error, EINVAL);
    EXPECT_EQ(result.error().message, row.message);
    // The description equals the message alone: no system text for EINVAL is appended to it.
    EXPECT_EQ(result.error().description(), row.message);
}

const std::string prefix = "cannot expand terminal capability ";

// The quoted place at the end of a message stops at the byte that made the directive invalid:
// "%{12x}" is reported as "%{12x". A missing parameter is no error in itself, so in EmptyStack it
// is the second %d that fails. Without %p, two parameters are available to %d and the third finds
// the stack empty. StackOverflow pushes twenty values, and the constant 21 is one too many. A
// malformed directive is refused even in a branch that is not taken, and ten parameters are
// refused though one is used.
INSTANTIATE_TEST_SUITE_P(
    Errors, RefusalTest,
    ::testing::Values(
        RefusalCase{"LonePercentAtEnd", "\x1bG0\x1b%", {},
                    prefix + "\"\\x1bG0\\x1b%\": unfinished directive \"%\""},
        RefusalCase{"UnknownDirective", "\x1b[3%p1%zm", {2},
                    prefix + "\"\\x1b[3%p1%zm\": unknown directive \"%z\""},
        RefusalCase{"ParameterZero", "%p0%d", {},
                    prefix + "\"%p0%d\": parameter number other than 1 to 9 in \"%p0\""},
        RefusalCase{"ParameterAtEnd", "%p", {},
                    prefix + "\"%p\": parameter number other than 1 to 9 in \"%p\""},
        RefusalCase{"UnknownVariable", "%{1}%P1", {},
                    prefix + "\"%{1}%P1\": unknown variable in \"%P1\""},
        RefusalCase{"UnfinishedCharacterConstant", "%'ab", {},
                    prefix + "\"%'ab\": unfinished character constant \"%'a\""},
        RefusalCase{"NumberConstantWithoutBrace", "%{12x}%d", {},
                    prefix + "\"%{12x}%d\": malformed number constant \"%{12x\""},
        RefusalCase{"NegativeNumberConstant", "%{-1}%d", {},
                    prefix + "\"%{-1}%d\": malformed number constant \"%{-\""},
        RefusalCase{"NumberConstantOutOfRange", "%{2147483648}%d", {},
                    prefix + "\"%{2147483648}%d\": number constant out of range in "
                             "\"%{2147483648\""},
        RefusalCase{"WidthOnCharacter", "%{65}%5c", {},
                    prefix + "\"%{65}%5c\": malformed format \"%5c\""},
        RefusalCase{"FlagAfterWidth", "%p1%2#x", {1},
                    prefix + "\"%p1%2#x\": malformed format \"%2#\""},
        RefusalCase{"TwoPrecisions", "%p1%1.2.3d", {1},
                    prefix + "\"%p1%1.2.3d\": malformed format \"%1.2.\""},
        RefusalCase{"FlagsBeforeOperator", "%p1%p2%#-", {1, 2},
                    prefix + "\"%p1%p2%#-\": malformed format \"%#-\""},
        RefusalCase{"WidthOutOfRange", "%p1%10001d", {1},
                    prefix + "\"%p1%10001d\": width out of range in \"%10001\""},
        RefusalCase{"PrecisionOutOfRange", "%p1%.10001d", {1},
                    prefix + "\"%p1%.10001d\": precision out of range in \"%.10001\""},
        RefusalCase{"EmptyStack", "\x1b[%p1%d%dm", {},
                    prefix + "\"\\x1b[%p1%d%dm\": pop from an empty stack at \"%d\""},
        RefusalCase{"EmptyStackInOperator", "%p1%d%!", {1},
                    prefix + "\"%p1%d%!\": pop from an empty stack at \"%!\""},
        RefusalCase{"EmptyStackInCondition", "%?%t;7%;", {},
                    prefix + "\"%?%t;7%;\": pop from an empty stack at \"%t\""},
        RefusalCase{"TermcapThirdParameter", "%d;%d;%d", {1, 2, 3},
                    prefix + "\"%d;%d;%d\": pop from an empty stack at \"%d\""},
        RefusalCase{"DivisionByZero", "%p1%{0}%/%d", {1},
                    prefix + "\"%p1%{0}%/%d\": division by zero at \"%/\""},
        RefusalCase{"ModuloByZero", "%p1%p2%m%d", {1, 0},
                    prefix + "\"%p1%p2%m%d\": division by zero at \"%m\""},
        RefusalCase{"StackOverflow",
                    "%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}"
                    "%{1}%{1}%{21}",
                    {},
                    prefix + "\"%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}%{1}"
                             "%{1}%{1}%{1}%{1}%{21}\": stack overflow (more than 20 values) at "
                             "\"%{21}\""},
        RefusalCase{"MalformedInUntakenBranch", "%?%{0}%t%z%;", {},
                    prefix + "\"%?%{0}%t%z%;\": unknown directive \"%z\""},
        RefusalCase{"TenParameters", "%p1%d", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                    prefix + "\"%p1%d\": more than nine parameters"}),
    [](const auto& info) { return std::string(info.param.name); });

// `expanded` is the text after expansion and `sent` is what must remain of it once padding is
// removed.
struct PaddingCase {
    const char* name;
    std::string expanded;
    std::string sent;
};
// Serves the same purpose as the printer for refusal rows: failures show the row's name.
void PrintTo(const PaddingCase& c, std::ostream* out) { *out << c.name; }

class PaddingTest : public ::testing::TestWithParam<PaddingCase> {};

// Text that merely resembles padding has to come through unchanged, because it may be meant for
// the terminal.
TEST_P(PaddingTest, RemovesOnlyWellFormedPadding) {
    EXPECT_EQ(escaped(remove_padding(GetParam().expanded)), escaped(GetParam().sent));
}

// Padding is "$<", a number, optional * and / marks in either order, and ">". The number may have
// a fraction and may even start with the point, so "a$<.5>b" becomes "ab". Without a number, with
// other characters before the ">" or without the ">", the text stays as it is. In "$$<2>" the
// first dollar belongs to no padding and is kept, while the second opens one.
INSTANTIATE_TEST_SUITE_P(
    Padding, PaddingTest,
    ::testing::Values(PaddingCase{"Trailing", "\x1b[m\x0f$<2>", "\x1b[m\x0f"},
                      PaddingCase{"Leading", "$<20>\x1b[H", "\x1b[H"},
                      PaddingCase{"Several", "a$<2>b$<3>c", "abc"},
                      PaddingCase{"Decimal", "a$<1.5>b", "ab"},
                      PaddingCase{"OnlyDecimal", "a$<.5>b", "ab"},
                      PaddingCase{"Flags", "a$<5*/>b$<2/*>c", "abc"},
                      PaddingCase{"DollarAlone", "a$b$", "a$b$"},
                      PaddingCase{"Empty", "a$<>b", "a$<>b"},
                      PaddingCase{"NotANumber", "a$<x>b", "a$<x>b"},
                      PaddingCase{"Unclosed", "a$<5b", "a$<5b"},
                      PaddingCase{"JunkBeforeClose", "a$<5x>b", "a$<5x>b"},
                      PaddingCase{"DollarBeforePadding", "$$<2>", "$"},
                      PaddingCase{"NoPadding", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn
