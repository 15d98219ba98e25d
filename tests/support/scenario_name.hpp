// Names of parameterised scenario rows.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tarn::testing {

// A test-name suffix from a snake_case scenario name: "color_always" becomes "ColorAlways".
inline std::string camel_case(std::string_view snake) {
    std::string name;
    bool upper = true;
    for (const char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

}  // namespace tarn::testing
