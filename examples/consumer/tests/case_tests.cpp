// Tests of the case functions, built into the static library wordplay_case_tests.
#include <tarn/test.hpp>

#include "wordplay/wordplay.hpp"

namespace tests::cases {

TARN_TEST(shout_raises_letters_only) { TARN_ASSERT_EQ(wordplay::shout("a1 b!"), "A1 B!"); }

TARN_TEST(palindromes_ignore_case) { TARN_ASSERT(wordplay::is_palindrome("Otto")); }

TARN_TEST(a_non_palindrome_is_refused) { TARN_ASSERT(!wordplay::is_palindrome("tarn")); }

}  // namespace tests::cases
