// The public interface for writing tests against this runner: test and benchmark declarations,
// their markers, the check macros and the capture-aware printing functions.
//
//     namespace tests {
//     TARN_TEST(adds_small_numbers) { TARN_ASSERT_EQ(1 + 1, 2); }
//     TARN_TEST(needs_weights, tarn::ignored("weights are not shipped")) { ... }
//     TARN_TEST(rejects_zero_patch, tarn::should_fail("patch size")) { ... }
//     TARN_BENCH(grid_of_reference_config, bencher) { bencher.iter([] { ... }); }
//     }
//
// A declaration registers the test under its namespace path joined with "::"; `main` hands
// `tarn::registered_tests(root)` to `tarn::runner_main_static`, which sorts nothing: the
// registry hands the table over in ascending byte order of names.
#pragma once

// A translation unit of an older standard gets this one line from tarn, not a cascade of errors.
#if __cplusplus < 202002L
#error "tarn needs C++20: compile with -std=c++20 or later (tarn's CMake targets ask for it)"
#else

// Only light standard headers: every test file pays for what this includes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "detail/callable.hpp"
#include "detail/checks.hpp"
#include "detail/location.hpp"
#include "detail/printing.hpp"

namespace tarn {

enum class TestKind { unit, integration, doc, unknown };

// Whether a test is expected to fail, and optionally with which message substring.
struct FailureExpectation {
    enum class Kind { no, yes, yes_with_message };
    Kind kind = Kind::no;
    std::string message;  // the substring, for yes_with_message

    static FailureExpectation no();
    static FailureExpectation yes();
    static FailureExpectation yes_with_message(std::string text);
    friend bool operator==(const FailureExpectation&, const FailureExpectation&) = default;
};

// How writers align a name: only measured benchmarks are padded on the right.
enum class NamePadding { none, pad_on_right };

// The descriptive fields of a test.
struct TestDescriptor {
    std::string name;
    NamePadding name_padding = NamePadding::none;
    bool ignore = false;
    std::optional<std::string> ignore_message;
    std::string source_file;  // relative to the workspace root
    std::uint64_t start_line = 0;
    std::uint64_t start_column = 0;
    std::uint64_t end_line = 0;
    std::uint64_t end_column = 0;  // one past the name's last character
    FailureExpectation failure_expectation;
    bool compile_fail = false;
    bool no_run = false;
    TestKind kind = TestKind::unit;
};

// What a test function returns: none for success, else the failure message.
using TestReturn = std::optional<std::string>;

// Drives a benchmark function. Unmeasured, `iter` calls its closure once, so the benchmark runs
// as a test; measured, it times repeated calls.
class Bencher {
public:
    enum class Mode { single, measure };
    explicit Bencher(Mode mode) : mode_(mode) {}
    ~Bencher();
    Bencher(const Bencher&) = delete;
    Bencher& operator=(const Bencher&) = delete;

    template <class F>
    void iter(F&& body) {
        if (mode_ == Mode::single) {
            std::forward<F>(body)();
            return;
        }
        auto* closure = &body;
        measure(&call_through<decltype(closure)>, &closure);
    }

    // Per-iteration times in nanoseconds, one per sample; empty unless measured.
    [[nodiscard]] const std::vector<double>& samples() const;

private:
    // Calls the closure that `pointer` points to a pointer to.
    template <class ClosurePointer>
    static void call_through(void* pointer) {
        (**static_cast<ClosurePointer*>(pointer))();
    }
    // Times repeated calls of `call(closure)`.
    void measure(void (*call)(void*), void* closure);
    Mode mode_;
    // Made by the first measurement. Behind a pointer, so that a test file does not instantiate
    // a vector of doubles for every benchmark it might declare.
    std::vector<double>* samples_ = nullptr;
};

// Keeps `value`, and so the computation that made it, from being optimised away: the compiler
// must assume that something reads the value's memory here. For the body of a measured loop:
//
//     bencher.iter([&] { tarn::do_not_optimize(grid.patch_count()); });
template <class T>
inline void do_not_optimize(const T& value) {
    __asm__ __volatile__("" : : "r"(&value) : "memory");
}

using TestFunction = detail::Callable<TestReturn()>;
using BenchFunction = detail::Callable<void(Bencher&)>;

// A registered test: its descriptor and the function that runs it.
struct TestCase {
    TestDescriptor desc;
    std::variant<TestFunction, BenchFunction> function;

