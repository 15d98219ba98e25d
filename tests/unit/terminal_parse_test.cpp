// Reading compiled entries: fixtures written by tic in both layouts, and hand-made bytes for
// every way a file can be short, malformed or odd.
#include <gtest/gtest.h>

#include <cstdint>

#include "terminal/terminal.hpp"
#include "support/terminfo_fixture.hpp"

namespace tarn {
namespace {

using testing::terminfo_fixture_bytes;

// Checks parse_terminfo against two sources of bytes: entries compiled by tic, and small entries
// put together in memory. The fixture tests pin the values read from both number layouts.
// EntryBytes::serialize lays out a complete entry whose header counts follow its fields, and
// extended_section supplies the optional part appended to it. The malformed cases spoil the fields
// before serialize runs or the bytes afterwards and expect no result, while the tolerant cases
// expect the standard capabilities to survive. Several byte positions are worked out from the
// default entry, so a change to its defaults moves them.
TEST(TerminfoFixtureTest, LegacyLayoutGivesEveryCapability) {
    const std::string bytes = terminfo_fixture_bytes("tarn-color");
    ASSERT_EQ(bytes.substr(0, 2), std::string("\x1a\x01", 2)) << "tic wrote the 0432 layout";
    const auto description = parse_terminfo(bytes);
    ASSERT_TRUE(description.has_value());

    // Whole maps are compared, so an unexpected extra capability fails just as a missing one does.
    // Tc, U8 and Ss are extended capabilities and share the maps with the standard ones.
    TerminalDescription expected;
    expected.names = {"tarn-color", "tarn test terminal with eight colours"};
    expected.booleans = {{"am", true}, {"xenl", true}, {"Tc", true}};
    expected.numbers = {{"colors", 8}, {"cols", 80}, {"lines", 24}, {"pairs", 64}, {"U8", 1}};
    expected.strings = {
        {"bold", "\x1b[1m"},
        {"op", "\x1b[39;49m"},
        {"setab", "\x1b[4%p1%dm"},
        {"setaf", "\x1b[3%p1%dm"},
        {"sgr", "\x1b[0%?%p1%t;7%;%?%p6%t;1%;m"},
        {"sgr0", "\x1b[0m"},
        {"Ss", "\x1b[%p1%d q"},
    };
    EXPECT_EQ(description->names, expected.names);
    EXPECT_EQ(description->booleans, expected.booleans);
    EXPECT_EQ(description->numbers, expected.numbers);
    EXPECT_EQ(description->strings, expected.strings);
}

// Neither number fits in 16 signed bits: 0x1000000 is 16777216 and 0x10000 is 65536. Both would
// come out as 0 if just their low 16 bits were read.
TEST(TerminfoFixtureTest, ExtendedNumberLayoutKeepsLargeNumbers) {
    const std::string bytes = terminfo_fixture_bytes("tarn-direct");
    ASSERT_EQ(bytes.substr(0, 2), std::string("\x1e\x02", 2)) << "tic wrote the 01036 layout";
    const auto description = parse_terminfo(bytes);
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->numbers.at("colors"), 0x1000000u);
    EXPECT_EQ(description->numbers.at("pairs"), 0x10000u);
    EXPECT_EQ(description->strings.at("sgr0"), "\x1b(B\x1b[m");
}

// A compiled entry built byte by byte, so that any part of it can be damaged.
struct EntryBytes {
    std::int16_t magic = 0432;
    // When set, serialize() writes the magic 01036 and ignores the magic field.
    bool wide_numbers = false;
    std::string names = "toy|a toy terminal";
    std::vector<std::uint8_t> booleans = {0, 1};  // bw absent, am true
    // The position decides the name: index 0 is cols, 2 is lines and 13 is colors. -1 marks an
    // absent number.
    std::vector<std::int32_t> numbers = {80, -1, 24, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8};
    std::vector<std::int16_t> offsets = {-1, 0};  // cbt absent, bel at 0
    // The length is passed because the text contains a NUL, which would otherwise end it. That NUL
    // terminates the value of bel.
    std::string table = std::string("\x07\0", 2);
    std::string extended;  // appended after the alignment byte, when not empty

