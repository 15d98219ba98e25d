// The compiled terminfo format: a header of six little-endian 16-bit counts, the names, the
// booleans, the numbers, the string offsets and the string table, optionally followed by an
// extended section with capabilities that carry their own names.
//
// The bytes come from a file anybody may have written, so every count, offset and length is
// checked before it is used; nothing here trusts the header.
#include "terminal/terminal.hpp"

#include <cstddef>
#include <cstdint>

namespace tarn {
namespace {

constexpr int legacy_magic = 0432;           // numbers stored in 16 bits
constexpr int extended_number_magic = 01036;  // numbers stored in 32 bits
constexpr std::int32_t absent_value = -1;
constexpr std::int32_t cancelled_value = -2;

// Sequential little-endian reads that fail, instead of reading past the end.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    [[nodiscard]] std::size_t remaining() const { return bytes_.size() - position_; }

    [[nodiscard]] std::optional<std::string_view> take(std::size_t count) {
        if (count > remaining()) return std::nullopt;
        std::string_view taken = bytes_.substr(position_, count);
        position_ += count;
        return taken;
    }

    [[nodiscard]] std::optional<std::int32_t> signed_16() {
        auto taken = take(2);
        if (!taken) return std::nullopt;
        const auto low = static_cast<std::uint16_t>(static_cast<unsigned char>((*taken)[0]));
        const auto high = static_cast<std::uint16_t>(static_cast<unsigned char>((*taken)[1]));
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }

    [[nodiscard]] std::optional<std::int32_t> signed_32() {
        auto taken = take(4);
        if (!taken) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<unsigned char>((*taken)[static_cast<std::size_t>(i)]);
        }
        return static_cast<std::int32_t>(value);
    }

