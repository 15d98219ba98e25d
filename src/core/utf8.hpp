// Reading UTF-8 one character at a time: the one place that knows which byte sequences are
// well formed (Unicode's table 3-7: shortest forms only, no surrogates, nothing past U+10FFFF).
#pragma once

#include <cstddef>
#include <string_view>

namespace tarn {

// The first step through `bytes` (which must not be empty): a well-formed character, or the
// maximal subpart of an ill-formed sequence (at least one byte), which a lossy decoder replaces
// by one U+FFFD.
struct Utf8Step {
    std::size_t length;
    bool well_formed;
};
[[nodiscard]] Utf8Step first_utf8_step(std::string_view bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace tarn
