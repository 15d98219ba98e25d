// The work list: which tests a run takes from the table, how they are numbered, and the order
// they run in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "run/run.hpp"

namespace tarn {
namespace {

TestCase test_named(std::string name, bool benchmark) {
    TestCase test;
    test.desc.name = std::move(name);
    if (benchmark) {
        test.function = BenchFunction([](Bencher&) {});
    } else {
        test.function = TestFunction([] { return TestReturn{}; });
    }
    return test;
}

// Tests and benchmarks interleaved, so that setting the benchmarks apart shows.
std::vector<TestCase> fixture_table() {
    return {test_named("t::alpha", false), test_named("t::bench_one", true),
            test_named("t::beta", false),  test_named("t::bench_two", true),
            test_named("t::gamma", false), test_named("t::delta", false)};
}

RunOptions with(const std::function<void(RunOptions&)>& change) {
    RunOptions options;
    change(options);
    return options;
}

using Numbered = std::vector<std::pair<std::string, std::uint64_t>>;

struct WorkListCase {
    const char* reason;
    RunOptions options;
    Numbered tests;       // in selection order, before any shuffle
    Numbered benchmarks;  // measured ones, after the tests
    std::uint64_t filtered_out;
};

// The expected tests in the seed's order: the seed reorders the tests alone, after selection
// and sharding, each keeping its number.
Numbered in_seed_order(const std::optional<std::uint64_t>& seed, const Numbered& tests) {
    if (!seed) return tests;
    std::vector<TestCase> cases;
    for (const auto& [name, id] : tests) cases.push_back(test_named(name, false));
    Numbered order;
    for (const std::size_t from : shuffle_permutation(*seed, cases)) order.push_back(tests[from]);
    return order;
}

TEST(WorkList, SelectsShardsSetsBenchmarksApartAndShufflesTheTests) {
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
        Numbered expected = in_seed_order(c.options.shuffle_seed, c.tests);
        expected.insert(expected.end(), c.benchmarks.begin(), c.benchmarks.end());
        Numbered got;
        for (std::size_t p = 0; p < work.items.size(); ++p) {
            got.emplace_back(work.items[p].desc.name, work.ids[p].value);
        }
        EXPECT_EQ(got, expected) << c.reason;
        EXPECT_EQ(work.test_count, c.tests.size()) << c.reason;
        EXPECT_EQ(work.filtered_out, c.filtered_out) << c.reason;
        EXPECT_EQ(work.seed, c.options.shuffle_seed) << c.reason;
        for (std::size_t p = 0; p < work.items.size(); ++p) {
            // Measured benchmarks line their figures up after a padded name.
            const NamePadding padding =
                p < work.test_count ? NamePadding::none : NamePadding::pad_on_right;
            EXPECT_EQ(work.items[p].desc.name_padding, padding) << c.reason << ": " << got[p].first;
        }
    }
}

// The seeds above reorder their tests; were they to leave them in place, the shuffled cases
// could not tell a shuffle from none.
TEST(WorkList, TheSeedsOfTheCasesMoveTests) {
    const Numbered four = {{"t::alpha", 0}, {"t::beta", 2}, {"t::gamma", 4}, {"t::delta", 5}};
    EXPECT_NE(in_seed_order(7, four), four);
    const Numbered three = {{"t::alpha", 0}, {"t::beta", 1}, {"t::gamma", 2}};
    EXPECT_NE(in_seed_order(3, three), three);
}

TEST(WorkList, AllPositionsCountsEveryItem) {
    const WorkList work =
        build_work_list(with([](RunOptions& o) { o.run_benchmarks = true; }), fixture_table());
    EXPECT_EQ(all_positions(work),
              (std::vector<Position>{Position{0}, Position{1}, Position{2}, Position{3},
                                     Position{4}, Position{5}}));
    EXPECT_TRUE(all_positions(WorkList{}).empty());
}

}  // namespace
}  // namespace tarn
