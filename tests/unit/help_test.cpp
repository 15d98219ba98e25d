// The option table and the help text built from it: the approved bytes, and the layout rule
// checked row by row so that a changed description cannot break the columns unnoticed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/options.hpp"
#include "support/approved.hpp"

namespace tarn {
namespace {

using testing::escaped;

// This is a zero-based offset, so it is the same place as the column 25 in the layout test's name.
// A names part of exactly 24 bytes already counts as reaching the column, because that test asks
// for fewer than 24 bytes before it expects a description on the same row.
constexpr std::size_t column = 24;  // descriptions start after this many bytes
// The 24 bytes of indent are cut off before a row is measured, so they do not count. Sizes are in
// bytes, not characters, and a row made of a single word may be longer.
constexpr std::size_t width = 54;   // the most bytes a description row holds

// The line feeds are dropped, and one at the very end adds no empty line: "a\n" gives {"a"}, while
// "a\n\nb" gives {"a", "", "b"}. Empty text gives no lines at all.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        // Without this break, end + 1 would wrap from npos to 0, nothing would be removed, and the
        // loop would append the last line forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Runs of blanks count as one separator, so no word is ever empty, and text of blanks alone gives
// an empty list. Callers use that to spot a missing description or an empty row.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        at = text.find_first_not_of(" \t\r\n", at);
        // Blanks after the last word lead here. Going on would call substr with npos, which throws
        // std::out_of_range.
        if (at == std::string_view::npos) break;
        // The last word has no blank after it, so the search gives npos; min turns that into the
        // text's size, which ends both the word and the loop.
        const std::size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

TEST(OptionTable, HoldsTheDocumentedOptionsInHelpOrder) {
    struct Expected {
        std::optional<char> short_name;
        const char* long_name;
        OptionKind kind;
        const char* hint;
    };
    using enum OptionKind;
    const std::vector<Expected> expected = {
        {{}, "include-ignored", flag, ""},
        {{}, "ignored", flag, ""},
        {{}, "force-run-in-process", flag, ""},
        {{}, "exclude-should-panic", flag, ""},
        {{}, "test", flag, ""},
        {{}, "bench", flag, ""},
        {{}, "list", flag, ""},
        {{}, "fail-fast", flag, ""},
        {'h', "help", flag, ""},
        {{}, "logfile", value, "PATH"},
        {{}, "no-capture", flag, ""},
        {{}, "test-threads", value, "n_threads"},
        {{}, "skip", repeatable_value, "FILTER"},
        {'q', "quiet", flag, ""},
        {{}, "exact", flag, ""},
        {{}, "color", value, "auto|always|never"},
        {{}, "format", value, "pretty|terse|json|junit"},
        {{}, "show-output", flag, ""},
        {'Z', "", value, "unstable-options"},
        {{}, "report-time", flag, ""},
        {{}, "ensure-time", flag, ""},
        {{}, "shuffle", flag, ""},
        {{}, "shuffle-seed", value, "SEED"},
    };
    const std::vector<OptionSpec> table = build_option_table();
    // The loop below indexes both lists with the same i, so a table longer than the expected one
    // has to stop the test here, before expected[i] reads past its end.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(expected[i].long_name);
        EXPECT_EQ(table[i].short_name, expected[i].short_name);
        EXPECT_EQ(table[i].long_name, expected[i].long_name);
        EXPECT_EQ(table[i].kind, expected[i].kind);
        // The empty hints given for flags above are only fillers; what a flag's hint holds is not
        // checked.
        if (table[i].kind != flag) {
            EXPECT_EQ(table[i].hint, expected[i].hint);
        }
        // Counting words instead of calling empty() also catches a description made only of
        // blanks.
        EXPECT_FALSE(words_of(table[i].description).empty()) << "no description";
    }
}

TEST(Help, MatchesTheApprovedText) {
    testing::expect_approved("help.out", render_help("tarn_models_tests"));
}

// The name goes into the usage line byte for byte: directories are not cut off and a space gets no
// quotes.
TEST(Help, NamesTheProgramAsGiven) {
    EXPECT_TRUE(render_help("./a b/c").starts_with("Usage: ./a b/c [OPTIONS] [FILTERS...]\n\n"
                                                   "Options:\n"));
    EXPECT_TRUE(render_help("...").starts_with("Usage: ... [OPTIONS] [FILTERS...]\n"));
}

// The start of an option's row: the names and the hint, before any padding.
std::string names_part(const OptionSpec& option) {
    std::string part = "    ";
    if (option.short_name) {
        // An option without a long name gets a single space in place of the comma, so its hint
        // starts at byte 7. For -Z that makes 7 + 16 = 23 bytes, one short of the column.
        part += std::string("-") + *option.short_name + (option.long_name.empty() ? " " : ", ");
    } else {
        // These four blanks take the place of "-h, ", so that long names start at byte 8 with or
        // without a short name.
        part += "    ";
    }
    // The space after the name stays even when no hint follows, which is why the row of a long
    // flag name ends in a space.
    if (!option.long_name.empty()) part += "--" + option.long_name + " ";
    if (option.kind != OptionKind::flag) part += option.hint;
    return part;
}

// Checks that `rows` lay out the words of `description` line by line, greedily, within the
// width; consumes the rows it has checked.
void expect_wrapped(const std::string& description, std::vector<std::string>& rows) {
    // A line feed in the description forces a new row, since words are matched one line at a time.
    // A blank line has no words and claims no row.
    for (const std::string& line : lines_of(description)) {
        const std::vector<std::string> words = words_of(line);
        std::size_t next = 0;
        while (next < words.size()) {
            ASSERT_FALSE(rows.empty()) << "description ends early, before " << words[next];
            const std::string row = rows.front();
            rows.erase(rows.begin());
            const std::vector<std::string> row_words = words_of(row);
            // front() and back() below need a row that is not empty. The ASSERT leaves only this
            // function, so the caller still goes on to its own checks.
            ASSERT_FALSE(row_words.empty()) << "empty description row";
            // A single word longer than the width has nowhere to break, so it may overrun when it
            // is alone on its row.
            EXPECT_TRUE(row.size() <= width || row_words.size() == 1)
                << "row longer than " << width << ": " << row;
            EXPECT_EQ(row.find("  "), std::string::npos) << "spaces not folded: " << row;
            EXPECT_NE(row.front(), ' ');
            EXPECT_NE(row.back(), ' ');
            for (const std::string& word : row_words) {
                // This also keeps words[next] within bounds when a row holds more words than its
                // line has left.
                ASSERT_LT(next, words.size()) << "row runs into the next line: " << row;
                EXPECT_EQ(word, words[next++]);
            }
            if (next < words.size()) {
                // Greedy means that the next word would not have fitted. "don't capture
                // stdout/stderr of each task, allow" has 47 bytes, and with a space and "printing"
                // it would have 56, more than 54. The last row of a line has no next word and may
                // be short.
                EXPECT_GT(row.size() + 1 + words[next].size(), width)
                    << "\"" << words[next] << "\" would have fit on: " << row;
            }
        }
    }
}

TEST(Help, LaysOutEveryRowAtColumn25WithinTheWidth) {
    const std::string help = render_help("p");
    const std::string start = "Usage: p [OPTIONS] [FILTERS...]\n\nOptions:\n";
    ASSERT_TRUE(help.starts_with(start));
    // The first run of three line feeds ends the option rows. The header holds only two in a row,
    // so it cannot match.
    const std::size_t end = help.find("\n\n\n");
    ASSERT_NE(end, std::string::npos) << "no two empty lines after the options";
    std::vector<std::string> lines = lines_of(help.substr(start.size(), end - start.size()));

    const std::string indent(column, ' ');
    // Each option takes its own rows off the front of `lines`, so this loop checks the order as
    // well, and whatever remains afterwards belongs to no option.
    for (const OptionSpec& option : build_option_table()) {
        SCOPED_TRACE(names_part(option));
        ASSERT_FALSE(lines.empty()) << "no row";
        const std::string names = names_part(option);
        std::vector<std::string> rows;
        const std::string first = lines.front();
        lines.erase(lines.begin());
        if (names.size() < column) {
            // This has to be an ASSERT: a row shorter than 24 bytes would make the substr(column)
            // after it throw.
            ASSERT_EQ(first.substr(0, column), names + std::string(column - names.size(), ' '));
            rows.push_back(first.substr(column));
        } else {
            // Rows that reach the column end at once, keeping their trailing space.
            EXPECT_EQ(first, names);
        }
        // A row that starts with 24 blanks continues the description. The next option's own row
        // cannot match, because its names begin at byte 4 or 8.
        while (!lines.empty() && lines.front().starts_with(indent)) {
            rows.push_back(lines.front().substr(column));
            lines.erase(lines.begin());
        }
        // The rows are passed by reference and used up, so any still there afterwards are more
        // than the description needs.
        expect_wrapped(option.description, rows);
        EXPECT_TRUE(rows.empty()) << "rows left over: " << (rows.empty() ? "" : rows.front());
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(lines.empty()) << "lines after the last option: " << escaped(lines.front());
}

TEST(Help, ShowsTheRowsThatTheLayoutRuleSinglesOut) {
    const std::string help = render_help("p");
    const std::string pad(column, ' ');
    struct Row {
        const char* reason;
        std::string text;
    };
    // A row's line break and its names part, padded to the column.
    const auto padded = [](const std::string& names) {
        std::string line = "\n";
        // The names must be shorter than the column, or the unsigned subtraction would wrap. The
        // longest passed in here, --no-capture, comes to 20 bytes.
        line.append(names).append(column - names.size(), ' ');
        return line;
    };
    // Each text begins and ends with a line feed, so it can match only whole rows. The two names
    // parts that reach the column have 26 bytes (--include-ignored with its space) and 32 bytes
    // (--test-threads with its hint).
    const std::vector<Row> rows = {
        {"a short and a long name", padded("    -h, --help") + "Display this message\n"},
        {"-Z fills 23 bytes and gets one space",
         "\n    -Z unstable-options Enable the flags that are refused otherwise (needs\n"},
        {"names reaching the column break the line",
         "\n        --include-ignored \n" + pad + "Run ignored and not ignored tests\n"},
        {"a hint reaching the column breaks the line",
         "\n        --test-threads n_threads\n" + pad +
             "Number of threads used for running tests in parallel\n"},
        {"the no-capture description wraps after allow",
         padded("        --no-capture") +
             "don't capture stdout/stderr of each task, allow\n" + pad + "printing directly\n"},
        {"runs of spaces print as one",
         "\n" + pad + "auto = colorize if stdout is a tty and tests are run\n" + pad +
             "on serially (default);\n"},
    };
    for (const Row& row : rows) {
        EXPECT_NE(help.find(row.text), std::string::npos)
            << row.reason << ":\n" << escaped(row.text);
    }
}

TEST(Help, EndsWithTheExplanationsAndOneLineEnd) {
    const std::string help = render_help("p");
    EXPECT_TRUE(help.ends_with("`tarn::ignored(\"reason\")` gives a reason.\n"));
    EXPECT_FALSE(help.ends_with("\n\n"));
    // The documented spelling has a hyphen, "no-capture", so it does not match this search.
    EXPECT_EQ(help.find("nocapture"), std::string::npos) << "the hidden alias is shown";
    // The leading line feeds are part of the check: three mean two empty lines before the
    // paragraph, two mean one, and a single one means that the line follows directly. The order of
    // the paragraphs is not checked here.
    for (const char* paragraph :
         {"\n\n\nThe FILTER string is tested", "\n\nBy default, all tests are run in parallel.",
          "\n\nBy default, the tests are run in alphabetical order.",
          "\n\nAll tests have their standard output and standard error captured by default.\n",
          "\nLogging is not captured by default.\n\nTest Attributes:\n\n    `TARN_TEST(name)`"}) {
        EXPECT_NE(help.find(paragraph), std::string::npos) << escaped(paragraph);
    }
}

}  // namespace
}  // namespace tarn
