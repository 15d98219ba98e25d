// What the fuzz targets share: a property check that ends the run with the property's name.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tarn::fuzzing {

// The standard error of the fuzzer's start. The targets run with -close_fd_mask=2, which keeps
// what the code under test writes to standard error out of the log; a broken property must
// still be seen. Call once from LLVMFuzzerInitialize, which runs before the fuzzer closes it.
inline int& report_fd() {
    static int fd = STDERR_FILENO;
    return fd;
}
inline void keep_reports_visible() {
    const int copy = ::dup(STDERR_FILENO);
    if (copy >= 0) report_fd() = copy;
}

// Ends the run, and so makes the fuzzer keep the input, when `holds` is false.
inline void require(bool holds, std::string_view property) {
    if (holds) return;
    const std::string_view prefix = "property broken: ";
    (void)!::write(report_fd(), prefix.data(), prefix.size());
    (void)!::write(report_fd(), property.data(), property.size());
    (void)!::write(report_fd(), "\n", 1);
    std::abort();
}

}  // namespace tarn::fuzzing
