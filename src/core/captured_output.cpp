/*
 * Keeps each non-empty string as a shared immutable piece and a running byte total, which sizes
 * the joined copy and settles comparisons of unequal length early.
 */
#include "core/captured_output.hpp"

#include <utility>

namespace tarn {

CapturedOutput::CapturedOutput(std::string bytes) { append(std::move(bytes)); }

CapturedOutput::CapturedOutput(std::string_view bytes) : CapturedOutput(std::string(bytes)) {}

CapturedOutput::CapturedOutput(const char* bytes) : CapturedOutput(std::string(bytes)) {}

void CapturedOutput::append(std::string bytes) {
    // Without this, an empty output could have a non-zero piece count.
    if (bytes.empty()) return;
    size_ += bytes.size();
    pieces_.push_back(std::make_shared<const std::string>(std::move(bytes)));
}

std::string CapturedOutput::str() const {
    std::string bytes;
    bytes.reserve(size_);
    for_each_piece([&](std::string_view piece) {
        bytes.append(piece);
        return true;
    });
    return bytes;
}

bool operator==(const CapturedOutput& left, std::string_view right) {
    if (left.size() != right.size()) return false;
    // `right` shrinks as pieces match: "ab" then "c" consume "abc". Equal sizes mean nothing is
    // left over.
    return left.for_each_piece([&](std::string_view piece) {
        if (right.substr(0, piece.size()) != piece) return false;
        right.remove_prefix(piece.size());
        return true;
    });
}

}  // namespace tarn
