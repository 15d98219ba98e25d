/*
 * Checks program output against files of expected bytes, after replacing what differs between
 * runs. A caller passes its output through mask_varying, or through single masks, and hands the
 * result to expect_approved. That function either rewrites the stored file or compares with it, as
 * TARN_APPROVE decides on each call. Failure messages show the bytes through escaped, while the
 * comparison itself uses the raw strings.
 */
#include "support/approved.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace tarn::testing {

std::string escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        switch (c) {
            // The visible \n is followed by a real line break, so a long output still reads line
            // by line.
            case '\n': out += "\\n\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default:
                // Bytes from 0x7f up are escaped one at a time, so a two-byte UTF-8 character C3
                // A9 shows as \xc3\xa9.
                if (c < 0x20 || c >= 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

void expect_approved(const std::string& name, const std::string& actual) {
    const std::string path = std::string(TARN_APPROVED_DIR) + "/" + name;
    const char* approve = std::getenv("TARN_APPROVE");
    // Only the exact value "1" rewrites; "0", "yes" or an empty value still compares.
    if (approve != nullptr && std::string(approve) == "1") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << actual;
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // A fatal assertion leaves only this function, so the caller goes on to its next check.
    ASSERT_TRUE(in.good()) << "no approved file " << path
                           << " (run with TARN_APPROVE=1 to create it); actual:\n"
                           << escaped(actual);
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(expected.str(), actual) << "differs from " << path << "\nexpected:\n"
                                      << escaped(expected.str()) << "\nactual:\n"
                                      << escaped(actual);
}

namespace {
std::string replace_all(const std::string& text, const std::regex& pattern, const char* with) {
    return std::regex_replace(text, pattern, with);
}
}  // namespace

std::string mask_run_time(std::string text) {
    static const std::regex pattern("finished in [0-9]+\\.[0-9]{2}s");
    return replace_all(text, pattern, "finished in <secs>s");
}

std::string mask_test_times(std::string text) {
    static const std::regex pattern(" <[0-9]+\\.[0-9]{3}s>");
    return replace_all(text, pattern, " <<secs>s>");
}

std::string mask_thread_ids(std::string text) {
    // $1 puts the thread's name back, so a wrong name still shows up as a difference.
    static const std::regex pattern("(thread '[^']*') \\([0-9]+\\) panicked");
    return replace_all(text, pattern, "$1 (<tid>) panicked");
}

std::string mask_json_times(std::string text) {
    static const std::regex pattern("\"exec_time\": [0-9]+(\\.[0-9]+)?");
    return replace_all(text, pattern, "\"exec_time\": <secs>");
}

std::string mask_junit_times(std::string text) {
    static const std::regex pattern(" time=\"[0-9]+(\\.[0-9]+)?\"");
    return replace_all(text, pattern, " time=\"<secs>\"");
}

// Every pattern needs digits and no placeholder has them, so no mask matches what another has
// written.
std::string mask_varying(std::string text) {
    return mask_junit_times(
        mask_json_times(mask_thread_ids(mask_test_times(mask_run_time(std::move(text))))));
}

}  // namespace tarn::testing
