// What TARN_TEST_TYPES needs: one test function per type, each labelled by its type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cases.hpp"
#include "printing.hpp"

namespace tarn {

// A label written into a type: `tarn::labelled<"point", geometry::Point>` in a type list runs
// the body with geometry::Point and names the test `{path}::name::point`.
template <std::size_t N>
struct TypeLabel {
    char text[N];
    constexpr TypeLabel(const char (&label)[N]) {  // NOLINT: converts from a literal on purpose
        for (std::size_t i = 0; i < N; ++i) text[i] = label[i];
    }
};

template <TypeLabel Label, class T>
struct labelled {
    using type = T;
    static constexpr std::string_view label{Label.text, sizeof(Label.text) - 1};
};

namespace detail {

// A type's label from its spelling: `int`, `std_string`, `unsigned_long`, `std_vector_int`.
[[nodiscard]] std::string type_label(std::string_view spelled);

template <class T>
struct TypeEntry {
    using type = T;
    static std::string label() { return type_label(type_name<T>()); }
};
template <TypeLabel Label, class T>
struct TypeEntry<labelled<Label, T>> {
    using type = T;
    static std::string label() { return std::string(labelled<Label, T>::label); }
};

template <class... Types, class Body>
CaseTable make_type_cases(const Body& body) {
    CaseTable table;
    (table.cases.push_back(CaseEntry{TypeEntry<Types>::label(), TestFunction([body]() -> TestReturn {
         body.template operator()<typename TypeEntry<Types>::type>();
         return std::nullopt;
     })}),
     ...);
    return table;
}

}  // namespace detail
}  // namespace tarn

// Declares `template <class T> void name()` and registers one test per type, named
// `{path}::name::{label}`: the type's own name with every run of other characters than
// letters, digits and `_` made one `_` (`std::string` is `std_string`), or the label of a
// tarn::labelled<"label", Type>.
#define TARN_TEST_TYPES(name, type_parameter, ...)                                             \
    template <class type_parameter>                                                            \
    void name();                                                                               \
    TARN_DETAIL_PROBE(name)                                                                    \
    static const ::tarn::detail::CasesRegistrar TARN_DETAIL_CAT(tarn_registrar_, name){        \
        TARN_DETAIL_CAT(tarn_probe_, name)(), #name,                                           \
        TARN_DETAIL_DECLARATION_SPAN("TARN_TEST_TYPES(", #name,                                \
                                     #name ", " #type_parameter ", " #__VA_ARGS__),            \
        ::tarn::detail::make_type_cases<__VA_ARGS__>(                                          \
            []<class type_parameter>() { name<type_parameter>(); })};                          \
    template <class type_parameter>                                                            \
    void name()
