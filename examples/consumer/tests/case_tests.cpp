// Tests of the case functions, built into the static library wordplay_case_tests.
#include <tarn/test.hpp>

#include <string_view>

#include "wordplay/wordplay.hpp"

namespace tests::cases {

TARN_TEST(shout_raises_letters_only) { TARN_ASSERT_EQ(wordplay::shout("a1 b!"), "A1 B!"); }

TARN_TEST(palindromes_ignore_case) { TARN_ASSERT(wordplay::is_palindrome("Otto")); }

// Plain values are labelled by their index: tests::cases::palindromes_are_recognised::0, ::1, ::2.
TARN_TEST_CASES(palindromes_are_recognised, std::string_view text, "racecar", "Never odd or even",
                "") {
    TARN_CHECK(wordplay::is_palindrome(text), "for \"", text, "\"");
}

TARN_TEST(a_non_palindrome_is_refused) { TARN_ASSERT(!wordplay::is_palindrome("tarn")); }

}  // namespace tests::cases