    [[nodiscard]] bool is_benchmark() const { return function.index() == 1; }
};

// ---- markers --------------------------------------------------------------------------

// `tarn::ignored` or `tarn::ignored("reason")`: skipped unless ignored tests are asked for.
struct IgnoredMarker {
    std::optional<std::string> reason;
    IgnoredMarker operator()(std::string text) const;
};
inline const IgnoredMarker ignored{};

// `tarn::should_fail` or `tarn::should_fail("substring")`: the test passes only if it fails,
// and, with a substring, only if the failure message contains it.
struct ShouldFailMarker {
    std::optional<std::string> substring;
    ShouldFailMarker operator()(std::string text) const;
};
inline const ShouldFailMarker should_fail{};

// `tarn::kind(tarn::TestKind::integration)`: declares another kind of test than `unit`.
struct KindMarker {
    TestKind value;
};
inline KindMarker kind(TestKind value) { return {value}; }

// ---- registration ---------------------------------------------------------------------

// Every declared test, in ascending byte order of names. `root_namespace` (a library's own
// namespace, say "wordplay") is cut from the front of each namespace path, so names are
// relative to the library; it is also the JUnit class of a test outside any namespace, which is
// otherwise the program's name. Two tests of one full name stop the process with a failure
// report naming both declarations, status 101.
[[nodiscard]] std::vector<TestCase> registered_tests(std::string_view root_namespace = {});

// Hands a test table (already in name order) to the runner; defined in run.cpp.
void runner_main_static(std::vector<TestCase> table);

namespace detail {

struct Markers {
    bool ignore = false;
    std::optional<std::string> ignore_message;
    FailureExpectation expectation;
    TestKind kind = TestKind::unit;
};
// Out of line, like the markers' own functions: a test file that writes no marker builds none
// of the string and optional code they need.
void apply_marker(Markers& m, const IgnoredMarker& x);
void apply_marker(Markers& m, const ShouldFailMarker& x);
void apply_marker(Markers& m, const KindMarker& x);
template <class... M>
Markers make_markers(const M&... markers) {
    Markers m;
    (apply_marker(m, markers), ...);
    return m;
}

// What TARN_TEST knows about a declaration when compiling: all of it is constant, so the record
// lives in read-only data, and registering the test links it into the registry and does
// nothing else. The markers are made only when the table is built.
struct Declaration {
    const char* qualified_probe;  // __PRETTY_FUNCTION__ of the test's probe (TARN_DETAIL_PROBE)
    const char* name;
    SourceSpan span;
    void (*test)();
    Markers (*markers)() = nullptr;  // the markers written after the name, if any
};

// The tests a heavier declaration (a benchmark, a fixture test, cases, types) made when it
// registered; only the registry knows what it holds.
struct PreparedTests;

// A declaration in the registry's list, in the order the static initialisers ran. It is the
// registrar itself (static storage): registering allocates nothing, and the list is read when
// the table is built.
struct RegistryNode {
    const Declaration* declaration = nullptr;  // a plain test
    const PreparedTests* prepared = nullptr;   // else what a heavier declaration made
    mutable const RegistryNode* next = nullptr;  // set when the next declaration registers
};

// Records one declaration.
struct Registrar : RegistryNode {
    // A plain test (TARN_TEST, with markers or without).
    explicit Registrar(const Declaration& declaration) noexcept;
    // A benchmark or a fixture test. `qualified_probe` is __PRETTY_FUNCTION__ of the test's
    // probe, from which the namespace path is read; `name` is a literal, which the registry
    // keeps a view of.
    Registrar(const char* qualified_probe, std::string_view name, SourceSpan span, Markers markers,
              std::variant<TestFunction, BenchFunction> function);
};


}  // namespace detail

// ---- printing -------------------------------------------------------------------------
// Text printed through these lands in the calling test's captured output while capture is on.

void print(std::string_view text);
void println(std::string_view text);
void eprint(std::string_view text);
void eprintln(std::string_view text);

}  // namespace tarn

// The detail headers below build on the declarations above.
#define TARN_DETAIL_DECLARATIONS_STAND
#include "detail/cases.hpp"
#include "detail/fixture.hpp"
#include "detail/context.hpp"
#include "detail/death.hpp"
#include "detail/matchers.hpp"
#include "detail/typed.hpp"

// ---- macros ---------------------------------------------------------------------------

#define TARN_DETAIL_CAT2(a, b) a##b
#define TARN_DETAIL_CAT(a, b) TARN_DETAIL_CAT2(a, b)

// A function declared next to a test, `tarn_probe_<name>`: its pretty name holds the namespace
// path the test stands in. It is constexpr so that a TARN_TEST's record can hold that name as a
// constant.
#define TARN_DETAIL_PROBE(name)                                   \
    inline constexpr const char* TARN_DETAIL_CAT(tarn_probe_, name)() { \
        return __PRETTY_FUNCTION__;                                     \
    }

