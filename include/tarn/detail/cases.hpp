// What TARN_TEST_CASES needs: labelled cases, and one test function per case.
//
// It builds on test.hpp's declarations (TestFunction, Markers), and test.hpp includes it once
// they stand. Included on its own, it is reached through test.hpp, so that those come first.
#ifndef TARN_DETAIL_DECLARATIONS_STAND
#include "../test.hpp"
#else
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarn {

// A case with a label of its own: the test is named `{path}::name::{label}`. A label holds
// letters, digits and `_` only.
template <class T>
struct Named {
    std::string label;
    T value;
};

template <class T>
Named<std::decay_t<T>> named(std::string label, T&& value) {
    return {std::move(label), std::forward<T>(value)};
}

namespace detail {

// One case of a parameterised test: its label (none: its index is used) and how it runs.
struct CaseEntry {
    std::optional<std::string> label;
    TestFunction function;
};

// The cases of one declaration and the markers written among them.
struct CaseTable {
    Markers markers;
    std::vector<CaseEntry> cases;
};

// The case parameter's type, read from the declared test function: its last parameter.
template <class F>
struct LastParameter;
template <class P>
struct LastParameter<void (*)(P)> {
    using type = std::remove_cvref_t<P>;
};
template <class Fixture, class P>
struct LastParameter<void (*)(Fixture&, P)> {
    using type = std::remove_cvref_t<P>;
};
template <class F>
using CaseParameter = typename LastParameter<F>::type;

template <class T>
struct IsNamed : std::false_type {};
template <class T>
struct IsNamed<Named<T>> : std::true_type {};

template <class T>
concept Marker = std::is_same_v<T, IgnoredMarker> || std::is_same_v<T, ShouldFailMarker> ||
                 std::is_same_v<T, KindMarker>;

// Each case's value is made at registration and travels with its test function, which hands
// it to the body as an lvalue.
template <class Param, class Body>
CaseEntry make_case(const Body& body, std::optional<std::string> label, Param value) {
    return {std::move(label), TestFunction([body, stored = std::move(value)]() mutable -> TestReturn {
                body(stored);
                return std::nullopt;
            })};
}

template <class Param, class Body, class Arg>
void add_case_or_marker(CaseTable& table, const Body& body, Arg&& arg) {
    using Plain = std::remove_cvref_t<Arg>;
    if constexpr (Marker<Plain>) {
        apply_marker(table.markers, arg);
    } else if constexpr (IsNamed<Plain>::value) {
        table.cases.push_back(
            make_case<Param>(body, arg.label, Param(std::forward<Arg>(arg).value)));
    } else {
        table.cases.push_back(make_case<Param>(body, std::nullopt, Param(std::forward<Arg>(arg))));
    }
}

template <class Param, class Body, class... Args>
CaseTable make_cases(const Body& body, Args&&... args) {
    CaseTable table;
    (add_case_or_marker<Param>(table, body, std::forward<Args>(args)), ...);
    return table;
}

// Registers one test per case under `{path}::name::{label}`. A label outside [A-Za-z0-9_] or
// a label given twice is kept as an error that registered_tests() reports before any test runs.
// `name` is a literal: the registry keeps a view of it.
struct CasesRegistrar : RegistryNode {
    CasesRegistrar(const char* qualified_probe, std::string_view name, SourceSpan span,
                   CaseTable table);
};

}  // namespace detail
}  // namespace tarn

#endif  // TARN_DETAIL_DECLARATIONS_STAND