    // The defaults give 12 header bytes, 19 of names, 2 booleans, 1 padding byte, 28 of numbers, 4
    // of offsets and 2 of table, 68 in all. The cases that cut the entry short rely on these
    // sizes.
    [[nodiscard]] std::string serialize() const {
        std::string bytes;
        // Writes the low byte first, so 0432 (0x11a) becomes 1a 01 and -1 becomes ff ff.
        const auto put16 = [&](int value) {
            bytes += static_cast<char>(value & 0xff);
            bytes += static_cast<char>((value >> 8) & 0xff);
        };
        put16(wide_numbers ? 01036 : magic);
        // The size includes the NUL after the names: 18 characters give 19.
        put16(static_cast<int>(names.size() + 1));
        put16(static_cast<int>(booleans.size()));
        put16(static_cast<int>(numbers.size()));
        put16(static_cast<int>(offsets.size()));
        put16(static_cast<int>(table.size()));
        bytes += names;
        bytes += '\0';
        for (const std::uint8_t value : booleans) bytes += static_cast<char>(value);
        // Numbers start at an even offset. With the defaults 12 + 19 + 2 is 33, so one byte is
        // added.
        if (bytes.size() % 2 != 0) bytes += '\0';
        for (const std::int32_t value : numbers) {
            put16(value);
            // The high half follows the low half: 0x1000000 is written as 00 00 00 01. Shifting -1
            // gives -1 again, so an absent number stays ff ff ff ff.
            if (wide_numbers) put16(value >> 16);
        }
        for (const std::int16_t offset : offsets) put16(offset);
        bytes += table;
        if (!extended.empty()) {
            if (bytes.size() % 2 != 0) bytes += '\0';
            bytes += extended;
        }
        return bytes;
    }
};

// The extended section of EntryBytes: one boolean "XB", one number "XN" = 5, one string "XS".
[[nodiscard]] std::string extended_section(std::int16_t string_offset = 0) {
    std::string bytes;
    const auto put16 = [&](int value) {
        bytes += static_cast<char>(value & 0xff);
        bytes += static_cast<char>((value >> 8) & 0xff);
    };
    const std::string table = std::string("x\0XB\0XN\0XS\0", 11);
    put16(1);  // booleans
    put16(1);  // numbers
    put16(1);  // strings
    put16(4);  // items: one value and three names
    put16(static_cast<int>(table.size()));
    bytes += '\x01';
    bytes += '\0';  // alignment after one boolean
    put16(5);
    put16(string_offset);
    // The only value, "x" with its NUL, takes two table bytes, so name offset 0 is table byte 2
    // and offset 3, for "XN", is table byte 5.
    put16(0);  // "XB", counted from the end of the values
    put16(3);
    put16(6);
    bytes += table;
    return bytes;
}

// Absent capabilities are left out of the maps altogether: bw does not appear as false, nor do the
// numbers stored as -1.
TEST(TerminfoBytesTest, MinimalEntryParses) {
    const auto description = parse_terminfo(EntryBytes{}.serialize());
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->names, (std::vector<std::string>{"toy", "a toy terminal"}));
    EXPECT_EQ(description->booleans, (std::map<std::string, bool, std::less<>>{{"am", true}}));
    EXPECT_EQ(description->numbers,
              (std::map<std::string, std::uint32_t, std::less<>>{
                  {"cols", 80}, {"lines", 24}, {"colors", 8}}));
    EXPECT_EQ(description->strings,
              (std::map<std::string, std::string, std::less<>>{{"bel", "\x07"}}));
}

TEST(TerminfoBytesTest, WideNumbersParse) {
    EntryBytes entry;
    entry.wide_numbers = true;
    entry.numbers[13] = 0x1000000;
    const auto description = parse_terminfo(entry.serialize());
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->numbers.at("colors"), 0x1000000u);
    EXPECT_EQ(description->numbers.at("cols"), 80u);
}

// XS and bel both have string offset 0 yet give different text, because each section's offsets
// count from its own table.
TEST(TerminfoBytesTest, ExtendedSectionAddsNamedCapabilities) {
    EntryBytes entry;
    entry.extended = extended_section();
    const auto description = parse_terminfo(entry.serialize());
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->booleans.count("XB"), 1u);
    EXPECT_EQ(description->numbers.at("XN"), 5u);
    EXPECT_EQ(description->strings.at("XS"), "x");
    EXPECT_EQ(description->strings.at("bel"), "\x07");
}

