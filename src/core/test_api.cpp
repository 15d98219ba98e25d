#include "tarn/test.hpp"

#include <algorithm>

#include "core/capture.hpp"
#include "core/failure.hpp"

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

// The namespaces in which a probe function stands, read from its pretty name, e.g.
// "const char* tarn_models::tests::tarn_probe_x()" (clang writes "const char *...").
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

}  // namespace

std::vector<TestCase> registered_tests(std::string_view root_namespace) {
    std::vector<TestCase> table;
    table.reserve(registry().size());
    for (const Registration& entry : registry()) {
        std::size_t first = 0;
        if (!root_namespace.empty() && !entry.namespaces.empty() &&
            entry.namespaces.front() == root_namespace) {
            first = 1;
        }
        std::string name;
        for (std::size_t i = first; i < entry.namespaces.size(); ++i) {
            name += entry.namespaces[i];
            name += "::";
        }
        name += entry.test.desc.name;
        TestCase test = entry.test;
        test.desc.name = std::move(name);
        table.push_back(std::move(test));
    }
    std::stable_sort(table.begin(), table.end(), [](const TestCase& a, const TestCase& b) {
        return a.desc.name < b.desc.name;  // char_traits<char> compares bytes as unsigned
    });
    return table;
}

namespace detail {

Registrar::Registrar(const char* qualified_probe, std::string_view probe_name,
                     std::string_view name, SourceSpan span, Markers markers,
                     std::variant<TestFunction, BenchFunction> function) {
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
    registry().push_back(Registration{enclosing_namespaces(qualified_probe, probe_name),
                                      TestCase{std::move(desc), std::move(function)}});
}

TestReturn run_void_test(void (*body)()) {
    body();
    return std::nullopt;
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
