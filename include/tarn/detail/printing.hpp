// The text a failed check shows for a value. Nothing here runs unless a check has failed.
//
//     a tarn::printer         through it, before any other form
//     bool                    true, false
//     characters              'a', '\n' (char, wchar_t, char8_t, char16_t, char32_t)
//     texts                   "grid\n" (quoted, with backslash escapes); wide texts as UTF-8
//     integers                decimal
//     float, double, long     the shortest text that reads back to the same value:
//       double                0.30000000000000004, 1e-06, inf, nan
//     enumerations            their type and underlying value: shapes::Color(2); an enum class
//                             with its own operator<< prints through it
//     pointers                nullptr, or the address in hex (0x7ffc...)
//     std::optional           nullopt, or optional(value)
//     std::pair, std::tuple   (first, second)
//     sequences               [1, 2, 3], nested and with texts quoted: [["a"], []]
//     anything else with      through it
//       operator<<
//     std::variant            its alternative
//     aggregates              their fields, {1, "a"}, up to detail::max_printed_fields
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "value_forms.hpp"

namespace tarn {

// `text` in double quotes, with backslash escapes for quotes, backslashes and control
// characters.
[[nodiscard]] std::string quoted(std::string_view text);

template <class T>
[[nodiscard]] std::string debug_text(const T& value);

namespace detail {

template <class T>
concept Streamable = requires(std::ostream& os, const T& v) { os << v; };

template <class T>
concept Sequence = requires(const T& v) {
    std::begin(v);
    std::end(v);
};

// An enum class: no implicit conversion to its underlying type.
template <class T>
concept ScopedEnum = std::is_enum_v<T> && !std::is_convertible_v<T, std::underlying_type_t<T>>;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_pair = false;
template <class A, class B>
inline constexpr bool is_pair<std::pair<A, B>> = true;

// <utility> declares std::tuple (pair's piecewise constructor takes tuples), so a tuple is told
// apart without <tuple>, which a test file that prints none should not pay for.
template <class T>
inline constexpr bool is_tuple = false;
template <class... E>
inline constexpr bool is_tuple<std::tuple<E...>> = true;

[[nodiscard]] std::string float_text(float value);
[[nodiscard]] std::string float_text(double value);
[[nodiscard]] std::string float_text(long double value);
[[nodiscard]] std::string address_text(std::uintptr_t address);
[[nodiscard]] std::string enum_text(std::string_view type, std::string value);

// The text `write` puts on a fresh string stream for the value at `value`. Out of line, so that
// a test file includes no stream headers; a type that streams itself brings them along.
[[nodiscard]] std::string streamed_text(void (*write)(std::ostream&, const void*),
                                        const void* value);
template <class T>
void stream_value(std::ostream& out, const void* value) {
    out << *static_cast<const T*>(value);
}

// The name of T as the compiler spells it, read from this function's own pretty name, e.g.
// "... type_name() [with T = shapes::Color; ...]" (g++) or "... [T = shapes::Color]" (clang++).
template <class T>
constexpr std::string_view type_name() {
    const std::string_view pretty = __PRETTY_FUNCTION__;
    const std::size_t start = pretty.find("T = ");
    if (start == std::string_view::npos) return "enum";
    const std::string_view rest = pretty.substr(start + 4);
    return rest.substr(0, rest.find_first_of(";]"));
}

// A tuple's elements are reached through the get<I> of <tuple>, found by argument-dependent
// lookup where the tuple is printed: a file that has a tuple to print has included <tuple>,
// before or after this header.
template <class Tuple, std::size_t... I>
std::string tuple_text(const Tuple& tuple, std::index_sequence<I...>) {
    std::string text = "(";
    ((text += (I == 0 ? "" : ", "), text += debug_text(get<I>(tuple))), ...);
    text += ')';
    return text;
}
template <class... E>
std::string tuple_text(const std::tuple<E...>& tuple) {
    return tuple_text(tuple, std::index_sequence_for<E...>{});
}

template <class A, class B>
std::string pair_text(const std::pair<A, B>& pair) {
    // Appended piece by piece: g++ 12 at -O3 takes "(" + a temporary for an overlapping copy.
    std::string text = "(";
    text += debug_text(pair.first);
    text += ", ";
    text += debug_text(pair.second);
    text += ')';
    return text;
}

template <class T>
std::string sequence_text(const T& sequence) {
    std::string text = "[";
    bool first = true;
    for (const auto& element : sequence) {
        if (!first) text += ", ";
        first = false;
        text += debug_text(element);
    }
    text += ']';
    return text;
}

// One part of a check's message: texts as they are, any other value in its debug form.
template <class T>
std::string message_part(const T& part) {
    if constexpr (std::is_same_v<T, char>) {
        return std::string(1, part);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        if constexpr (std::is_pointer_v<T>) {
            if (part == nullptr) return "nullptr";
        }
        return std::string(std::string_view(part));
    } else {
        return debug_text(part);
    }
}

// The optional message after a check's operands: its parts concatenated.
template <class... Parts>
std::string message_text(const Parts&... parts) {
    std::string text;
    ((text += message_part(parts)), ...);
    return text;
}

}  // namespace detail

template <class T>
std::string debug_text(const T& value) {
    if constexpr (detail::HasPrinter<T>) {
        return std::string(printer<T>::print(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, char>) {
        return detail::character_text(value);
    } else if constexpr (detail::is_character<T>) {
        return detail::character_text(static_cast<char32_t>(
            static_cast<std::make_unsigned_t<T>>(value)));
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return detail::float_text(value);
    } else if constexpr (std::is_enum_v<T>) {
        if constexpr (detail::ScopedEnum<T> && detail::Streamable<T>) {
            return detail::streamed_text(&detail::stream_value<T>, &value);
        } else {
            return detail::enum_text(detail::type_name<T>(),
                                     debug_text(static_cast<std::underlying_type_t<T>>(value)));
        }
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return "nullptr";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        if constexpr (std::is_pointer_v<T>) {
            if (value == nullptr) return "nullptr";
        }
        return quoted(std::string_view(value));
    } else if constexpr (detail::WideText<T>) {
        return detail::wide_text_of(value);
    } else if constexpr (std::is_pointer_v<T>) {
        if (value == nullptr) return "nullptr";
        return detail::address_text(reinterpret_cast<std::uintptr_t>(value));
    } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
        return "nullopt";
    } else if constexpr (detail::is_optional<T>) {
        return value ? "optional(" + debug_text(*value) + ")" : std::string("nullopt");
    } else if constexpr (std::is_array_v<T>) {
        return detail::sequence_text(value);
    } else if constexpr (detail::Streamable<T>) {
        return detail::streamed_text(&detail::stream_value<T>, &value);
    } else if constexpr (detail::is_pair<T>) {
        return detail::pair_text(value);
    } else if constexpr (detail::is_tuple<T>) {
        return detail::tuple_text(value);
    } else if constexpr (detail::Sequence<T>) {
        return detail::sequence_text(value);
    } else if constexpr (detail::is_variant<T>) {
        return detail::variant_text(value);
    } else if constexpr (detail::PrintableAggregate<T>) {
        return detail::aggregate_text(value);
    } else {
        return "<value without a printable form>";
    }
}

}  // namespace tarn
