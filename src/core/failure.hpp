// The failure report: what a thread writes when a check fails or the runner cannot go on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarn/detail/location.hpp"

namespace tarn {

// The payload of a test's abnormal end: a text, or a value of another type.
struct FailurePayload {
    std::optional<std::string> text;
    std::string type_name;  // the payload's type, for non-text payloads
};

// Thrown by the check macros to end a test; carries the text payload. The report has already
// been written when it is thrown.
struct TestPanic {
    // Made where it is thrown: the calling thread knows it as its panic in flight until it is
    // destroyed (see in_flight_panic).
    explicit TestPanic(std::string text);
    TestPanic(const TestPanic& other) : message(other.message) {}  // a copy is not thrown
    TestPanic& operator=(const TestPanic&) = default;
    ~TestPanic();

    std::string message;
};

// The calling thread's most recent TestPanic that was made and not yet destroyed: while an
// exception is in flight, the one being thrown.
[[nodiscard]] const TestPanic* in_flight_panic();

// The runtime's name of the calling thread: the test's full name on a test thread, "main" on
// the main thread, "<unnamed>" on any other thread.
[[nodiscard]] std::string current_thread_name();
void set_current_thread_name(std::string name);

// The readable form of a mangled type or function name; the name itself when it is not one.
[[nodiscard]] std::string demangle(const char* mangled);

// "\nthread '{thread}' ({tid}) panicked at {file}:{line}:{column}:\n{message}\n"
[[nodiscard]] std::string failure_report_text(std::string_view thread, std::int64_t tid,
                                              const SourceSite& where, std::string_view message);

// Whether a failure report may be followed by a stack trace.
enum class StackTrace { as_asked, never };

// Writes the failure report of the calling thread for `message` at `where` to its error stream
// (its capture buffer during a captured run), followed, the first time in the process, by the
// backtrace note, or by a stack trace when TARN_BACKTRACE asks for one (and `trace` allows it).
void report_failure(const SourceSite& where, std::string_view message,
                    StackTrace trace = StackTrace::as_asked);

// What a process's first failure report ends with when no stack trace was asked for.
inline constexpr std::string_view backtrace_note =
    "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n";

// As report_failure, with `trace_text` (a formatted stack trace) as the trace when one is asked
// for: the stack of a throw, noted when it was thrown.
void report_failure_with_trace(const SourceSite& where, std::string_view message,
                               std::string_view trace_text);

// Whether TARN_BACKTRACE asks for stack traces (set, and not "0").
[[nodiscard]] bool backtrace_requested();
// Whether this process has written the backtrace note; marking it keeps it from being written.
[[nodiscard]] bool backtrace_note_written();
void mark_backtrace_note_written();

// The status of a process whose run failed or could not be made: a test failed, the command
// line was refused, the report could not be written, or the runner could not go on.
inline constexpr int failure_status = 101;

// Ends the process as an unhandled failure on the calling thread does: the failure report on
// standard error, then failure_status. For situations in which the runner cannot go on.
[[noreturn]] void runner_failure(std::string_view message,
                                 SourceSite where = detail::current_site());

// Sets what runner_failure calls after the report and before the process ends (a test process
// tells its runner that the runner itself, not a test, failed).
void set_runner_failure_hook(void (*hook)());

// Ends the process with `status` without running static destructors, so that test threads
// still running are never raced by the runtime's teardown.
[[noreturn]] void end_process(int status);

}  // namespace tarn
