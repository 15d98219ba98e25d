/*
 * Searches fixture sources line by line, masks varying output with regular expressions, and builds
 * the command line and environment for a fixture run.
 */
#include "support/fixture_text.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace tarn::testing {

std::string location_in(const std::string& relative, const std::string& code) {
    std::istringstream source(read_file(source_path(relative)));
    std::string line;
    for (int number = 1; std::getline(source, line); ++number) {
        const std::size_t at = line.find(code);
        if (at != std::string::npos) {
            return relative + ":" + std::to_string(number) + ":" + std::to_string(at + 1);
        }
    }
    // ADD_FAILURE does not stop the test, so the caller goes on with an empty string.
    ADD_FAILURE() << code << " not found in " << relative;
    return {};
}

std::string without_tids(const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\(\d+\) panicked)"), "(<tid>) panicked");
}

std::string without_run_times(const std::string& text) {
    return std::regex_replace(text, std::regex(R"(finished in [0-9.]+s|"exec_time": [0-9.e-]+)"),
                              "<time>");
}

ChildResult run_fixture_in_mode(const std::string& name, bool in_process,
                                std::vector<std::string> args, Env env) {
    std::vector<std::string> all = {"-Z", "unstable-options"};
    if (in_process) all.push_back("--force-run-in-process");
    all.insert(all.end(), args.begin(), args.end());
    // Assigned last, so it replaces whatever value or removal the caller's env held for this
    // variable.
    env["TARN_UNSTABLE_FEATURES"] = "1";
    return run_program(fixture_executable(name), std::move(all), std::move(env));
}

}  // namespace tarn::testing
