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
namespace {

struct Registration {
    std::vector<std::string> namespaces;  // the enclosing namespaces, outermost first
    TestCase test;
};

// Filled by static initialisers before main runs, read once by registered_tests.
std::vector<Registration>& registry() {
    static std::vector<Registration> entries;
    return entries;
}

// A declaration that cannot become tests, kept until registered_tests can report it: the
// static initialisers that find it run before the runner exists.
struct Refusal {
    std::vector<std::string> namespaces;
    std::string test_name;
    std::string problem;  // what is wrong, ending the message
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

std::vector<Refusal>& refusals() {
    static std::vector<Refusal> entries;
    return entries;
}

std::string& root_namespace_of_table() {
    static std::string root;
    return root;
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

// The namespaces in which a probe function stands, read from its pretty name, e.g.
// "const char* wordplay::tests::tarn_probe_x()" (clang writes "const char *...").
std::vector<std::string> enclosing_namespaces(std::string_view probe, std::string_view probe_name) {
    const std::size_t end = probe.rfind(probe_name);
    std::string_view path = probe.substr(0, end == std::string_view::npos ? 0 : end);
    const std::size_t star = path.find('*');
    if (star != std::string_view::npos) path.remove_prefix(star + 1);
    while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
    std::vector<std::string> parts;
    while (!path.empty()) {
        const std::size_t sep = path.find("::");
        if (sep == std::string_view::npos) break;
        const std::string_view part = path.substr(0, sep);
        // Tests in an unnamed namespace are named as if it were not there.
        if (part != "(anonymous namespace)" && part != "{anonymous}") parts.emplace_back(part);
        path.remove_prefix(sep + 2);
    }
    return parts;
}

// `name` under its namespace path, without a leading `root_namespace`.
std::string qualified_name(const std::vector<std::string>& namespaces,
                           std::string_view root_namespace, const std::string& name) {
    std::size_t first = 0;
    if (!root_namespace.empty() && !namespaces.empty() && namespaces.front() == root_namespace) {
        first = 1;
    }
    std::string qualified;
    for (std::size_t i = first; i < namespaces.size(); ++i) {
        qualified += namespaces[i];
        qualified += "::";
    }
    return qualified + name;
}

TestDescriptor descriptor_of(std::string_view name, const SourceSpan& span,
                             detail::Markers markers) {
    TestDescriptor desc;
    desc.name = std::string(name);
    desc.ignore = markers.ignore;
    desc.ignore_message = std::move(markers.ignore_message);
    desc.source_file = span.file;
    desc.start_line = span.start_line;
    desc.start_column = span.start_column;
    desc.end_line = span.end_line;
    desc.end_column = span.end_column;
    desc.failure_expectation = std::move(markers.expectation);
    desc.kind = markers.kind;
    return desc;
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
    if (!refusals().empty()) {
        const Refusal& refusal = refusals().front();
        runner_failure("test cases of `" +
                           qualified_name(refusal.namespaces, root_namespace, refusal.test_name) +
                           "` refused: " + refusal.problem,
                       SourceSite{refusal.file.c_str(), refusal.line, refusal.column});
    }
    std::vector<TestCase> table;
    table.reserve(registry().size());
    for (const Registration& entry : registry()) {
        TestCase test = entry.test;
        test.desc.name = qualified_name(entry.namespaces, root_namespace, entry.test.desc.name);
        table.push_back(std::move(test));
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

namespace detail {

Registrar::Registrar(const char* qualified_probe, std::string_view probe_name,
                     std::string_view name, SourceSpan span, Markers markers,
                     std::variant<TestFunction, BenchFunction> function) {
    registry().push_back(Registration{enclosing_namespaces(qualified_probe, probe_name),
                                      TestCase{descriptor_of(name, span, std::move(markers)),
                                               std::move(function)}});
}

CasesRegistrar::CasesRegistrar(const char* qualified_probe, std::string_view probe_name,
                               std::string_view name, SourceSpan span, CaseTable table) {
    std::vector<std::string> namespaces = enclosing_namespaces(qualified_probe, probe_name);
    std::vector<std::string> labels;
    for (std::size_t index = 0; index < table.cases.size(); ++index) {
        CaseEntry& entry = table.cases[index];
        std::string label = entry.label ? *entry.label : std::to_string(index);
        if (std::optional<std::string> problem = label_problem(label, labels)) {
            refusals().push_back(Refusal{namespaces, std::string(name), std::move(*problem),
                                         span.file, span.start_line, span.start_column});
            return;
        }
        std::string case_name = std::string(name) + "::" + label;
        registry().push_back(Registration{
            namespaces, TestCase{descriptor_of(case_name, span, table.markers),
                                 std::move(entry.function)}});
        labels.push_back(std::move(label));
    }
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

Registrar::Registrar(const char* qualified_probe, const Declaration& declaration,
                     void (*test)())
    : Registrar(qualified_probe, declaration, test, Markers{}) {}

Registrar::Registrar(const char* qualified_probe, const Declaration& declaration,
                     void (*test)(), Markers markers)
    : Registrar(qualified_probe, declaration.probe_name, declaration.name, declaration.span,
                std::move(markers), TestFunction([test]() -> TestReturn {
                    test();
                    return std::nullopt;
                })) {}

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
