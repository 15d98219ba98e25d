// The library's tests; tarn::main supplies `main`, and the tests in case_tests.cpp come from a
// static library linked with tarn_link_test_libraries.
#include <tarn/test.hpp>

#include "wordplay/wordplay.hpp"

namespace tests {

TARN_TEST(trim_drops_blanks_at_both_ends) {
    TARN_ASSERT_EQ(wordplay::trim(" \tword \t"), "word");
    TARN_ASSERT_EQ(wordplay::trim("   "), "");
}

// Table-driven: each case is a test of its own, named tests::trims::{label}.
struct Trimmed {
    std::string_view text, expected;
};
TARN_TEST_CASES(trims, const Trimmed& trimmed, tarn::named("leading", Trimmed{"  a", "a"}),
                tarn::named("trailing", Trimmed{"b\t", "b"}),
                tarn::named("inner_blanks_stay", Trimmed{" a b ", "a b"})) {
    TARN_CHECK_EQ(wordplay::trim(trimmed.text), trimmed.expected);
}

TARN_TEST(words_are_split_at_blanks) {
    const std::vector<std::string_view> found = wordplay::words("  one two\tthree ");
    TARN_ASSERT_EQ(found.size(), 3u);  // ends the test: the checks below would index past the end
    TARN_CHECK_EQ(found[0], "one");    // checks go on, so one run reports every wrong word
    TARN_CHECK_EQ(found[1], "two");
    TARN_CHECK_EQ(found[2], "three");
}

TARN_TEST(an_empty_text_has_no_words) { TARN_ASSERT(wordplay::words("").empty()); }

TARN_TEST(a_long_text_round_trips_through_words, tarn::kind(tarn::TestKind::integration)) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "word ";
    TARN_ASSERT_EQ(wordplay::words(text).size(), 1000u);
}

// The example of the library's documentation, kept true.
TARN_TEST(readme_example, tarn::kind(tarn::TestKind::doc)) {
    TARN_ASSERT(wordplay::is_palindrome("A man, a plan, a canal: Panama"));
}

TARN_TEST(palindromes_in_every_script, tarn::ignored("letters beyond ASCII are not handled yet")) {
    TARN_ASSERT(wordplay::is_palindrome("\xC3\xA9t\xC3\xA9"));
}

}  // namespace tests
