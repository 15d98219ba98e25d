// Fuzz target: compiled terminfo entries are untrusted bytes. Parsing any input must neither
// crash nor read out of bounds, and every string capability of an accepted entry must expand
// (or fail with an error) without either.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "terminal/terminal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto description = tarn::parse_terminfo(bytes);
    if (!description) return 0;
    for (const auto& [name, capability] : description->strings) {
        (void)tarn::expand_capability(capability, {2, 7, -1});
    }
    return 0;
}
