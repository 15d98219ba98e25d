// Checks that hold build no text: this executable counts every allocation through operator
// new, and passing checks of every kind, with messages, must make none. It can also refuse
// every allocation, to show what the runner does without memory.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/capture.hpp"
#include "core/checks.hpp"
#include <tarn/test.hpp>

namespace {
std::atomic<long> allocations{0};
std::atomic<bool> refusing{false};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (refusing.load()) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return refusing.load() ? nullptr : std::malloc(size == 0 ? 1 : size);
}
// Not inlined: g++ would otherwise pair the library's idea of operator new with this free().
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarn {
namespace {

TEST(Checks, PassingChecksAllocateNothing) {
    const std::vector<int> row = {1, 2, 3};
    const std::vector<int> same = row;
    const std::optional<int> some = 4;
    const std::string name = "a name long enough to live on the heap, not in the string";
    FailedChecks checks;
    const long before = allocations.load();
    TARN_ASSERT_EQ(row, same, "row ", name, ' ', row);
    TARN_ASSERT_EQ(some, 4, "some");
    TARN_ASSERT_NE(name, "other", name);
    TARN_ASSERT_LT(-1, 1u, "below");
    TARN_ASSERT_LE(2.5, 2.5);
    TARN_ASSERT_GT(row.size(), 2u, row);
    TARN_ASSERT_GE(name, std::string_view("a"));
    TARN_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-9, "close to ", 0.3);
    TARN_ASSERT(!row.empty(), "row is ", row);
    TARN_ASSERT_NO_THROW(static_cast<void>(row.at(1)), name);
    TARN_ASSERT_THROWS(throw 1, int, "an int");  // the runtime's exception object is not ours
    TARN_CHECK(row.size() == 3, name);
    TARN_CHECK_EQ(row[0], 1, "first of ", row);
    TARN_CHECK_NE(row[0], 2);
    TARN_CHECK_LT(row[0], 2);
    TARN_CHECK_LE(row[0], 1);
    TARN_CHECK_GT(row[2], 2);
    TARN_CHECK_GE(row[2], 3);
    TARN_CHECK_NEAR(1.0f, 1.0, 0.0);
    TARN_CHECK_NO_THROW(static_cast<void>(some.value()));
    TARN_CHECK_THROWS(throw 'c', char);
    const long after = allocations.load();
    EXPECT_EQ(after - before, 0);
    EXPECT_EQ(checks.conclude(std::nullopt, SourceSite{}), std::nullopt);
}

// The counter sees allocations at all, so the test above can fail.
TEST(Checks, TheCounterSeesAFailedChecksReport) {
    auto buffer = std::make_shared<CaptureBuffer>();
    CaptureTarget previous = set_current_capture(buffer);
    const long before = allocations.load();
    {
        FailedChecks checks;
        TARN_CHECK_EQ(1, 2);
    }
    const long after = allocations.load();
    set_current_capture(previous);
    EXPECT_GT(after - before, 0);
}

// A thread that must carry its creator's tally of failed checks needs memory for it; without
// that memory pthread_create refuses the thread, as the C library does, and nothing is thrown
// through the C interface.
TEST(ThreadCreation, WithoutMemoryTheThreadIsRefused) {
    FailedChecks checks;
    pthread_t thread{};
    refusing.store(true);
    const int rc = ::pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    refusing.store(false);
    EXPECT_EQ(rc, EAGAIN);
    if (rc == 0) ::pthread_join(thread, nullptr);
}

}  // namespace
}  // namespace tarn
