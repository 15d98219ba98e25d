/*
 * Checks how a run's work is chosen and laid out: which tests the options select, which of them a
 * shard keeps, and in what order and under which numbers they end up. select_tests, keep_shard and
 * longest_padded_name are tested alone on small tables, then build_work_list as the whole path
 * from options to positions. That path selects, shards, numbers what is left, sets measured
 * benchmarks apart and shuffles the tests, and the expected numbers depend on this order. Expected
 * shuffles come from shuffle_permutation itself, so the cases fix what gets shuffled, not which
 * permutation a seed yields.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "run/run.hpp"

namespace tarn {
namespace {

// Sets only what these tests look at. The functions do nothing: the type stored in the function
// field is all that makes a case a benchmark here, whatever its name says.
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

TestCase bench_named(std::string name) { return named(std::move(name), false, {}, true); }

// One test is ignored, two expect a failure, and tests::gamma is a prefix of tests::gamma_two, so
// substring and exact matching give different results. KeepShard relies on the order and on there
// being five entries.
std::vector<TestCase> sample_table() {
    return {named("tests::alpha"), named("tests::beta", true),
            named("tests::gamma", false, FailureExpectation::yes()),
            named("tests::gamma_two", false, FailureExpectation::yes_with_message("x")),
            named("tests::patch_grid")};
}

// The two expected lists run in parallel: entry i of expected_ignore is the mark of name i.
struct SelectionCase {
    const char* reason;
    RunOptions options;
    std::vector<std::string> expected;          // names, in order
    std::vector<bool> expected_ignore;          // ignore marks after selection
};

// Starts from default options and lets the lambda set the few that matter, so that a row of a
// table can be written as one expression.
RunOptions with(std::function<void(RunOptions&)> change) {
    RunOptions options;
    change(options);
    return options;
}

TEST(SelectTests, FollowsFiltersSkipsExpectationsAndIgnoredModes) {
    // Filters are alternatives to each other, but the build tool's filter has to match in
    // addition: alpha and gamma let three tests through, and two then leaves only
    // tests::gamma_two. In the case of a filter before ignored only, alpha matches a test that is
    // not marked as ignored, so both conditions together leave nothing.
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
        // Each case gets a new table, since selection may clear ignore marks and drop entries.
        const std::vector<TestCase> selected = select_tests(c.options, sample_table());
        std::vector<std::string> names;
        std::vector<bool> ignore;
        for (const TestCase& t : selected) {
            names.push_back(t.desc.name);
            ignore.push_back(t.desc.ignore);
        }
        // Comparing vectors checks order and length too, so a test selected twice or out of table
        // order fails.
        EXPECT_EQ(names, c.expected) << c.reason;
        EXPECT_EQ(ignore, c.expected_ignore) << c.reason;
    }
}

// A test stays when its position modulo the total equals the shard's index, counted from 0. Of
// five tests, shard 1 of 2 keeps positions 1 and 3, and shard 2 of 3 keeps position 2 alone, as
// the next one would be 5.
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
        // keep_shard removes tests from the list it is given, so every case starts from a full
        // table.
        std::vector<TestCase> tests = sample_table();
        keep_shard(c.shard, tests);
        EXPECT_EQ(names_of(tests), c.expected) << c.shard.index << " of " << c.shard.total;
    }
    std::vector<TestCase> none;
    // An empty list stays empty, whatever the shard.
    keep_shard({1, 3}, none);
    EXPECT_TRUE(none.empty());
}

TEST(LongestPaddedName, CountsOnlyBenchmarksAndTakesTheLastLongest) {
    EXPECT_EQ(longest_padded_name({}), 0u);
    // No benchmark: every padded length is 0, and the last entry with it gives its length.
    EXPECT_EQ(longest_padded_name({named("tests::a"), named("tests::longer_name")}), 18u);
    // The plain test has the longer name, 28 characters, but its padded length counts as 0, so the
    // benchmark's 17 wins.
    EXPECT_EQ(longest_padded_name({named("tests::bench_long", false, {}, true),
                                   named("tests::much_longer_test_name")}),
              17u);
    // Two benchmarks tie at 5 characters; the plain test after them does not take over, although
    // it comes last.
    EXPECT_EQ(longest_padded_name({named("b::x1", false, {}, true), named("b::x2", false, {}, true),
                                   named("t")}),
              5u);
}

// Tests and benchmarks interleaved, so that setting the benchmarks apart shows.
std::vector<TestCase> fixture_table() {
    // The benchmarks sit at positions 1 and 3. The prefix t::b matches both of them and the test
    // t::beta, so one filter can select across the two kinds.
    return {named("t::alpha"), bench_named("t::bench_one"), named("t::beta"),
            bench_named("t::bench_two"), named("t::gamma"), named("t::delta")};
}

using Numbered = std::vector<std::pair<std::string, std::uint64_t>>;

// The number beside each name is the test's id, given after selection and sharding, which is why
// it can differ from the final position.
struct WorkListCase {
    const char* reason;
    RunOptions options;
    Numbered tests;       // in selection order, before any shuffle
    Numbered benchmarks;  // measured ones, after the tests
    // Whatever part of the table is not in the work list, whether a filter, a skip or the shard
    // dropped it.
    std::uint64_t filtered_out;
};

// The expected tests in the seed's order: the seed reorders the tests alone, after selection
// and sharding, each keeping its number.
Numbered in_seed_order(const std::optional<std::uint64_t>& seed, const Numbered& tests) {
    if (!seed) return tests;
    // shuffle_permutation takes test cases, so throwaway ones are built with the same names in the
    // same order.
    std::vector<TestCase> cases;
    for (const auto& [name, id] : tests) cases.push_back(named(name));
    Numbered order;
    // Each entry of the permutation is the index to take from, not the place to move to. Name and
    // number move as one pair, so a test keeps its number wherever it lands.
    for (const std::size_t from : shuffle_permutation(*seed, cases)) order.push_back(tests[from]);
    return order;
}

TEST(WorkList, SelectsShardsSetsBenchmarksApartAndShufflesTheTests) {
    // For shard 1 of 2, positions 1, 3 and 5 stay: t::bench_one, t::bench_two and t::delta,
    // numbered 0, 1 and 2. As the benchmarks are measured, t::delta goes first but keeps its 2.
    // With alpha skipped and shard 0 of 2, five tests are left and positions 0, 2 and 4 stay, so
    // one skipped and two in the other shard make 3 filtered out.
    const std::vector<WorkListCase> cases = {
        {"the whole table in table order; benchmarks not run are tests like any other", {},
         {{"t::alpha", 0}, {"t::bench_one", 1}, {"t::beta", 2}, {"t::bench_two", 3},
          {"t::gamma", 4}, {"t::delta", 5}},
         {}, 0},
        {"measured benchmarks go after the tests, each keeping its number",
         with([](RunOptions& o) { o.run_benchmarks = true; }),
         {{"t::alpha", 0}, {"t::beta", 2}, {"t::gamma", 4}, {"t::delta", 5}},
         {{"t::bench_one", 1}, {"t::bench_two", 3}}, 0},
        {"numbers count the selection, not the table",
         with([](RunOptions& o) { o.run_benchmarks = true; o.filters = {"t::b"}; }),
         {{"t::beta", 1}}, {{"t::bench_one", 0}, {"t::bench_two", 2}}, 3},
        {"a shard takes every total-th of the selection and numbers what it keeps",
         with([](RunOptions& o) { o.run_benchmarks = true; o.shard = Shard{1, 2}; }),
         {{"t::delta", 2}}, {{"t::bench_one", 0}, {"t::bench_two", 1}}, 3},
        {"the other shards' tests count as filtered out, with the filters'",
         with([](RunOptions& o) { o.skip = {"alpha"}; o.shard = Shard{0, 2}; }),
         {{"t::bench_one", 0}, {"t::bench_two", 1}, {"t::delta", 2}}, {}, 3},
        {"a seed reorders the tests and leaves the benchmarks in selection order",
         with([](RunOptions& o) { o.run_benchmarks = true; o.shuffle_seed = 7; }),
         {{"t::alpha", 0}, {"t::beta", 2}, {"t::gamma", 4}, {"t::delta", 5}},
         {{"t::bench_one", 1}, {"t::bench_two", 3}}, 0},
        {"the seed orders the shard's tests, not the table's",
         with([](RunOptions& o) { o.shard = Shard{0, 2}; o.shuffle_seed = 3; }),
         {{"t::alpha", 0}, {"t::beta", 1}, {"t::gamma", 2}}, {}, 3},
    };
    for (const WorkListCase& c : cases) {
        const WorkList work = build_work_list(c.options, fixture_table());
        // Only the tests go through the shuffle; the benchmarks are appended afterwards in
        // selection order.
        Numbered expected = in_seed_order(c.options.shuffle_seed, c.tests);
        expected.insert(expected.end(), c.benchmarks.begin(), c.benchmarks.end());
        Numbered got;
        for (std::size_t p = 0; p < work.items.size(); ++p) {
            // items and test_ids are parallel: both are indexed by the position in the work list.
            got.emplace_back(work.items[p].desc.name, work.test_ids[p].value);
        }
        EXPECT_EQ(got, expected) << c.reason;
        // test_count is also the boundary within items: positions below it are tests, and those
        // from it on are measured benchmarks.
        EXPECT_EQ(work.test_count, c.tests.size()) << c.reason;
        EXPECT_EQ(work.filtered_out, c.filtered_out) << c.reason;
        // The seed is handed on as given, and stays nullopt when the run is not shuffled.
        EXPECT_EQ(work.seed, c.options.shuffle_seed) << c.reason;
        for (std::size_t p = 0; p < work.items.size(); ++p) {
            // Measured benchmarks line their figures up after a padded name.
            const NamePadding padding =
                p < work.test_count ? NamePadding::none : NamePadding::pad_on_right;
            // Benchmarks that are not measured lie below test_count and therefore get no padding,
            // like other tests.
            EXPECT_EQ(work.items[p].desc.name_padding, padding) << c.reason << ": " << got[p].first;
        }
    }
}

// The seeds above reorder their tests; were they to leave them in place, the shuffled cases
// could not tell a shuffle from none.
TEST(WorkList, TheSeedsOfTheCasesMoveTests) {
    // These lists and seeds repeat the two seeded rows above. The permutation is computed from the
    // tests as well as the seed, so a change to such a row has to be made here too.
    const Numbered four = {{"t::alpha", 0}, {"t::beta", 2}, {"t::gamma", 4}, {"t::delta", 5}};
    EXPECT_NE(in_seed_order(7, four), four);
    const Numbered three = {{"t::alpha", 0}, {"t::beta", 1}, {"t::gamma", 2}};
    EXPECT_NE(in_seed_order(3, three), three);
}

TEST(WorkList, AllPositionsCountsEveryItem) {
    const WorkList work =
        build_work_list(with([](RunOptions& o) { o.run_benchmarks = true; }), fixture_table());
    // Four tests and two measured benchmarks share one run of positions from 0 to 5, with no gap
    // where the benchmarks begin.
    EXPECT_EQ(all_positions(work),
              (std::vector<Position>{Position{0}, Position{1}, Position{2}, Position{3},
                                     Position{4}, Position{5}}));
    // A default work list has no items and so gives no positions.
    EXPECT_TRUE(all_positions(WorkList{}).empty());
}

}  // namespace
}  // namespace tarn
