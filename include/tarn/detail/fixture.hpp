// What TARN_TEST_FIXTURE needs: set-up, body and tear-down on the test's own thread.
#pragma once

#include <exception>

#include <tarn/detail/location.hpp>

namespace tarn::detail {

// Writes a failure report for an exception that escaped a fixture's destructor while the body's
// own failure is already the test's result, so that neither is lost.
void report_teardown_exception(std::exception_ptr error, const SourceSite& declaration);

// Constructs the fixture (set-up), runs `body` with it, then destroys it (tear-down) whether
// the body failed or not. A failure in set-up ends the test before the body runs. The body's
// failure wins over a tear-down failure, which is then reported beside it; a tear-down failure
// alone is the test's failure. A destructor must be noexcept(false) to throw at all.
template <class Fixture, class Body>
void run_with_fixture(const SourceSite& declaration, const Body& body) {
    // Owned by hand rather than by a smart pointer, whose reset() is noexcept: an exception from
    // the destructor must reach the handler below. Every path past here deletes it.
    Fixture* fixture = new Fixture();
    std::exception_ptr body_error;
    try {
        body(*fixture);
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
