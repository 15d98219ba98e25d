// Fuzz target: the command line and the environment settings come from whoever starts the
// process. Any argument list, with any of the settings present, must give exactly one answer
// (options, help or a refusal), the same answer every time, and a refusal must fit on the one
// "error: " line it is written on.
//
// Input: the first byte chooses which settings are present, one bit each in the order of
// `settings`; then NUL-separated fields, first one value per present setting, then the
// arguments (program name first). A malformed shuffle-seed or time setting ends the process
// with a failure report, which the end-to-end tests cover; those settings are set here only to
// values that read, so that one run can try many inputs.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/settings.hpp"
#include "core/utf8.hpp"
#include "fuzz/property.hpp"
#include "options/options.hpp"

namespace {

struct Setting {
    const char* name;
    bool ends_the_process_when_malformed;
};

constexpr std::array settings = {
    Setting{"TARN_UNSTABLE_FEATURES", false}, Setting{"TARN_TEST_NOCAPTURE", false},
    Setting{"TARN_TEST_SHUFFLE", false},      Setting{"TARN_TEST_SHUFFLE_SEED", true},
    Setting{"TARN_TEST_TIME_UNIT", true},     Setting{"TARN_TEST_TIME_INTEGRATION", true},
    Setting{"TARN_TEST_TIME_DOCTEST", true},
};

using tarn::fuzzing::require;

// The shuffle seed is a number; a time threshold is "WARN,CRITICAL" with WARN <= CRITICAL.
bool reads(const Setting& setting, const std::string& value) {
    if (!setting.ends_the_process_when_malformed) return true;
    if (std::string_view(setting.name) == "TARN_TEST_SHUFFLE_SEED") {
        return tarn::parse_number(value).ok();
    }
    const std::size_t comma = value.find(',');
    if (comma == std::string::npos) return false;
    const tarn::ParsedNumber warn = tarn::parse_number(std::string_view(value).substr(0, comma));
    const tarn::ParsedNumber critical =
        tarn::parse_number(std::string_view(value).substr(comma + 1));
    return warn.ok() && critical.ok() && warn.value <= critical.value;
}

bool same_answer(const tarn::CommandLineOutcome& first, const tarn::CommandLineOutcome& second) {
    if (first.index() != second.index()) return false;
    if (const auto* options = std::get_if<tarn::RunOptions>(&first)) {
        return *options == std::get<tarn::RunOptions>(second);
    }
    if (const auto* error = std::get_if<tarn::CommandLineError>(&first)) {
        return error->message == std::get<tarn::CommandLineError>(second).message;
    }
    return true;
}

bool is_one_of(const std::string& text, const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == text) return true;
    }
    return false;
}

void check_options(const tarn::RunOptions& options, const std::vector<std::string>& arguments,
                   bool unstable_features) {
    require(!options.test_threads || *options.test_threads > 0, "a thread count is positive");
    const bool unstable_format =
        options.format == tarn::ReportFormat::json || options.format == tarn::ReportFormat::junit;
    require(!unstable_format || unstable_features, "json and junit need unstable features");
    require(!options.fail_fast || unstable_features, "--fail-fast needs unstable features");
    require(!options.time_options || unstable_features, "time options need unstable features");
    for (const std::string& filter : options.filters) {
        require(is_one_of(filter, arguments), "a filter is one of the arguments as given");
    }
}

void check_refusal(const tarn::CommandLineError& error) {
    const std::string& message = error.message;
    require(!message.empty(), "a refusal says why");
    require(tarn::is_valid_utf8(message), "a refusal is text");
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 && byte != 0x7F, "a refusal is one line without control characters");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tarn::fuzzing::keep_reports_visible();
    // The help goes to standard output; keep it out of the fuzzer's own report.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned present = data[0];
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            fields.push_back(field);
            field.clear();
        } else {
            field.push_back(static_cast<char>(data[i]));
        }
    }
    fields.push_back(field);

    std::size_t next = 0;
    bool unstable_features = false;
    for (std::size_t bit = 0; bit < settings.size(); ++bit) {
        const Setting& setting = settings[bit];
        ::unsetenv(setting.name);
        if ((present >> bit & 1u) == 0 || next >= fields.size()) continue;
        const std::string& value = fields[next++];
        if (!reads(setting, value)) continue;
        ::setenv(setting.name, value.c_str(), 1);
        if (bit == 0) unstable_features = tarn::is_valid_utf8(value);
    }
    const std::vector<std::string> arguments(fields.begin() + static_cast<std::ptrdiff_t>(next),
                                             fields.end());

    const tarn::CommandLineOutcome answer = tarn::parse_command_line(arguments);
    require(same_answer(answer, tarn::parse_command_line(arguments)), "the same answer twice");
    if (const auto* options = std::get_if<tarn::RunOptions>(&answer)) {
        check_options(*options, arguments, unstable_features);
    } else if (const auto* error = std::get_if<tarn::CommandLineError>(&answer)) {
        check_refusal(*error);
    }
    return 0;
}
