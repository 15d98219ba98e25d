#include "tarn/test.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <typeinfo>

#include "core/capture.hpp"
#include "core/checks.hpp"
#include "core/failure.hpp"
#include "core/registry.hpp"
#include "core/throw_site.hpp"

namespace tarn {
namespace detail {

// A heavier declaration's tests, made when it registered. Names are relative to the
// declaration's namespace path, which the table's root decides.
struct PreparedTests {
    const char* qualified_probe;
    std::string_view name;  // the declaration's
    std::vector<TestCase> tests;
};

}  // namespace detail

namespace {

using detail::PreparedTests;
using detail::RegistryNode;

// The declarations in the order they registered, linked through their own registrars: static
// storage, constant-initialised, so registering needs no constructor to have run before.
struct RegistryList {
    const RegistryNode* first = nullptr;
    const RegistryNode* last = nullptr;
    std::size_t tests = 0;  // how many tests the table will hold
};
constinit RegistryList registry;

// A declaration whose cases cannot become tests, kept until registered_tests can report it:
// the static initialiser that finds it runs before the runner exists.
struct Refusal {
    const char* qualified_probe;
    std::string_view test_name;
    std::string problem;  // what is wrong, ending the message
    SourceSpan span;
};
constinit const Refusal* first_refusal = nullptr;

void link(const RegistryNode& node, std::size_t tests) {
    if (registry.last == nullptr) {
        registry.first = &node;
    } else {
        registry.last->next = &node;
    }
    registry.last = &node;
    registry.tests += tests;
}

// What the registry keeps (the heavier declarations' tests, the root of the table) lives until
// the process ends and is never destroyed: freeing it test by test on the way out is work the
// kernel does anyway, in one go. It stays reachable, so a leak checker does not count it.
template <class T>
const T& kept(T value) {
    return *new T(std::move(value));
}

std::string& root_namespace_of_table() {
    static auto* root = new std::string();
    return *root;
}

std::string declaration_site(const TestDescriptor& desc) {
    return desc.source_file + ":" + std::to_string(desc.start_line) + ":" +
           std::to_string(desc.start_column);
}

// Two tests of one full name could not be told apart by a filter, a listing or a report: the
// process stops before it lists or runs anything. `table` is sorted by name.
void refuse_duplicate_names(const std::vector<TestCase>& table) {
    const auto twin = std::adjacent_find(table.begin(), table.end(), [](const TestCase& a, const TestCase& b) {
        return a.desc.name == b.desc.name;
    });
    if (twin == table.end()) return;
    const TestDescriptor& first = twin->desc;
    const TestDescriptor& second = std::next(twin)->desc;
    runner_failure("two tests are named `" + first.name + "`: one declared at " +
                       declaration_site(first) + ", the other at " + declaration_site(second),
                   SourceSite{second.source_file.c_str(), static_cast<std::uint32_t>(second.start_line),
                              static_cast<std::uint32_t>(second.start_column)});
}

// The namespace path the probe of the test `name` stands in, read from its pretty name:
// "wordplay::tests::" in "const char* wordplay::tests::tarn_probe_x()" (clang writes "const
// char *...", g++ puts "constexpr " first).
std::string_view namespace_path(std::string_view probe, std::string_view name) {
    constexpr std::string_view probe_prefix = "tarn_probe_";  // as TARN_DETAIL_PROBE names it
    constexpr std::string_view parameters = "()";
    const std::size_t tail = probe_prefix.size() + name.size() + parameters.size();
    if (probe.size() < tail || !probe.ends_with(parameters) ||
        probe.substr(probe.size() - tail, probe_prefix.size()) != probe_prefix ||
        probe.substr(probe.size() - tail + probe_prefix.size(), name.size()) != name) {
        return {};
    }
    std::string_view path = probe.substr(0, probe.size() - tail);
    const std::size_t star = path.find('*');
    if (star != std::string_view::npos) path.remove_prefix(star + 1);
    while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
    return path;
}

// `path` as the front of a test's name: without a leading `root_namespace`, and without
// unnamed namespaces, whose tests are named as if they were not there.
std::string name_prefix(std::string_view path, std::string_view root_namespace) {
    std::string prefix;
    bool outermost = true;
    while (!path.empty()) {
        const std::size_t sep = path.find("::");
        if (sep == std::string_view::npos) break;
        const std::string_view part = path.substr(0, sep);
        path.remove_prefix(sep + 2);
        if (part == "(anonymous namespace)" || part == "{anonymous}") continue;
        const bool is_root = outermost && !root_namespace.empty() && part == root_namespace;
        outermost = false;
        if (is_root) continue;
        prefix += part;
        prefix += "::";
    }
    return prefix;
}

// Names tests under their namespace paths, without a leading root namespace. Tests declared
// one after another mostly stand in one namespace: its prefix is made once for all of them.
class QualifiedNames {
public:
    explicit QualifiedNames(std::string_view root_namespace) : root_namespace_(root_namespace) {}

