// Labels of typed tests, read from the compiler's spelling of each type.
#include <string>
#include <string_view>

#include "tarn/test.hpp"

namespace tarn::detail {
namespace {

// The standard library's own spellings of its common aliases, and g++'s of the integer types,
// so that a label is the same under every compiler. Longer spellings come first.
struct Alias {
    std::string_view spelled;
    std::string_view alias;
};
constexpr Alias aliases[] = {
    {"long long unsigned int", "unsigned long long"},
    {"long unsigned int", "unsigned long"},
    {"short unsigned int", "unsigned short"},
    {"long long int", "long long"},
    {"long int", "long"},
    {"short int", "short"},
    {"std::basic_string<char>", "std::string"},
    {"std::basic_string<wchar_t>", "std::wstring"},
    {"std::basic_string_view<char>", "std::string_view"},
    {"std::basic_string_view<wchar_t>", "std::wstring_view"},
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

bool is_label_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string type_label(std::string_view spelled) {
    std::string name(spelled);
    replace_all(name, "std::__cxx11::", "std::");  // libstdc++'s inline namespace
    for (const Alias& alias : aliases) replace_all(name, alias.spelled, alias.alias);
    std::string label;
    bool gap = false;
    for (const char c : name) {
        if (!is_label_character(c)) {
            gap = true;
            continue;
        }
        if (gap && !label.empty()) label += '_';
        gap = false;
        label += c;
    }
    return label;
}

}  // namespace tarn::detail
