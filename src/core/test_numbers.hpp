// The two numbers a test goes by in a run, as types of their own so that neither passes for the
// other.
#pragma once

#include <compare>
#include <cstdint>

namespace tarn {

// A test's place in the run's work list: the selected tests in the order they run, then the
// measured benchmarks. A test process and its runner know each test by it.
struct Position {
    constexpr Position() = default;
    constexpr explicit Position(std::uint32_t at) : index(at) {}
    std::uint32_t index = 0;
    friend auto operator<=>(const Position&, const Position&) = default;
};

// Stands for "no test" where a position is expected.
inline constexpr Position no_position{0xFFFFFFFF};

// A test's selection number: the selected tests and benchmarks counted from 0 in selection
// order, before any shuffle; the `test_id` of its result.
struct SelectionNumber {
    constexpr SelectionNumber() = default;
    constexpr explicit SelectionNumber(std::uint64_t number) : value(number) {}
    std::uint64_t value = 0;
    friend auto operator<=>(const SelectionNumber&, const SelectionNumber&) = default;
};

// Both numbers of one test, as a schedule knows it.
struct TestNumbers {
    Position position;
    SelectionNumber test_id;
};

}  // namespace tarn
