// Expansions of parameterized capabilities with their exact results. expand_test checks our
// expansion against them; expand_peer_test checks that ncurses' tiparm() gives the same bytes,
// so every expected value here is the reference's, not our own idea of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::testing {

// One row of the table. Rows fill the members by position, so a new member belongs at the end,
// with a default as matches_peer has. Just two rows override that default, PlusFlag and
// MinimumDividedByMinusOne.
struct ExpansionCase {
    // Distinct in each row and made of letters and digits only, which GoogleTest also demands of
    // names for parameterized tests.
    const char* name;
    // A std::string rather than a C string because of NulEndsCapability: its explicit length of 8
    // keeps the NUL and the five bytes after it. Built from the bare literal, the string would
    // stop at "ab" and the row would test nothing.
    std::string capability;
    // May hold fewer than nine values, or none. The elements are 64 bits wide so that a row can
    // pass more than an int holds: 4294967298 is 2^32 + 2, and its low 32 bits give the "2" that
    // ParameterKeepsLow32Bits expects.
    std::vector<std::int64_t> params;
    // Raw bytes, not escaped text. A \x escape takes in every hex digit that follows it, so a
    // literal with such a digit right after the escape has to be split in two.
    std::string expected;
    const char* reason;
    // False where we decided to differ from the reference; `reason` says why.
    bool matches_peer = true;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExpansionCase. Without it, failure messages would show the struct as a dump of its bytes.
inline void PrintTo(const ExpansionCase& c, std::ostream* out) { *out << c.name; }

// The table is built on the first call and lives until the program exits, so references to its
// rows stay valid. Being local to the function, it can also be used while other files' static
// objects are initialised, when a global vector might not exist yet.
inline const std::vector<ExpansionCase>& expansion_cases() {
    // StaticVariable stores 8 in Z and a later row expects Z to be 0, so no variable may survive
    // from one row to the next. BinaryCodedDecimal with 23: 23/10 is 2, times 16 is 32, plus the
    // remainder 3 is 35, the code of "#". TermcapIncrementSwaps: %i turns 1 and 2 into 2 and 3 and
    // writes them from the bottom up, so the first %d pops 3. MinimumDividedByMinusOne: the
    // quotient 2147483648 does not fit in 32 bits and wraps to -2147483648.
    static const std::vector<ExpansionCase> cases = {
        {"PlainText", "\x1b[m", {}, "\x1b[m", "text without directives is copied"},
        {"PercentSign", "100%%", {}, "100%", "%% prints one percent sign"},
        {"Setaf", "\x1b[3%p1%dm", {2}, "\x1b[32m", "the usual setaf"},
        {"NineParameters", "%p1%p2%p3%p4%p5%p6%p7%p8%p9%d%d%d%d%d%d%d%d%d",
         {1, 2, 3, 4, 5, 6, 7, 8, 9}, "987654321", "%p1 to %p9 push the nine parameters"},
        {"MissingParametersAreZero", "%p3%d", {7}, "0", "parameters not given count as 0"},
        {"NegativeParameter", "%p1%d", {-5}, "-5", "parameters are signed"},
        {"ParameterKeepsLow32Bits", "%p1%d", {4294967298}, "2", "parameters are C ints"},
        {"Addition", "%p1%{10}%+%d", {5}, "15", "%+ adds"},
        {"SubtractionOperandOrder", "%{7}%{2}%-%d", {}, "5", "x-y with x pushed first"},
        {"Multiplication", "%{7}%{2}%*%d", {}, "14", "%* multiplies"},
        {"DivisionTruncates", "%{7}%{2}%/%d", {}, "3", "%/ divides toward zero"},
        {"NegativeDivision", "%{0}%{7}%-%{2}%/%d", {}, "-3", "toward zero for negatives too"},
        {"Modulo", "%{0}%{7}%-%{2}%m%d", {}, "-1", "%m keeps the sign of the dividend"},
        {"BinaryCodedDecimal", "%p1%{10}%/%{16}%*%p1%{10}%m%+%c", {23}, "#",
         "an arithmetic example of the terminfo manual"},
        {"Wrapping", "%{2147483647}%{1}%+%d", {}, "-2147483648", "numbers are 32-bit and wrap"},
        {"Bitwise", "%{6}%{3}%&%d%{6}%{3}%|%d%{6}%{3}%^%d", {}, "275", "%& %| %^"},
        {"Comparisons", "%{3}%{4}%<%d%{3}%{4}%>%d%{3}%{3}%=%d", {}, "101", "%< %> %= give 1 or 0"},
        {"Logical", "%{3}%{0}%A%d%{3}%{0}%O%d%{0}%!%d%{2}%!%d", {}, "0110", "%A %O %!"},
        {"Complement", "%{5}%~%d", {}, "-6", "%~ is the bit complement"},
        {"CharacterConstant", "%'A'%d", {}, "65", "%'c' pushes the character's code"},
        {"QuoteAsCharacterConstant", "%'''%d", {}, "39", "even the quote itself"},
        {"NumberConstant", "%{1234}%d", {}, "1234", "%{nn} pushes a decimal constant"},
        {"Character", "%p1%c", {65}, "A", "%c prints the value as a byte"},
        {"CharacterOfZero", "%p1%c", {0}, "\x80", "0 would end the string: 0200 goes instead"},
        {"CharacterLowByte", "%p1%c", {321}, "A", "only the low byte is printed"},
        {"CharacterNulEndsOutput", "ab%p1%ccd", {256}, "ab",
         "a NUL from %c ends the string, as a C string ends"},
        {"NulEndsCapability", std::string("ab\0%p1%d", 8), {5}, "ab",
         "the capability ends at its first NUL"},
        {"StringLengthOfNumber", "%{5}%l%d", {}, "0", "a number's string is empty"},
        {"StringOfNumber", "%{5}%3s|", {}, "   |", "%s of a number prints the empty string"},
        {"DynamicVariable", "%{7}%Pa%ga%d%ga%d", {}, "77", "%Pa stores, %ga pushes"},
        {"StaticVariable", "%{8}%PZ%gZ%d", {}, "8", "upper-case variables are the static ones"},
        {"UnsetVariablesAreZero", "%ga%d%gZ%d", {}, "00", "variables start at 0 in each call"},
        {"IncrementFirstTwo", "%i%p1%d;%p2%d;%p3%d", {1, 2, 3}, "2;3;3", "%i: ANSI cursor origin"},
        {"IncrementOnce", "%i%i%p1%d", {1}, "2", "a second %i changes nothing"},
        {"IncrementAfterPush", "%p1%i%d%p1%d", {1}, "12", "pushed values stay as they were"},
        {"IfTrue", "%?%p1%tyes%eno%;", {1}, "yes", "%t takes the then-part on non-zero"},
        {"IfFalse", "%?%p1%tyes%eno%;", {0}, "no", "and the else-part on zero"},
        {"IfWithoutElse", "%?%p1%tx%;y", {0}, "y", "no else-part: nothing"},
        {"ElseIfFirst", "%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {1}, "a", "else-if chain"},
        {"ElseIfSecond", "%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {2}, "b", "else-if chain"},
        {"ElseIfLast", "%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {3}, "c", "else-if chain"},
        {"NestedConditional", "%?%p1%t%?%p2%tx%ey%;%ez%;", {1, 0}, "y", "levels are matched"},
        {"SkippedNestedConditional", "%?%p1%t%?%p2%tx%ey%;%ez%;", {0, 1}, "z",
         "an inner %e does not end the outer then-part"},
        {"UnfinishedConditional", "%?%p1%tx", {1}, "x", "a missing %; ends at the end"},
        {"Width", "%p1%5d|", {42}, "   42|", "printf width"},
        {"LeftAligned", "%p1%:-5d|", {42}, "42   |", "%: lets - be a flag"},
        {"ZeroPadded", "%p1%05d", {-42}, "-0042", "zeros go after the sign"},
        {"Precision", "%p1%.3d", {7}, "007", "precision is the least number of digits"},
        {"ZeroPrecisionZero", "%p1%.0d|", {0}, "|", "0 with precision 0 prints nothing"},
        {"Space", "%p1% d", {5}, " 5", "space before a non-negative number"},
        {"Hex", "%p1%x%p1%X", {255}, "ffFF", "%x %X"},
        {"HexOfNegative", "%p1%x", {-1}, "ffffffff", "as an unsigned int"},
        {"AlternateHex", "%p1%#x %p2%#x", {255, 0}, "0xff 0", "0x only for non-zero"},
        {"AlternateHexPadded", "%p1%#05x", {5}, "0x005", "zeros after the prefix"},
        {"AlternateHexPrecision", "%p1%#8.3X|", {5}, "   0X005|", "precision and width"},
        {"Octal", "%p1%o %p1%#o %p2%#o", {8, 0}, "10 010 0", "%o and its leading zero"},
        {"ColonFlags", "%p1%:# 8x|", {5}, "     0x5|", "%: before flags that need none"},
        {"PlusFlag", "%p1%:+d", {5}, "+5",
         "the manual lists + as a flag after %:, ncurses reads %+ (addition) there", false},
        {"TermcapParameters", "\x1b[%d;%dH", {1, 2}, "\x1b[1;2H",
         "without %p the first two parameters are pushed in advance"},
        {"TermcapIncrementSwaps", "%i%d;%d", {1, 2}, "3;2",
         "%i rewrites the two bottom stack slots, which hold the parameters in reverse"},
        {"TermcapAfterConstants", "%{5}%d%d", {7}, "57",
         "constants are used up before parameters are counted"},
        {"TermcapNoneWithVariables", "%ga%d", {7}, "0", "a pushed variable satisfies the pop"},
        {"StackHoldsTwenty",
         "%{1}%{2}%{3}%{4}%{5}%{6}%{7}%{8}%{9}%{10}%{11}%{12}%{13}%{14}%{15}%{16}%{17}%{18}%{19}"
         "%{20}%d%d",
         {}, "2019", "twenty values fit"},
        {"MinimumDividedByMinusOne", "%{2147483647}%{1}%+%{0}%{1}%-%/%d", {}, "-2147483648",
         "wraps; ncurses traps on it and dies", false},
        {"PaddingStays", "\x1b[m$<2>", {}, "\x1b[m$<2>", "padding is the output routine's job"},
    };
    return cases;
}

}  // namespace tarn::testing
