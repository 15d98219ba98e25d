// The out-of-line parts of the matchers: their clauses, regular expressions, the pairing of
// elements in any order, and the failure report.
#include <regex>
#include <vector>

#include "tarn/detail/matchers.hpp"

namespace tarn::detail {
namespace {

// Kuhn's augmenting path: whether row `row` can be paired, moving earlier pairs as needed.
bool pair_row(const bool* fits, std::size_t columns, std::size_t row,
              std::vector<bool>& visited, std::vector<std::size_t>& row_of_column) {
    // The largest std::size_t, which perfect_pairing also fills the table with; no real row number
    // reaches it.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    for (std::size_t column = 0; column < columns; ++column) {
        if (!fits[row * columns + column] || visited[column]) continue;
        // Marked before the recursion, so that no deeper call tries this column again. This bounds
        // the search: each column is entered at most once per starting row.
        visited[column] = true;
        if (row_of_column[column] == none ||
            pair_row(fits, columns, row_of_column[column], visited, row_of_column)) {
            // If row 0 fits columns 0 and 1 and row 1 fits only column 0, row 0 first takes column
            // 0. Row 1 then finds it held, the recursive call moves row 0 to column 1, and row 1
            // is stored here. The former holder already has its new column by now, so overwriting
            // its entry loses nothing; a failed search changes no pair.
            row_of_column[column] = row;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string size_clause(std::size_t size) { return "which has size " + std::to_string(size); }

std::string element_clause(std::size_t index, std::string value, std::string why) {
    std::string text = "whose element #" + std::to_string(index) + " is " + value;
    if (!why.empty()) text += ", " + why;
    return text;
}

bool regex_matches(std::string_view text, const std::string& pattern, std::string& why) {
    try {
        // The whole text has to match: pattern "b" does not accept "abc". A plain mismatch leaves
        // `why` as it was; only a regex_error fills it.
        return std::regex_match(text.begin(), text.end(), std::regex(pattern));
    } catch (const std::regex_error& error) {
        why = std::string("whose pattern is not a regular expression: ") + error.what();
        return false;
    }
}

// True when every row gets a column of its own, so zero rows give true and spare columns do not
// matter. A caller that needs both sides used up has to compare the counts itself.
bool perfect_pairing(const bool* fits, std::size_t rows, std::size_t columns) {
    std::vector<std::size_t> row_of_column(columns, static_cast<std::size_t>(-1));
    for (std::size_t row = 0; row < rows; ++row) {
        // Starts clear for each row, because a column tried for an earlier row may have to be
        // moved for this one.
        std::vector<bool> visited(columns);
        if (!pair_row(fits, columns, row, visited, row_of_column)) return false;
    }
    return true;
}

std::string Near::describe() const {
    return "is within " + ::tarn::debug_text(tolerance) + " of " + ::tarn::debug_text(expected);
}

std::string TextMatcher::describe() const {
    // Indexed by the numeric value of `kind`, so the order here has to follow the enumerators of
    // Kind.
    static constexpr const char* phrases[] = {"starts with", "ends with", "has substring",
                                              "matches regex"};
    return std::string(phrases[static_cast<int>(kind)]) + " " + ::tarn::quoted(text);
}

std::string IsEmpty::describe() const { return "is empty"; }

void match_failed(const SourceSite& where, OnFailure on_failure, std::string value,
                  std::string expected, std::string why, std::string message) {
    std::string text = "assertion `value matches expected` failed";
    if (!message.empty()) text += ": " + message;
    // The padding lines the colon up with the one after "expected".
    text += "\n   value: " + value;
    if (!why.empty()) text += ", " + why;
    text += "\nexpected: " + expected;
    CheckSite{where, on_failure}.failed(std::move(text));
}

}  // namespace tarn::detail

namespace tarn {

detail::TextMatcher starts_with(std::string prefix) {
    return {detail::TextMatcher::Kind::starts_with, std::move(prefix)};
}
detail::TextMatcher ends_with(std::string suffix) {
    return {detail::TextMatcher::Kind::ends_with, std::move(suffix)};
}
detail::TextMatcher has_substring(std::string part) {
    return {detail::TextMatcher::Kind::has_substring, std::move(part)};
}
detail::TextMatcher matches_regex(std::string pattern) {
    return {detail::TextMatcher::Kind::matches_regex, std::move(pattern)};
}

}  // namespace tarn