// A damaged file, given as a change to the minimal entry; the result is none.
struct MalformedCase {
    const char* name;
    // A plain function pointer, so the lambdas in the case list cannot capture anything; the bytes
    // are built when the test runs.
    std::string (*bytes)();
};
// GoogleTest finds this by argument-dependent lookup and shows the case name in failure messages.
void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

// Overwrites one 16-bit header field of a finished entry: 0 is the magic, 1 the name size, 2 to 4
// the counts of booleans, numbers and strings, 5 the table size. The body stays as it was, so the
// header no longer matches it.
std::string with_header_field(int field, int value) {
    std::string bytes = EntryBytes{}.serialize();
    bytes[static_cast<std::size_t>(2 * field)] = static_cast<char>(value & 0xff);
    bytes[static_cast<std::size_t>(2 * field + 1)] = static_cast<char>((value >> 8) & 0xff);
    return bytes;
}

std::string cut(std::size_t length) { return EntryBytes{}.serialize().substr(0, length); }

class MalformedEntryTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedEntryTest, GivesNone) {
    EXPECT_FALSE(parse_terminfo(GetParam().bytes()).has_value());
}

// Each cut stops one byte before the end of the part it names: 61 bytes for the numbers, 65 for
// the offsets, 67 for the table. The last argument turns case names into test names, which must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Damage, MalformedEntryTest,
    ::testing::Values(
        MalformedCase{"Empty", [] { return std::string(); }},
        MalformedCase{"ShorterThanHeader", [] { return cut(11); }},
        MalformedCase{"WrongMagic", [] { return with_header_field(0, 0433); }},
        MalformedCase{"ByteSwappedMagic", [] { return with_header_field(0, 0x1a01); }},
        MalformedCase{"NegativeNameSize", [] { return with_header_field(1, -1); }},
        MalformedCase{"NegativeBooleanCount", [] { return with_header_field(2, -2); }},
        MalformedCase{"NegativeNumberCount", [] { return with_header_field(3, -1); }},
        MalformedCase{"NegativeStringCount", [] { return with_header_field(4, -1); }},
        MalformedCase{"NegativeTableSize", [] { return with_header_field(5, -1); }},
        MalformedCase{"NameSizePastEnd", [] { return with_header_field(1, 30000); }},
        MalformedCase{"NamesWithoutNul",
                      [] {
                          std::string bytes = EntryBytes{}.serialize();
                          bytes[12 + 18] = 'x';  // the NUL after "toy|a toy terminal"
                          return bytes;
                      }},
        MalformedCase{"NoNamesAtAll", [] { return with_header_field(1, 0); }},
        MalformedCase{"MissingAlignmentByte",
                      [] {
                          EntryBytes entry;  // 19 name bytes and 2 booleans: odd, so padded
                          entry.numbers.clear();
                          entry.offsets.clear();
                          entry.table.clear();
                          std::string bytes = entry.serialize();
                          // With the later parts empty, the padding is the last of 34 bytes.
                          // Removing it leaves 33, and nothing but the alignment is missing.
                          bytes.pop_back();
                          return bytes;
                      }},
        MalformedCase{"NumbersCutShort", [] { return cut(12 + 19 + 2 + 1 + 2 * 14 - 1); }},
        MalformedCase{"IllegalNegativeNumber",
                      [] {
                          EntryBytes entry;
                          entry.numbers[0] = -3;
                          return entry.serialize();
                      }},
        MalformedCase{"IllegalNegativeOffset",
                      [] {
                          EntryBytes entry;
                          // For a string offset, -1 means absent and -2 cancelled, and both are
                          // accepted; -3 is neither, and the whole entry is rejected.
                          entry.offsets[1] = -3;
                          return entry.serialize();
                      }},
        MalformedCase{"OffsetsCutShort", [] { return cut(12 + 19 + 2 + 1 + 2 * 14 + 3); }},
        MalformedCase{"TableCutShort", [] { return cut(EntryBytes{}.serialize().size() - 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Odd but readable files: the standard part is kept, the odd piece is left out.
struct TolerantCase {
    const char* name;
    EntryBytes entry;
    const char* missing_string;  // a capability that is absent from the result
};
void PrintTo(const TolerantCase& c, std::ostream* out) { *out << c.name; }

// Returns a default entry after one edit, so a case states just what differs.
EntryBytes changed(void (*change)(EntryBytes&)) {
    EntryBytes entry;
    change(entry);
    return entry;
}

class TolerantEntryTest : public ::testing::TestWithParam<TolerantCase> {};

TEST_P(TolerantEntryTest, KeepsTheRest) {
    const auto description = parse_terminfo(GetParam().entry.serialize());
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->numbers.at("cols"), 80u);
    EXPECT_EQ(description->names.front(), "toy");
    // A case that names no string checks just the standard part above.
    if (GetParam().missing_string[0] != '\0') {
        EXPECT_EQ(description->strings.count(GetParam().missing_string), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Oddities, TolerantEntryTest,
    ::testing::Values(
        TolerantCase{"OffsetPastTable",
                     changed([](EntryBytes& e) { e.offsets[1] = 2; }), "bel"},
        TolerantCase{"StringWithoutNul",
                     changed([](EntryBytes& e) { e.table = "\x07"; }), "bel"},
        TolerantCase{"CancelledString",
                     changed([](EntryBytes& e) { e.offsets[1] = -2; }), "bel"},
        TolerantCase{"BooleanNeitherZeroNorOne",
                     changed([](EntryBytes& e) { e.booleans[1] = 2; }), ""},
        TolerantCase{"MoreCapabilitiesThanKnown",
                     changed([](EntryBytes& e) {
                         // resize keeps the existing elements, so cols is still 80; just the added
                         // positions get the filler values.
                         e.booleans.resize(60, 1);
                         e.numbers.resize(50, 7);
                         e.offsets.resize(500, 0);
                     }),
                     ""},
        TolerantCase{"TrailingBytes",
                     changed([](EntryBytes& e) { e.extended = std::string("\0\0\0", 3); }), ""},
        TolerantCase{"ExtendedNegativeCount",
                     changed([](EntryBytes& e) {
                         e.extended = extended_section();
                         // Both bytes of the boolean count become ff, which reads as -1.
                         e.extended[0] = '\xff';
                         e.extended[1] = '\xff';
                     }),
                     "XS"},
        TolerantCase{"ExtendedCutShort",
                     changed([](EntryBytes& e) { e.extended = extended_section().substr(0, 20); }),
                     "XS"},
        TolerantCase{"ExtendedNameOutsideTable",
                     changed([](EntryBytes& e) {
                         e.extended = extended_section();
                         e.extended[18] = 40;  // the offset of the name "XN"
                     }),
                     "XS"},
        TolerantCase{"ExtendedValueOutsideTable",
                     changed([](EntryBytes& e) { e.extended = extended_section(200); }), "XS"}),
    [](const auto& info) { return std::string(info.param.name); });

// One bad name offset costs the boolean and the number too, although XB's own name is intact: the
// extended section is taken whole or not at all.
TEST(TerminfoBytesTest, DamagedExtendedSectionDropsOnlyExtendedCapabilities) {
    EntryBytes entry;
    entry.extended = extended_section();
    entry.extended[18] = 40;
    const auto description = parse_terminfo(entry.serialize());
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->booleans.count("XB"), 0u);
    EXPECT_EQ(description->numbers.count("XN"), 0u);
    EXPECT_EQ(description->strings.at("bel"), "\x07");
    EXPECT_EQ(description->booleans.count("am"), 1u);
}

TEST(TerminfoBytesTest, StandardCapabilityWinsOverExtendedNamesake) {
    EntryBytes entry;
    std::string section = extended_section();
    // The section ends in "XS" and a NUL, so the name starts three bytes before the end. Its
    // length stays two, which keeps the offsets and the table size valid.
    section.replace(section.size() - 3, 2, "cr");  // the string "XS" renamed to a standard name
    entry.offsets = {-1, 0, 2};                      // cbt absent, bel, cr
    entry.table = std::string("\x07\0\r\0", 4);
    entry.extended = section;
    const auto description = parse_terminfo(entry.serialize());
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->strings.at("cr"), "\r");
}

}  // namespace
}  // namespace tarn
