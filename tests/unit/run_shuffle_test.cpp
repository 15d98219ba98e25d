/*
 * Pins down the order that shuffle_order gives a list of tests for a seed. Test cases are built
 * from bare names, shuffled in place and turned back into names, so nothing but the order is
 * compared. The hash is checked on its own against known outputs, then whole orders against
 * literal lists. The remaining tests hold whatever the order is: equal seed and names give equal
 * orders, and a list of one or none comes through unchanged.
 */
#include <gtest/gtest.h>

#include <limits>

#include "run/run.hpp"

namespace tarn {
namespace {

std::vector<TestCase> tests_named(const std::vector<std::string>& names) {
    std::vector<TestCase> tests;
    for (const std::string& name : names) {
        TestCase test;
        test.desc.name = name;
        tests.push_back(std::move(test));
    }
    return tests;
}

std::vector<std::string> names_of(const std::vector<TestCase>& tests) {
    std::vector<std::string> names;
    for (const TestCase& t : tests) names.push_back(t.desc.name);
    return names;
}

// The reference vectors of the SipHash paper (key 00..0f) check the rounds; the 1-3 variant
// that orders tests differs from it only in the number of rounds.
TEST(SipHash, MatchesTheReferenceVectorsOfTwoFour) {
    // The key bytes 00 to 0f, read as two little-endian words: byte 00 is the lowest of k0, byte
    // 08 the lowest of k1.
    const std::uint64_t k0 = 0x0706050403020100ULL;
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    std::string fifteen;
    // Appending byte by byte keeps the leading zero byte, which would end a string literal.
    // Fifteen bytes make one full 8-byte word and a tail of seven, the longest tail there is.
    for (int i = 0; i < 15; ++i) fifteen += static_cast<char>(i);
    EXPECT_EQ(siphash(2, 4, k0, k1, fifteen), 0xa129ca6149be45e5ULL);
    EXPECT_EQ(siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
    std::string eight;
    // Eight bytes end exactly on a word boundary, so the final block carries no message bytes,
    // just the length.
    for (int i = 0; i < 8; ++i) eight += static_cast<char>(i);
    EXPECT_EQ(siphash(2, 4, k0, k1, eight), 0x93f5f5799a932462ULL);
}

// Golden orders: the same under every compiler and on every machine.
TEST(ShuffleOrder, GoldenOrdersForFixedSeeds) {
    const std::vector<std::string> names = {"tests::alpha", "tests::beta", "tests::delta",
                                            "tests::epsilon", "tests::gamma", "tests::zeta"};
    struct Golden {
        std::uint64_t seed;
        std::vector<std::string> order;
    };
    const std::vector<Golden> goldens = {
        {0, {"tests::alpha", "tests::delta", "tests::beta", "tests::gamma", "tests::epsilon",
             "tests::zeta"}},
        {1, {"tests::zeta", "tests::gamma", "tests::beta", "tests::alpha", "tests::epsilon",
             "tests::delta"}},
        {std::numeric_limits<std::uint64_t>::max(), {"tests::beta", "tests::zeta", "tests::delta", "tests::gamma", "tests::alpha",
           "tests::epsilon"}},
    };
    for (const Golden& golden : goldens) {
        std::vector<TestCase> tests = tests_named(names);
        shuffle_order(golden.seed, tests);
        EXPECT_EQ(names_of(tests), golden.order) << "seed " << golden.seed;
    }
}

TEST(ShuffleOrder, DependsOnlyOnSeedAndNames) {
    std::vector<TestCase> first = tests_named({"a", "b", "c", "d", "e", "f", "g", "h"});
    std::vector<TestCase> second = tests_named({"a", "b", "c", "d", "e", "f", "g", "h"});
    shuffle_order(42, first);
    shuffle_order(42, second);
    EXPECT_EQ(names_of(first), names_of(second));
    std::vector<TestCase> other_seed = tests_named({"a", "b", "c", "d", "e", "f", "g", "h"});
    shuffle_order(43, other_seed);
    // Eight names have 40320 orders, so two seeds could in principle agree. Both seeds are fixed,
    // so the outcome is the same on each run.
    EXPECT_NE(names_of(first), names_of(other_seed));
}

TEST(ShuffleOrder, OneTestStaysPutForEverySeed) {
    for (const std::uint64_t seed : {0ULL, 1ULL, 7ULL, 0x8000000000000000ULL, ~0ULL}) {
        std::vector<TestCase> tests = tests_named({"tests::patch_grid_uses_valid_convolution_extent"});
        shuffle_order(seed, tests);
        EXPECT_EQ(names_of(tests),
                  std::vector<std::string>{"tests::patch_grid_uses_valid_convolution_extent"});
    }
    std::vector<TestCase> none;
    shuffle_order(5, none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tarn