    // `name` (the declaration's own, or a case's under it) under the path of the probe of the
    // declaration `declared`.
    std::string operator()(std::string_view probe, std::string_view declared,
                           std::string_view name) {
        const std::string_view path = namespace_path(probe, declared);
        if (path_ != path) {
            path_ = path;
            prefix_ = name_prefix(path, root_namespace_);
        }
        std::string qualified;
        qualified.reserve(prefix_.size() + name.size());
        qualified += prefix_;
        qualified += name;
        return qualified;
    }

private:
    std::string_view root_namespace_;
    std::optional<std::string_view> path_;  // the path that prefix_ was made from, once made
    std::string prefix_;
};

void fill_span(TestDescriptor& desc, const SourceSpan& span) {
    desc.source_file = std::string(span.file);  // made, then moved: cheaper than assigning
    desc.start_line = span.start_line;
    desc.start_column = span.start_column;
    desc.end_line = span.end_line;
    desc.end_column = span.end_column;
}

void fill_markers(TestDescriptor& desc, detail::Markers markers) {
    desc.ignore = markers.ignore;
    desc.ignore_message = std::move(markers.ignore_message);
    desc.failure_expectation = std::move(markers.expectation);
    desc.kind = markers.kind;
}

TestDescriptor descriptor_of(std::string_view name, const SourceSpan& span,
                             detail::Markers markers) {
    TestDescriptor desc;
    desc.name = std::string(name);
    fill_span(desc, span);
    fill_markers(desc, std::move(markers));
    return desc;
}

// A plain test's entry, made in place at the table's end.
void add_declared_test(std::vector<TestCase>& table, const detail::Declaration& declaration,
                       QualifiedNames& names) {
    TestCase& test = table.emplace_back();
    test.desc.name = names(declaration.qualified_probe, declaration.name, declaration.name);
    fill_span(test.desc, declaration.span);
    if (declaration.markers != nullptr) fill_markers(test.desc, declaration.markers());
    test.function = TestFunction([body = declaration.test]() -> TestReturn {
        body();
        return std::nullopt;
    });
}

void add_prepared_tests(std::vector<TestCase>& table, const PreparedTests& prepared,
                        QualifiedNames& names) {
    for (const TestCase& made : prepared.tests) {
        TestCase& test = table.emplace_back(made);
        test.desc.name = names(prepared.qualified_probe, prepared.name, made.desc.name);
    }
}

bool is_label_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// What is wrong with `label`, or nothing.
std::optional<std::string> label_problem(const std::string& label,
                                         const std::vector<std::string>& earlier) {
    if (label.empty()) return std::string("a case label is empty");
    for (const char c : label) {
        if (!is_label_character(c)) {
            return "case label " + quoted(label) +
                   " holds a character other than a letter, a digit or `_`";
        }
    }
    for (const std::string& seen : earlier) {
        if (seen == label) return "case label " + quoted(label) + " is given twice";
    }
    return std::nullopt;
}

}  // namespace

std::vector<TestCase> registered_tests(std::string_view root_namespace) {
    if (const Refusal* refused = first_refusal) {
        runner_failure("test cases of `" +
                           QualifiedNames(root_namespace)(refused->qualified_probe,
                                                          refused->test_name, refused->test_name) +
                           "` refused: " + refused->problem,
                       SourceSite{refused->span.file, refused->span.start_line,
                                  refused->span.start_column});
    }
    std::vector<TestCase> table;
    table.reserve(registry.tests);
    QualifiedNames names(root_namespace);
    for (const RegistryNode* node = registry.first; node != nullptr; node = node->next) {
        if (node->declaration != nullptr) {
            add_declared_test(table, *node->declaration, names);
        } else {
            add_prepared_tests(table, *node->prepared, names);
        }
    }
    const auto by_name = [](const TestCase& a, const TestCase& b) {
        return a.desc.name < b.desc.name;  // char_traits<char> compares bytes as unsigned
    };
    // Tests usually register in name order already (one file, declared in order): a stable
    // sort would still move every test through its buffer.
    if (!std::is_sorted(table.begin(), table.end(), by_name)) {
        std::stable_sort(table.begin(), table.end(), by_name);
    }
    refuse_duplicate_names(table);
    root_namespace_of_table() = std::string(root_namespace);
    return table;
}

const std::string& registered_root_namespace() { return root_namespace_of_table(); }

FailureExpectation FailureExpectation::no() { return {}; }
FailureExpectation FailureExpectation::yes() { return {Kind::yes, {}}; }
FailureExpectation FailureExpectation::yes_with_message(std::string text) {
    return {Kind::yes_with_message, std::move(text)};
}

IgnoredMarker IgnoredMarker::operator()(std::string text) const { return {std::move(text)}; }
ShouldFailMarker ShouldFailMarker::operator()(std::string text) const { return {std::move(text)}; }

namespace detail {

void apply_marker(Markers& m, const IgnoredMarker& x) {
    m.ignore = true;
    m.ignore_message = x.reason;
}
void apply_marker(Markers& m, const ShouldFailMarker& x) {
    m.expectation = x.substring ? FailureExpectation::yes_with_message(*x.substring)
                                : FailureExpectation::yes();
}
void apply_marker(Markers& m, const KindMarker& x) { m.kind = x.value; }

Registrar::Registrar(const Declaration& declaration) noexcept
    : RegistryNode{&declaration, nullptr, nullptr} {
    link(*this, 1);
}

Registrar::Registrar(const char* qualified_probe, std::string_view name, SourceSpan span,
                     Markers markers,
                     std::variant<TestFunction, BenchFunction> function) {
    PreparedTests prepared{qualified_probe, name, {}};
    prepared.tests.push_back(
        TestCase{descriptor_of(name, span, std::move(markers)), std::move(function)});
    this->prepared = &kept(std::move(prepared));
    link(*this, 1);
}

CasesRegistrar::CasesRegistrar(const char* qualified_probe, std::string_view name,
                               SourceSpan span, CaseTable table) {
    PreparedTests prepared{qualified_probe, name, {}};
    prepared.tests.reserve(table.cases.size());
    std::vector<std::string> labels;
    for (std::size_t index = 0; index < table.cases.size(); ++index) {
        CaseEntry& entry = table.cases[index];
        std::string label = entry.label ? *entry.label : std::to_string(index);
        if (std::optional<std::string> problem = label_problem(label, labels)) {
            // Only the first refusal is reported; this declaration registers no test.
            if (first_refusal == nullptr) {
                first_refusal =
                    &kept(Refusal{qualified_probe, name, std::move(*problem), span});
            }
            return;
        }
        prepared.tests.push_back(TestCase{descriptor_of(std::string(name) + "::" + label, span,
                                                        table.markers),
                                          std::move(entry.function)});
        labels.push_back(std::move(label));
    }
    const std::size_t count = prepared.tests.size();
    this->prepared = &kept(std::move(prepared));
    link(*this, count);
}

std::uint64_t failed_checks_so_far() {
    const CheckTallyTarget tally = current_check_tally();
    return tally ? tally->count() : 0;
}

void report_teardown_exception(std::exception_ptr error, const SourceSite& declaration) {
    try {
        std::rethrow_exception(error);
    } catch (const TestPanic&) {
        // A check in the destructor has written its own report.
    } catch (const std::exception& exception) {
        const std::string type = demangle(typeid(exception).name());
        report_at_throw_site(&exception, declaration,
                             "uncaught exception of type `" + type +
                                 "` in the fixture's tear-down: " + exception.what());
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        const std::string name = type != nullptr ? demangle(type->name()) : "unknown";
        report_at_throw_site(
            nullptr, declaration,
            "uncaught exception of type `" + name + "` in the fixture's tear-down");
    }
}

}  // namespace detail

void print(std::string_view text) { write_stdout(text); }

void println(std::string_view text) {
    std::string line(text);
    line += '\n';
    write_stdout(line);
}

void eprint(std::string_view text) { write_stderr(text); }

void eprintln(std::string_view text) {
    std::string line(text);
    line += '\n';
    write_stderr(line);
}

}  // namespace tarn