// Declares `void name()` in the current namespace and registers it as a test. Optional markers
// follow the name: tarn::ignored, tarn::should_fail, tarn::kind(...). Write the name directly
// after the parenthesis: its span in the source is recorded.
#define TARN_TEST(name, ...)                                                                   \
    void name();                                                                               \
    TARN_DETAIL_PROBE(name)                                                                    \
    static constexpr ::tarn::detail::Declaration TARN_DETAIL_CAT(tarn_declaration_, name){    \
        TARN_DETAIL_CAT(tarn_probe_, name)(), #name,                                           \
        TARN_DETAIL_DECLARATION_SPAN("TARN_TEST(", #name, #name __VA_OPT__(", ") #__VA_ARGS__), \
        &name __VA_OPT__(, [] { return ::tarn::detail::make_markers(__VA_ARGS__); })};         \
    static const ::tarn::detail::Registrar TARN_DETAIL_CAT(tarn_registrar_, name){            \
        TARN_DETAIL_CAT(tarn_declaration_, name)};                                             \
    void name()

// Declares `void name(tarn::Bencher& bencher)` and registers it as a benchmark.
#define TARN_BENCH(name, bencher, ...)                                                         \
    void name(::tarn::Bencher& bencher);                                                       \
    TARN_DETAIL_PROBE(name)                                                                    \
    static const ::tarn::detail::Registrar TARN_DETAIL_CAT(tarn_registrar_, name){            \
        TARN_DETAIL_CAT(tarn_probe_, name)(), #name,                                           \
        TARN_DETAIL_DECLARATION_SPAN("TARN_BENCH(", #name,                                     \
                                     #name ", " #bencher __VA_OPT__(", ") #__VA_ARGS__),       \
        ::tarn::detail::make_markers(__VA_ARGS__), ::tarn::BenchFunction(&name)};              \
    void name(::tarn::Bencher& bencher)

// Declares `void name(parameter declaration)` and registers one test per case, named
// `{path}::name::{label}`: a case is a value (labelled by its index from 0) or
// tarn::named("label", value). Markers may stand among the cases and apply to every case.
#define TARN_TEST_CASES(name, declaration, ...)                                                \
    void name(declaration);                                                                    \
    TARN_DETAIL_PROBE(name)                                                                    \
    static const ::tarn::detail::CasesRegistrar TARN_DETAIL_CAT(tarn_registrar_, name){        \
        TARN_DETAIL_CAT(tarn_probe_, name)(), #name,                                           \
        TARN_DETAIL_DECLARATION_SPAN("TARN_TEST_CASES(", #name,                                \
                                     #name ", " #declaration ", " #__VA_ARGS__),               \
        ::tarn::detail::make_cases<::tarn::detail::CaseParameter<decltype(&name)>>(            \
            [](::tarn::detail::CaseParameter<decltype(&name)>& value) { name(value); },         \
            __VA_ARGS__)};                                                                     \
    void name(declaration)

// Declares `void name(Fixture& fixture)` and registers it as a test that constructs a Fixture
// (set-up) before the body and destroys it (tear-down) after, on the test's thread. Optional
// markers follow the name, as for TARN_TEST.
#define TARN_TEST_FIXTURE(fixture_type, name, ...)                                             \
    void name(fixture_type& fixture);                                                          \
    TARN_DETAIL_PROBE(name)                                                                    \
    static const ::tarn::detail::Registrar TARN_DETAIL_CAT(tarn_registrar_, name){            \
        TARN_DETAIL_CAT(tarn_probe_, name)(), #name,                                           \
        TARN_DETAIL_DECLARATION_SPAN("TARN_TEST_FIXTURE(" #fixture_type ", ", #name,           \
                                     #name __VA_OPT__(", ") #__VA_ARGS__),                     \
        ::tarn::detail::make_markers(__VA_ARGS__), ::tarn::TestFunction([] {                   \
            ::tarn::detail::run_with_fixture<fixture_type>(                                    \
                TARN_HERE, [](fixture_type& fixture) { name(fixture); });                      \
            return ::tarn::TestReturn{};                                                       \
        })};                                                                                   \
    void name([[maybe_unused]] fixture_type& fixture)

// A fixture test with one test per case: `void name(Fixture& fixture, parameter declaration)`,
// named and labelled as for TARN_TEST_CASES; each case gets a fixture of its own.
#define TARN_TEST_FIXTURE_CASES(fixture_type, name, declaration, ...)                          \
    void name(fixture_type& fixture, declaration);                                             \
    TARN_DETAIL_PROBE(name)                                                                    \
    static const ::tarn::detail::CasesRegistrar TARN_DETAIL_CAT(tarn_registrar_, name){        \
        TARN_DETAIL_CAT(tarn_probe_, name)(), #name,                                           \
        TARN_DETAIL_DECLARATION_SPAN("TARN_TEST_FIXTURE_CASES(" #fixture_type ", ", #name,     \
                                     #name ", " #declaration ", " #__VA_ARGS__),               \
        ::tarn::detail::make_cases<::tarn::detail::CaseParameter<decltype(&name)>>(            \
            [](::tarn::detail::CaseParameter<decltype(&name)>& value) {                        \
                ::tarn::detail::run_with_fixture<fixture_type>(                                \
                    TARN_HERE, [&value](fixture_type& fixture) { name(fixture, value); });     \
            },                                                                                 \
            __VA_ARGS__)};                                                                     \
    void name([[maybe_unused]] fixture_type& fixture, declaration)

// The check macros, TARN_ASSERT*, TARN_CHECK* and TARN_FAIL, come from tarn/detail/checks.hpp;
// TARN_ASSERT_THAT and TARN_CHECK_THAT and the matchers from tarn/detail/matchers.hpp.

#endif  // C++20
