#include <gtest/gtest.h>

#include "run/run.hpp"

namespace tarn {
namespace {

TestCase named(std::string name, bool ignore = false,
               FailureExpectation expectation = FailureExpectation::no(), bool bench = false) {
    TestCase test;
    test.desc.name = std::move(name);
    test.desc.ignore = ignore;
    test.desc.failure_expectation = std::move(expectation);
    if (bench) {
        test.function = BenchFunction([](Bencher&) {});
    } else {
        test.function = TestFunction([] { return TestReturn{}; });
    }
    return test;
}

std::vector<TestCase> sample_table() {
    return {named("tests::alpha"), named("tests::beta", true),
            named("tests::gamma", false, FailureExpectation::yes()),
            named("tests::gamma_two", false, FailureExpectation::yes_with_message("x")),
            named("tests::patch_grid")};
}

struct SelectionCase {
    const char* reason;
    RunOptions options;
    std::vector<std::string> expected;          // names, in order
    std::vector<bool> expected_ignore;          // ignore marks after selection
};

RunOptions with(std::function<void(RunOptions&)> change) {
    RunOptions options;
    change(options);
    return options;
}

TEST(SelectTests, FollowsFiltersSkipsExpectationsAndIgnoredModes) {
    const std::vector<SelectionCase> cases = {
        {"no filter selects all, table order", {},
         {"tests::alpha", "tests::beta", "tests::gamma", "tests::gamma_two", "tests::patch_grid"},
         {false, true, false, false, false}},
        {"substring filter", with([](RunOptions& o) { o.filters = {"gamma"}; }),
         {"tests::gamma", "tests::gamma_two"}, {false, false}},
        {"any filter may match", with([](RunOptions& o) { o.filters = {"alpha", "patch"}; }),
         {"tests::alpha", "tests::patch_grid"}, {false, false}},
        {"exact needs the whole name",
         with([](RunOptions& o) { o.filters = {"gamma", "tests::gamma"}; o.exact = true; }),
         {"tests::gamma"}, {false}},
        {"filters are case sensitive", with([](RunOptions& o) { o.filters = {"ALPHA"}; }), {}, {}},
        {"empty filter matches all names",
         with([](RunOptions& o) { o.filters = {""}; }),
         {"tests::alpha", "tests::beta", "tests::gamma", "tests::gamma_two", "tests::patch_grid"},
         {false, true, false, false, false}},
        {"skip drops matches", with([](RunOptions& o) { o.skip = {"gamma", "beta"}; }),
         {"tests::alpha", "tests::patch_grid"}, {false, false}},
        {"exact skip drops only whole names",
         with([](RunOptions& o) { o.skip = {"tests::gamma"}; o.exact = true; }),
         {"tests::alpha", "tests::beta", "tests::gamma_two", "tests::patch_grid"},
         {false, true, false, false}},
        {"expected failures excluded",
         with([](RunOptions& o) { o.exclude_expected_failures = true; }),
         {"tests::alpha", "tests::beta", "tests::patch_grid"}, {false, true, false}},
        {"ignored yes clears marks", with([](RunOptions& o) { o.ignored_mode = IgnoredMode::yes; }),
         {"tests::alpha", "tests::beta", "tests::gamma", "tests::gamma_two", "tests::patch_grid"},
         {false, false, false, false, false}},
        {"ignored only keeps marked and clears them",
         with([](RunOptions& o) { o.ignored_mode = IgnoredMode::only; }), {"tests::beta"}, {false}},
        {"filter before ignored only",
         with([](RunOptions& o) { o.ignored_mode = IgnoredMode::only; o.filters = {"alpha"}; }),
         {}, {}},
        {"the build tool's filter alone",
         with([](RunOptions& o) { o.bridge_filter = "gamma"; }),
         {"tests::gamma", "tests::gamma_two"}, {false, false}},
        {"the build tool's filter narrows the command line's",
         with([](RunOptions& o) { o.filters = {"alpha", "gamma"}; o.bridge_filter = "two"; }),
         {"tests::gamma_two"}, {false}},
        {"the build tool's filter takes whole names under exact",
         with([](RunOptions& o) { o.bridge_filter = "gamma"; o.exact = true; }), {}, {}},
    };
    for (const SelectionCase& c : cases) {
        const std::vector<TestCase> selected = select_tests(c.options, sample_table());
        std::vector<std::string> names;
        std::vector<bool> ignore;
        for (const TestCase& t : selected) {
            names.push_back(t.desc.name);
            ignore.push_back(t.desc.ignore);
        }
        EXPECT_EQ(names, c.expected) << c.reason;
        EXPECT_EQ(ignore, c.expected_ignore) << c.reason;
    }
}

TEST(KeepShard, KeepsEveryTotalthTestFromTheIndexInOrder) {
    const auto names_of = [](const std::vector<TestCase>& tests) {
        std::vector<std::string> names;
        for (const TestCase& t : tests) names.push_back(t.desc.name);
        return names;
    };
    struct ShardCase {
        Shard shard;
        std::vector<std::string> expected;
    };
    const std::vector<ShardCase> cases = {
        {{0, 1}, {"tests::alpha", "tests::beta", "tests::gamma", "tests::gamma_two",
                  "tests::patch_grid"}},
        {{0, 2}, {"tests::alpha", "tests::gamma", "tests::patch_grid"}},
        {{1, 2}, {"tests::beta", "tests::gamma_two"}},
        {{2, 3}, {"tests::gamma"}},
        {{4, 5}, {"tests::patch_grid"}},
        {{5, 7}, {}},  // more shards than tests: some hold none
    };
    for (const ShardCase& c : cases) {
        std::vector<TestCase> tests = sample_table();
        keep_shard(c.shard, tests);
        EXPECT_EQ(names_of(tests), c.expected) << c.shard.index << " of " << c.shard.total;
    }
    std::vector<TestCase> none;
    keep_shard({1, 3}, none);
    EXPECT_TRUE(none.empty());
}

TEST(LongestPaddedName, CountsOnlyBenchmarksAndTakesTheLastLongest) {
    EXPECT_EQ(longest_padded_name({}), 0u);
    // No benchmark: every padded length is 0, and the last entry with it gives its length.
    EXPECT_EQ(longest_padded_name({named("tests::a"), named("tests::longer_name")}), 18u);
    EXPECT_EQ(longest_padded_name({named("tests::bench_long", false, {}, true),
                                   named("tests::much_longer_test_name")}),
              17u);
    EXPECT_EQ(longest_padded_name({named("b::x1", false, {}, true), named("b::x2", false, {}, true),
                                   named("t")}),
              5u);
}

}  // namespace
}  // namespace tarn
