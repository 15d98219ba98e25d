// Selection, sharding, the padded-name width, the seeded random order, and the work list they
// make together.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "run/run.hpp"

namespace tarn {
namespace {

// Case-sensitive either way. With `exact` the whole name must be equal; otherwise the filter may
// stand anywhere in the name, so "io" selects both "io_read" and "audio".
bool matches(std::string_view filter, std::string_view name, bool exact) {
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

// One match is enough. An empty list matches nothing, so a caller for whom "no filters" means
// "everything" has to test for emptiness first, as select_tests does.
bool matches_any(const std::vector<std::string>& filters, std::string_view name, bool exact) {
    return std::any_of(filters.begin(), filters.end(),
                       [&](const std::string& f) { return matches(f, name, exact); });
}

// `b` must lie between 1 and 63: at 0 the right shift would be by 64, which is undefined for a
// 64-bit value.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four words of SipHash's state. The additions wrap modulo 2^64 by design, and each statement
// of a round uses what the ones before it wrote, so their order is part of the hash.
struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
};

// Builds the word byte by byte, so the result is the same on any host and `p` needs no alignment.
// `n` is at most 8, and 0 reads nothing and gives 0. The bytes 01 02 give 0x0201.
std::uint64_t load_le64(const unsigned char* p, std::size_t n) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return word;
}

void append_le64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Tests with their selection numbers, in the order they run.
struct NumberedTests {
    // Parallel to `test_ids`: entry i of both belongs to the same test, which holds as long as
    // tests are added through add().
    std::vector<TestCase> tests;
    std::vector<SelectionNumber> test_ids;

    void add(TestCase test, SelectionNumber test_id) {
        tests.push_back(std::move(test));
        test_ids.push_back(test_id);
    }
};

struct SplitSelection {
    NumberedTests tests;
    NumberedTests benchmarks;  // measured ones; empty unless benchmarks are run
};

// Numbers the selection and sets the measured benchmarks apart, each part in selection order.
// The selection is spent: its memory is not held for the rest of the run.
SplitSelection split_off_benchmarks(const RunOptions& options, std::vector<TestCase> selected) {
    SplitSelection split;
    split.tests.tests.reserve(selected.size());
    split.tests.test_ids.reserve(selected.size());
    // The number is the place in the selection before benchmarks are set apart or tests shuffled.
    // With test a, benchmark b and test c, the tests get 0 and 2 and the benchmark gets 1.
    for (std::uint64_t number = 0; number < selected.size(); ++number) {
        TestCase& test = selected[number];
        // When benchmarks are not run for measurement they stay among the tests, and are shuffled
        // with them.
        if (options.run_benchmarks && test.is_benchmark()) {
            test.desc.name_padding = NamePadding::pad_on_right;
            split.benchmarks.add(std::move(test), SelectionNumber{number});
        } else {
            split.tests.add(std::move(test), SelectionNumber{number});
        }
    }
    return split;
}

// The tests in the seeded random order, each keeping its number.
NumberedTests shuffled(std::uint64_t seed, NumberedTests tests) {
    NumberedTests order;
    // The permutation is complete before the first move, as it hashes the names that the moves
    // take away. Each index occurs in it once, so no test is moved twice.
    for (const std::size_t from : shuffle_permutation(seed, tests.tests)) {
        order.add(std::move(tests.tests[from]), tests.test_ids[from]);
    }
    return order;
}

}  // namespace

