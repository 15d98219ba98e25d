// The compiled fixture entries of tests/fixtures/terminfo and a fake environment, for the
// terminal tests. TARN_TERMINFO_FIXTURES is defined for the terminal test targets only.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "terminal/terminal.hpp"
#include "support/child_process.hpp"

namespace tarn::testing {

// The directory that tic compiled the fixtures into (entries under their first letter).
[[nodiscard]] inline std::string terminfo_fixture_directory() { return TARN_TERMINFO_FIXTURES; }

[[nodiscard]] inline std::string terminfo_fixture_path(const std::string& name) {
    return terminfo_fixture_directory() + "/" + name.substr(0, 1) + "/" + name;
}

[[nodiscard]] inline std::string terminfo_fixture_bytes(const std::string& name) {
    return read_file(terminfo_fixture_path(name));
}

// The description of a fixture entry as our parser reads it; empty when it cannot.
[[nodiscard]] inline TerminalDescription terminfo_fixture(const std::string& name) {
    return parse_terminfo(terminfo_fixture_bytes(name)).value_or(TerminalDescription{});
}

// An environment holding exactly `variables`.
[[nodiscard]] inline EnvironmentLookup fake_environment(
    std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace tarn::testing
