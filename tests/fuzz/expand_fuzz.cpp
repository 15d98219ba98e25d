// Fuzz target: the parameterized-string expander takes capability strings from untrusted
// entries. Any string, with any parameters, must expand or fail with an error, never crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "terminal/terminal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes choose the parameters; the rest is the capability.
    std::vector<std::int64_t> params;
    while (size >= 4 && params.size() < 9 && data[0] == '#') {
        std::int32_t value = 0;
        std::memcpy(&value, data, sizeof value);
        params.push_back(value >> 8);
        data += 4;
        size -= 4;
    }
    (void)tarn::expand_capability(std::string_view(reinterpret_cast<const char*>(data), size),
                                  params);
    return 0;
}