std::uint64_t siphash(int compression_rounds, int finalization_rounds, std::uint64_t k0,
                      std::uint64_t k1, std::string_view bytes) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
               k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The bytes that fill whole 8-byte words; at most 7 are left over. For 10 bytes this is 8,
    // leaving 2.
    const std::size_t whole = bytes.size() / 8 * 8;
    auto compress = [&](std::uint64_t m) {
        s.v3 ^= m;
        for (int r = 0; r < compression_rounds; ++r) s.round();
        s.v0 ^= m;
    };
    for (std::size_t i = 0; i < whole; i += 8) compress(load_le64(data + i, 8));
    // The last word holds the leftover bytes low and the length modulo 256 in its top byte, which
    // 7 bytes cannot reach. It is compressed even when nothing is left over: 16 bytes end with the
    // word 16 << 56.
    compress(load_le64(data + whole, bytes.size() - whole) |
             (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56));
    s.v2 ^= 0xff;
    for (int r = 0; r < finalization_rounds; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// One compression round per word and three at the end. The key is fixed, so equal bytes hash alike
// in every process, which a repeatable shuffle needs.
std::uint64_t siphash13(std::string_view bytes) { return siphash(1, 3, 0, 0, bytes); }

std::vector<TestCase> select_tests(const RunOptions& options, const std::vector<TestCase>& tests) {
    const auto chosen = [&options](const TestCase& test) {
        const std::string& name = test.desc.name;
        if (!options.filters.empty() && !matches_any(options.filters, name, options.exact)) {
            return false;
        }
        // The build tool's filter narrows what the command line selects.
        if (options.bridge_filter && !matches(*options.bridge_filter, name, options.exact)) {
            return false;
        }
        // Skipping wins over selecting: a name that matches both a filter and a skip is left out.
        if (!options.skip.empty() && matches_any(options.skip, name, options.exact)) return false;
        if (options.exclude_expected_failures &&
            test.desc.failure_expectation.kind != FailureExpectation::Kind::no) {
            return false;
        }
        // Only the `only` mode drops tests here. In mode `no`, tests marked ignored stay selected,
        // and start_test reports them as ignored without running them.
        return options.ignored_mode != IgnoredMode::only || test.desc.ignore;
    };
    // Chosen and counted first, so that the copies are made once into memory of their size: a
    // table of a hundred thousand tests would otherwise be held half again over while the
    // selection grows. Each test is matched once.
    std::vector<bool> is_chosen(tests.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < tests.size(); ++i) {
        if (chosen(tests[i])) {
            is_chosen[i] = true;
            ++count;
        }
    }
    std::vector<TestCase> selected;
    selected.reserve(count);
    // Copies in table order and stops at the last chosen test, without walking the rest of the
    // table.
    for (std::size_t i = 0; i < tests.size() && selected.size() < count; ++i) {
        if (!is_chosen[i]) continue;
        selected.push_back(tests[i]);
        // Cleared on the copy, not in the caller's table; otherwise start_test would answer the
        // test as ignored instead of running it.
        if (options.ignored_mode != IgnoredMode::no) selected.back().desc.ignore = false;
    }
    return selected;
}

// Deals the selection out in turn and compacts it in place, keeping its order. With 7 tests, total
// 3 and index 1, positions 1 and 4 survive and move to 0 and 1. `total` must not be 0, and an
// index not below it keeps nothing.
void keep_shard(const Shard& shard, std::vector<TestCase>& selected) {
    std::size_t kept = 0;
    for (std::size_t position = 0; position < selected.size(); ++position) {
        if (position % shard.total != shard.index) continue;
        // Skips moving an element onto itself, which could empty its strings.
        if (kept != position) selected[kept] = std::move(selected[position]);
        ++kept;
    }
    selected.erase(selected.begin() + static_cast<std::ptrdiff_t>(kept), selected.end());
}

std::size_t longest_padded_name(const std::vector<TestCase>& tests) {
    std::size_t longest = 0;
    std::size_t chosen = 0;
    for (const TestCase& test : tests) {
        const std::size_t padded = test.is_benchmark() ? test.desc.name.size() : 0;
        // Non-benchmarks weigh 0 and ties go to the later test. Benchmarks of 5 and 3 letters
        // beside a test of 9 give 5; without benchmarks the last test's own name length is
        // returned. An empty list gives 0.
        if (padded >= longest) {
            longest = padded;
            chosen = test.desc.name.size();
        }
    }
    return chosen;
}

std::optional<std::uint64_t> choose_shuffle_seed(const RunOptions& options) {
    // A given seed turns shuffling on by itself, whatever `shuffle` says.
    if (options.shuffle_seed) return options.shuffle_seed;
    if (!options.shuffle) return std::nullopt;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) {
        runner_failure("Failed to get system time: the system clock is before the Unix epoch");
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// A Fisher-Yates shuffle driven by chained hashes. Entry i of the result is the old index of the
// test that goes to place i. The names, their order and their count enter the key, so a seed
// repeats an order only for the same selection.
std::vector<std::size_t> shuffle_permutation(std::uint64_t seed,
                                             const std::vector<TestCase>& tests) {
    const std::uint64_t n = tests.size();
    std::string names;
    append_le64(names, n);
    for (const TestCase& test : tests) {
        append_le64(names, 2);
        names += test.desc.name;
        // Ends the name, so that "ab", "c" and "a", "bc" do not feed the hash the same bytes.
        names += static_cast<char>(0xff);
        append_le64(names, 0);
    }
    const std::uint64_t key = siphash13(names);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::uint64_t state = seed;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string block;
        append_le64(block, state);
        append_le64(block, key);
        state = siphash13(block);
        // Picks from the places not yet settled. `n - i` is at least 1, so the remainder is
        // defined and j stays within i to n - 1: with n = 5, i = 2 and a remainder of 1, j is 3.
        const std::uint64_t j = i + state % (n - i);
        std::swap(order[i], order[j]);
    }
    return order;
}

// Gives the same order as shuffled() for the same seed and tests, but keeps no selection numbers.
void shuffle_order(std::uint64_t seed, std::vector<TestCase>& tests) {
    std::vector<TestCase> shuffled;
    shuffled.reserve(tests.size());
    for (const std::size_t from : shuffle_permutation(seed, tests)) {
        shuffled.push_back(std::move(tests[from]));
    }
    tests = std::move(shuffled);
}

// The order of steps matters: sharding comes before numbering, so numbers count within the shard,
// and shuffling comes after it, so a test keeps its number wherever it lands.
WorkList build_work_list(const RunOptions& options, const std::vector<TestCase>& tests) {
    std::vector<TestCase> selected = select_tests(options, tests);
    // Tests of the other shards count as filtered out.
    if (options.shard) keep_shard(*options.shard, selected);
    WorkList work;
    // Taken before the selection is moved away below.
    work.filtered_out = tests.size() - selected.size();
    work.seed = choose_shuffle_seed(options);
    SplitSelection split = split_off_benchmarks(options, std::move(selected));
    if (work.seed) split.tests = shuffled(*work.seed, std::move(split.tests));
    work.test_count = split.tests.tests.size();
    work.items = std::move(split.tests.tests);
    work.test_ids = std::move(split.tests.test_ids);
    // Measured benchmarks follow the tests unshuffled: items below `test_count` are tests, the
    // rest benchmarks, and `test_ids` stays parallel to `items`.
    for (std::size_t i = 0; i < split.benchmarks.tests.size(); ++i) {
        work.items.push_back(std::move(split.benchmarks.tests[i]));
        work.test_ids.push_back(split.benchmarks.test_ids[i]);
    }
    return work;
}

// Positions index `items` in its final order, so shuffled tests come first and measured benchmarks
// last.
std::vector<Position> all_positions(const WorkList& work) {
    std::vector<Position> positions(work.items.size());
    for (std::uint32_t p = 0; p < positions.size(); ++p) positions[p] = Position{p};
    return positions;
}

}  // namespace tarn