    // Sections of 16-bit values start on an even offset; `section_length` is the length of
    // the byte section just read, which is what the writer pads after.
    [[nodiscard]] bool skip_alignment_after(std::size_t section_length) {
        if (section_length % 2 == 0) return true;
        return take(1).has_value();
    }

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

// A count or size from a header: none when negative or missing.
[[nodiscard]] std::optional<std::size_t> read_count(ByteReader& reader) {
    const auto value = reader.signed_16();
    if (!value || *value < 0) return std::nullopt;
    return static_cast<std::size_t>(*value);
}

// A number of the entry: a value, absent or cancelled (no value), or malformed, which makes the
// whole file unusable.
struct NumberSlot {
    bool malformed = false;
    std::optional<std::uint32_t> value;
};

[[nodiscard]] NumberSlot read_number(ByteReader& reader, bool wide) {
    const auto value = wide ? reader.signed_32() : reader.signed_16();
    if (!value) return {true, std::nullopt};
    if (*value == absent_value || *value == cancelled_value) return {false, std::nullopt};
    if (*value < 0) return {true, std::nullopt};  // the only negative values are the two markers
    return {false, static_cast<std::uint32_t>(*value)};
}

// The string starting at `offset` in `table`, up to its NUL. An offset outside the table or a
// string without its NUL gives none: the terminal library treats such a capability as absent,
// and so do we.
[[nodiscard]] std::optional<std::string_view> string_at(std::string_view table,
                                                        std::size_t offset) {
    if (offset >= table.size()) return std::nullopt;
    const std::size_t end = table.find('\0', offset);
    if (end == std::string_view::npos) return std::nullopt;
    return table.substr(offset, end - offset);
}

// String offsets: an offset, absent/cancelled, or malformed — as for numbers.
using OffsetSlot = std::optional<std::optional<std::size_t>>;

[[nodiscard]] OffsetSlot read_offset(ByteReader& reader) {
    const auto value = reader.signed_16();
    if (!value) return std::nullopt;
    if (*value == absent_value || *value == cancelled_value) return std::optional<std::size_t>();
    if (*value < 0) return std::nullopt;
    return std::optional<std::size_t>(static_cast<std::size_t>(*value));
}

[[nodiscard]] std::vector<std::string> split_names(std::string_view names) {
    std::vector<std::string> result;
    while (true) {
        const std::size_t bar = names.find('|');
        result.emplace_back(names.substr(0, bar));
        if (bar == std::string_view::npos) break;
        names.remove_prefix(bar + 1);
    }
    return result;
}

// Reads the standard part. Capabilities beyond the known names (from a newer writer) are
// skipped: their positions are all that says what they are.
[[nodiscard]] bool read_standard_part(ByteReader& reader, bool wide,
                                      TerminalDescription& description) {
    const auto name_size = read_count(reader);
    const auto boolean_count = read_count(reader);
    const auto number_count = read_count(reader);
    const auto string_count = read_count(reader);
    const auto table_size = read_count(reader);
    if (!name_size || !boolean_count || !number_count || !string_count || !table_size) {
        return false;
    }

    const auto names = reader.take(*name_size);
    if (!names) return false;
    const std::size_t names_end = names->find('\0');
    if (names_end == std::string_view::npos) return false;
    description.names = split_names(names->substr(0, names_end));

    const auto booleans = reader.take(*boolean_count);
    if (!booleans || !reader.skip_alignment_after(*name_size + *boolean_count)) return false;
    const auto boolean_names = standard_boolean_names();
    for (std::size_t i = 0; i < booleans->size() && i < boolean_names.size(); ++i) {
        if ((*booleans)[i] == 1) description.booleans.emplace(boolean_names[i], true);
    }

    const auto number_names = standard_number_names();
    for (std::size_t i = 0; i < *number_count; ++i) {
        const NumberSlot number = read_number(reader, wide);
        if (number.malformed) return false;
        if (number.value && i < number_names.size()) {
            description.numbers.emplace(number_names[i], *number.value);
        }
    }

    std::vector<std::optional<std::size_t>> offsets;
    offsets.reserve(*string_count);
    for (std::size_t i = 0; i < *string_count; ++i) {
        const OffsetSlot offset = read_offset(reader);
        if (!offset) return false;
        offsets.push_back(*offset);
    }
    const auto table = reader.take(*table_size);
    if (!table) return false;
    const auto string_names = standard_string_names();
    for (std::size_t i = 0; i < offsets.size() && i < string_names.size(); ++i) {
        if (!offsets[i]) continue;
        if (const auto value = string_at(*table, *offsets[i])) {
            description.strings.emplace(string_names[i], std::string(*value));
        }
    }
    // The extended section, when there is one, starts on an even offset.
    static_cast<void>(reader.skip_alignment_after(*table_size));
    return true;
}

// Reads the extended section: five counts, the booleans, the numbers, the string offsets and
// the name offsets, then one table with the string values followed by the names (booleans',
// numbers', then strings'). Names are found relative to the end of the values, measured the
// way the terminal library measures it: the total length of the strings that are present.
// The result holds only the extended capabilities; on any damage it is none.
[[nodiscard]] std::optional<TerminalDescription> read_extended_part(ByteReader& reader,
                                                                    bool wide) {
    const auto boolean_count = read_count(reader);
    const auto number_count = read_count(reader);
    const auto string_count = read_count(reader);
    const auto item_count = read_count(reader);  // values and names; implied by the counts
    const auto table_size = read_count(reader);
    if (!boolean_count || !number_count || !string_count || !item_count || !table_size) {
        return std::nullopt;
    }

    const auto booleans = reader.take(*boolean_count);
    if (!booleans || !reader.skip_alignment_after(*boolean_count)) return std::nullopt;
    std::vector<std::optional<std::uint32_t>> numbers;
    for (std::size_t i = 0; i < *number_count; ++i) {
        const NumberSlot number = read_number(reader, wide);
        if (number.malformed) return std::nullopt;
        numbers.push_back(number.value);
    }
    std::vector<std::optional<std::size_t>> value_offsets;
    for (std::size_t i = 0; i < *string_count; ++i) {
        const OffsetSlot offset = read_offset(reader);
        if (!offset) return std::nullopt;
        value_offsets.push_back(*offset);
    }
    const std::size_t name_count = *boolean_count + *number_count + *string_count;
    std::vector<std::size_t> name_offsets;
    for (std::size_t i = 0; i < name_count; ++i) {
        const auto offset = read_count(reader);
        if (!offset) return std::nullopt;
        name_offsets.push_back(*offset);
    }
    const auto table = reader.take(*table_size);
    if (!table) return std::nullopt;

    std::vector<std::optional<std::string_view>> values;
    std::size_t names_start = 0;
    for (const auto& offset : value_offsets) {
        std::optional<std::string_view> value;
        if (offset) value = string_at(*table, *offset);
        if (value) names_start += value->size() + 1;
        values.push_back(value);
    }
    if (names_start > table->size()) return std::nullopt;
    const std::string_view names_table = table->substr(names_start);
    std::vector<std::string_view> names;
    for (const std::size_t offset : name_offsets) {
        const auto name = string_at(names_table, offset);
        if (!name || name->empty()) return std::nullopt;
        names.push_back(*name);
    }

    TerminalDescription extended;
    std::size_t next_name = 0;
    for (std::size_t i = 0; i < booleans->size(); ++i, ++next_name) {
        if ((*booleans)[i] == 1) extended.booleans.emplace(names[next_name], true);
    }
    for (const auto& number : numbers) {
        if (number) extended.numbers.emplace(names[next_name], *number);
        ++next_name;
    }
    for (const auto& value : values) {
        if (value) extended.strings.emplace(names[next_name], std::string(*value));
        ++next_name;
    }
    return extended;
}

// Adds what `from` has and `into` lacks: an extended capability never replaces a standard one.
void merge_missing(TerminalDescription& into, TerminalDescription&& from) {
    into.booleans.merge(from.booleans);
    into.numbers.merge(from.numbers);
    into.strings.merge(from.strings);
}

}  // namespace

std::optional<TerminalDescription> parse_terminfo(std::string_view bytes) {
    ByteReader reader(bytes);
    const auto magic = reader.signed_16();
    if (!magic || (*magic != legacy_magic && *magic != extended_number_magic)) return std::nullopt;
    const bool wide = *magic == extended_number_magic;

    TerminalDescription description;
    if (!read_standard_part(reader, wide, description)) return std::nullopt;
    // Five counts are the least an extended section can be; anything shorter is trailing bytes.
    if (reader.remaining() >= 10) {
        if (auto extended = read_extended_part(reader, wide)) {
            merge_missing(description, std::move(*extended));
        }
    }
    return description;
}

}  // namespace tarn
