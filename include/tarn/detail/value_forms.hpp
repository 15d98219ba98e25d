// The value forms that printing.hpp hands on: a user's tarn::printer, characters, wide texts,
// variants, and aggregates printed field by field. Nothing here runs unless a check has failed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarn {

// Specialise for a type to choose its form in failure reports; it wins over every other form:
//
//     template <> struct tarn::printer<Point> {
//         static std::string print(const Point& p) { return "Point(" + ... + ")"; }
//     };
template <class T>
struct printer {};

template <class T>
[[nodiscard]] std::string debug_text(const T& value);

namespace detail {

template <class T>
concept HasPrinter = requires(const T& value) {
    { printer<T>::print(value) } -> std::convertible_to<std::string>;
};

template <class T>
inline constexpr bool is_character =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

// A character in single quotes, escaped as texts are: 'a', '\n', '\''. A byte of a multi-byte
// sequence, alone in a char, shows its value: '\x{e9}'.
[[nodiscard]] std::string character_text(char byte);
[[nodiscard]] std::string character_text(char32_t code_point);

// Texts of wider characters, as UTF-8 in double quotes; a code unit or code point that is not
// part of a character becomes U+FFFD. UTF-8 texts keep their bytes.
[[nodiscard]] std::string wide_text(std::wstring_view text);
[[nodiscard]] std::string wide_text(std::u8string_view text);
[[nodiscard]] std::string wide_text(std::u16string_view text);
[[nodiscard]] std::string wide_text(std::u32string_view text);

template <class T>
concept WideText = std::is_convertible_v<const T&, std::wstring_view> ||
                   std::is_convertible_v<const T&, std::u8string_view> ||
                   std::is_convertible_v<const T&, std::u16string_view> ||
                   std::is_convertible_v<const T&, std::u32string_view>;

template <class T>
std::string wide_text_of(const T& value) {
    if constexpr (std::is_pointer_v<T>) {
        if (value == nullptr) return "nullptr";
    }
    if constexpr (std::is_convertible_v<const T&, std::wstring_view>) {
        return wide_text(std::wstring_view(value));
    } else if constexpr (std::is_convertible_v<const T&, std::u8string_view>) {
        return wide_text(std::u8string_view(value));
    } else if constexpr (std::is_convertible_v<const T&, std::u16string_view>) {
        return wide_text(std::u16string_view(value));
    } else {
        return wide_text(std::u32string_view(value));
    }
}

template <class T>
inline constexpr bool is_variant = false;
template <class... A>
inline constexpr bool is_variant<std::variant<A...>> = true;

// A variant prints its alternative as that alternative prints.
template <class V>
std::string variant_text(const V& value) {
    if (value.valueless_by_exception()) return "valueless";
    return std::visit([](const auto& held) { return ::tarn::debug_text(held); }, value);
}

// ---- aggregates --------------------------------------------------------------------------
// An aggregate is printed through a structured binding of its fields, which needs their count:
// the largest number of initialisers, up to max_printed_fields, that brace-initialise it.

inline constexpr std::size_t max_printed_fields = 12;

struct AnyField {
    template <class T>
    operator T() const;  // never defined: used in unevaluated initialisers only
};

template <class T, std::size_t... I>
constexpr bool initialisable_from(std::index_sequence<I...>) {
    return requires { T{(static_cast<void>(I), AnyField{})...}; };
}

template <class T, std::size_t N = max_printed_fields + 1>
constexpr std::size_t field_count() {
    if constexpr (N == 0) {
        return 0;
    } else if constexpr (initialisable_from<T>(std::make_index_sequence<N>{})) {
        return N;
    } else {
        return field_count<T, N - 1>();
    }
}

template <class T>
concept PrintableAggregate = std::is_aggregate_v<T> && !std::is_array_v<T> &&
                             std::is_class_v<T> && !std::is_union_v<T> &&
                             field_count<T>() <= max_printed_fields;

template <class... F>
std::string fields_text(const F&... fields) {
    std::string text = "{";
    bool first = true;
    ((text += first ? "" : ", ", first = false, text += ::tarn::debug_text(fields)), ...);
    text += '}';
    return text;
}

template <class T>
std::string aggregate_text(const T& v) {
    constexpr std::size_t n = field_count<T>();
    // clang-format off
    if constexpr (n == 0) { return "{}"; }
    else if constexpr (n == 1) { const auto& [a] = v; return fields_text(a); }
    else if constexpr (n == 2) { const auto& [a, b] = v; return fields_text(a, b); }
    else if constexpr (n == 3) { const auto& [a, b, c] = v; return fields_text(a, b, c); }
    else if constexpr (n == 4) { const auto& [a, b, c, d] = v; return fields_text(a, b, c, d); }
    else if constexpr (n == 5) {
        const auto& [a, b, c, d, e] = v; return fields_text(a, b, c, d, e);
    } else if constexpr (n == 6) {
        const auto& [a, b, c, d, e, f] = v; return fields_text(a, b, c, d, e, f);
    } else if constexpr (n == 7) {
        const auto& [a, b, c, d, e, f, g] = v; return fields_text(a, b, c, d, e, f, g);
    } else if constexpr (n == 8) {
        const auto& [a, b, c, d, e, f, g, h] = v; return fields_text(a, b, c, d, e, f, g, h);
    } else if constexpr (n == 9) {
        const auto& [a, b, c, d, e, f, g, h, i] = v;
        return fields_text(a, b, c, d, e, f, g, h, i);
    } else if constexpr (n == 10) {
        const auto& [a, b, c, d, e, f, g, h, i, j] = v;
        return fields_text(a, b, c, d, e, f, g, h, i, j);
    } else if constexpr (n == 11) {
        const auto& [a, b, c, d, e, f, g, h, i, j, k] = v;
        return fields_text(a, b, c, d, e, f, g, h, i, j, k);
    } else {
        const auto& [a, b, c, d, e, f, g, h, i, j, k, l] = v;
        return fields_text(a, b, c, d, e, f, g, h, i, j, k, l);
    }
    // clang-format on
}

}  // namespace detail
}  // namespace tarn
