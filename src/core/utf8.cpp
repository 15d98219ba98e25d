#include "core/utf8.hpp"

#include <array>

namespace tarn {
namespace {

struct ByteRange {
    unsigned char low;
    unsigned char high;
    [[nodiscard]] bool holds(unsigned char byte) const { return byte >= low && byte <= high; }
};

constexpr ByteRange continuation{0x80, 0xBF};

// The ranges that the bytes after a lead byte must fall in; length 0 for a byte that cannot
// start a sequence.
struct SequenceShape {
    std::size_t length = 0;
    std::array<ByteRange, 3> tail{continuation, continuation, continuation};
};

SequenceShape shape_of(unsigned char lead) {
    if (lead < 0x80) return {1};
    if (lead >= 0xC2 && lead <= 0xDF) return {2};
    if (lead == 0xE0) return {3, {ByteRange{0xA0, 0xBF}, continuation, continuation}};
    if (lead == 0xED) return {3, {ByteRange{0x80, 0x9F}, continuation, continuation}};
    if (lead >= 0xE1 && lead <= 0xEF) return {3};
    if (lead == 0xF0) return {4, {ByteRange{0x90, 0xBF}, continuation, continuation}};
    if (lead >= 0xF1 && lead <= 0xF3) return {4};
    if (lead == 0xF4) return {4, {ByteRange{0x80, 0x8F}, continuation, continuation}};
    return {};
}

}  // namespace

Utf8Step first_utf8_step(std::string_view bytes) {
    const SequenceShape shape = shape_of(static_cast<unsigned char>(bytes.front()));
    if (shape.length == 0) return {1, false};
    // Take the lead and every following byte that still fits; a sequence cut short is one
    // maximal ill-formed subpart.
    std::size_t taken = 1;
    while (taken < shape.length && taken < bytes.size() &&
           shape.tail[taken - 1].holds(static_cast<unsigned char>(bytes[taken]))) {
        ++taken;
    }
    return {taken, taken == shape.length};
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Step step = first_utf8_step(bytes);
        if (!step.well_formed) return false;
        bytes.remove_prefix(step.length);
    }
    return true;
}

}  // namespace tarn
