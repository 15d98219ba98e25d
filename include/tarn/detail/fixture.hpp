// What TARN_TEST_FIXTURE needs: set-up, body and tear-down on the test's own thread.
#pragma once

#include <cstdint>
#include <exception>

#include "location.hpp"

namespace tarn::detail {

// Writes a failure report for an exception that escaped a fixture's destructor while the body's
// own failure is already the test's result, so that neither is lost.
void report_teardown_exception(std::exception_ptr error, const SourceSite& declaration);

// How many checks that go on have failed so far in the test running on the calling thread.
[[nodiscard]] std::uint64_t failed_checks_so_far();

// Constructs the fixture (set-up), runs `body` with it, then destroys it (tear-down) whether
// the body failed or not. A failure in set-up, a check that goes on included, keeps the body
// from running; a fixture that was constructed is still destroyed. The body's
// failure wins over a tear-down failure, which is then reported beside it; a tear-down failure
// alone is the test's failure. A destructor must be noexcept(false) to throw at all.
template <class Fixture, class Body>
void run_with_fixture(const SourceSite& declaration, const Body& body) {
    // Owned by hand rather than by a smart pointer, whose reset() is noexcept: an exception from
    // the destructor must reach the handler below. Every path past here deletes it.
    const std::uint64_t failed_before = failed_checks_so_far();
    Fixture* fixture = new Fixture();
    const bool set_up_failed = failed_checks_so_far() != failed_before;
    std::exception_ptr body_error;
    try {
        if (!set_up_failed) body(*fixture);
    } catch (...) {
        body_error = std::current_exception();
    }
    std::exception_ptr teardown_error;
    try {
        delete fixture;  // the storage is freed even when the destructor throws
    } catch (...) {
        teardown_error = std::current_exception();
    }
    if (body_error) {
        if (teardown_error) report_teardown_exception(teardown_error, declaration);
        std::rethrow_exception(body_error);
    }
    if (teardown_error) std::rethrow_exception(teardown_error);
}

}  // namespace tarn::detail
