// The help text: the usage line, one row per option, and what the options do not say.
#include "options/options.hpp"

#include <string_view>

namespace tarn {
namespace {

// Descriptions start in this column (0-based), and their rows hold at most this many bytes.
constexpr std::size_t description_column = 24;
// 24 + 54 makes a line of at most 78 bytes, as long as no single word is wider than a row.
constexpr std::size_t description_width = 54;

// Printed as it stands: these lines do not pass through wrap_line, so their breaks are kept by
// hand.
constexpr std::string_view explanations =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "Use the --no-capture flag or set TARN_TEST_NOCAPTURE to a value other than \"0\" to turn it "
    "off.\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `TARN_TEST(name)`           - A test to be run. Its function takes no\n"
    "                                  arguments.\n"
    "    `TARN_BENCH(name, bencher)` - A benchmark. Its function takes one\n"
    "                                  argument, the tarn::Bencher driver.\n"
    "    `tarn::should_fail`         - Written after the name, as in\n"
    "                                  TARN_TEST(name, tarn::should_fail): the\n"
    "                                  test passes only if its code fails.\n"
    "                                  `tarn::should_fail(\"text\")` also expects\n"
    "                                  the failure text to contain \"text\".\n"
    "    `tarn::ignored`             - Written after the name, as in\n"
    "                                  TARN_TEST(name, tarn::ignored): the test\n"
    "                                  is skipped in normal runs. Run it with\n"
    "                                  --ignored or --include-ignored;\n"
    "                                  `tarn::ignored(\"reason\")` gives a reason.\n";

// Comparing directly avoids std::isspace, which depends on the locale and is undefined for
// negative char values, as bytes of non-ASCII text can be.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text; a text of spaces alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The words of one line, laid out on rows of at most description_width bytes; a line without
// words gives no row.
void wrap_line(std::string_view line, std::vector<std::string>& rows) {
    std::string row;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_space(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && !is_space(line[at])) ++at;
        // Trailing spaces leave no word after them; without this stop an empty word would be
        // added.
        if (start == at) break;
        const std::string_view word = line.substr(start, at - start);
        // A first word is placed without a width test, so a word over 54 bytes gets a row of its
        // own and is not split.
        if (row.empty()) {
            row = word;
        } else if (row.size() + 1 + word.size() <= description_width) {
            // The 1 in the test counts this space: a row of 40 bytes takes a word of 13, since 40
            // + 1 + 13 = 54, but not one of 14.
            row += ' ';
            row += word;
        } else {
            rows.push_back(std::move(row));
            row = word;
        }
    }
    if (!row.empty()) rows.push_back(std::move(row));
}

// A newline in the description forces a new row, and blank lines vanish because wrap_line gives no
// row for them.
std::vector<std::string> description_rows(std::string_view description) {
    std::vector<std::string> rows;
    std::string_view rest = trimmed(description);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        wrap_line(rest.substr(0, end), rows);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return rows;
}

std::string option_row(const OptionSpec& option) {
    std::string row = "    ";
    // "-x, " is four bytes, like the blanks in the other branch, so long names have their dashes
    // in column 8 either way.
    if (option.short_name) {
        row += '-';
        row += *option.short_name;
        row += option.long_name.empty() ? " " : ", ";
    } else {
        row += "    ";  // the short names' column
    }
    if (!option.long_name.empty()) {
        row += "--";
        row += option.long_name;
        row += ' ';
    }
    if (option.kind != OptionKind::flag) row += option.hint;
    const std::string indent(description_column, ' ');
    // The test is strict so that at least one blank separates the columns: 23 bytes get one space,
    // 24 send the description to the next line.
    if (row.size() < description_column) {
        row.append(description_column - row.size(), ' ');
    } else {
        row += '\n';
        row += indent;
    }
    const std::vector<std::string> rows = description_rows(option.description);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The first row continues the line built so far; later rows need their own break and
        // indent.
        if (i > 0) {
            row += '\n';
            row += indent;
        }
        row += rows[i];
    }
    return row;
}

}  // namespace

std::string render_help(const std::string& program) {
    std::string help = "Usage: ";
    help += program;
    help += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    // The table returned by the call lives until the loop ends, so option can refer into it.
    for (const OptionSpec& option : build_option_table()) {
        help += option_row(option);
        help += '\n';
    }
    help += "\n\n";
    help += explanations;
    return help;
}

}  // namespace tarn
