// The test table's functions: a plain function, a closure kept in place and one on the heap
// each behave as a value, as std::function would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tarn/detail/callable.hpp"

namespace {

using Counter = tarn::detail::Callable<int()>;

int one() { return 1; }

struct Kind {
    const char* name;
    Counter (*make)();
    std::vector<int> first_calls;  // of the original, then of a copy made after them
    std::vector<int> copy_calls;
};

TEST(Callable, EveryKindIsAValueWhoseCopiesKeepTheirOwnState) {
    const std::vector<Kind> kinds = {
        {"plain function", [] { return Counter(&one); }, {1, 1}, {1}},
        {"closure in place", [] { return Counter([n = 0]() mutable { return ++n; }); }, {1, 2}, {3}},
        {"closure on the heap",
         [] {
             return Counter([text = std::string(64, 'x'), n = 0]() mutable {
                 return ++n + static_cast<int>(text.size()) - 64;
             });
         },
         {1, 2},
         {3}},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        auto original = std::make_unique<Counter>(kind.make());
        std::vector<int> calls;
        for (std::size_t i = 0; i < kind.first_calls.size(); ++i) calls.push_back((*original)());
        EXPECT_EQ(calls, kind.first_calls);
        Counter copy = *original;
        const Counter moved = std::move(*original);
        original.reset();  // the copy outlives what it was copied from
        EXPECT_EQ(copy(), kind.copy_calls[0]);
        EXPECT_EQ(moved(), kind.copy_calls[0]);  // the moved one has the original's state
        Counter assigned;
        EXPECT_FALSE(assigned);
        assigned = copy;
        EXPECT_TRUE(assigned);
        EXPECT_EQ(assigned(), copy());
    }
}

}  // namespace
