#include "core/failure.hpp"

#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "core/capture.hpp"
#include "core/context.hpp"
#include "trace/trace.hpp"

namespace tarn {
namespace {

thread_local std::optional<std::string> thread_name;

std::int64_t current_tid() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

std::atomic<bool> note_written{false};
std::atomic<void (*)()> runner_failure_hook{nullptr};

// Whether a demangled function name lies in the scope `prefix`; template functions come with
// their return type in front ("void tarn::detail::X<int>(...)").
bool names_function_in(const std::string& function, std::string_view prefix) {
    const std::size_t at = function.find(prefix);
    if (at == 0) return true;
    return at != std::string::npos && function[at - 1] == ' ' && at < function.find('(');
}

// The frames that produce a report: the failure report itself and the check machinery that
// calls it (and a sanitizer's interceptor of backtrace(), named by its exported alias through
// the dynamic table or by its own name through the symbol table). The trace starts below them,
// at the failing check's own frame.
bool is_reporting_frame(const std::string& function) {
    return function.empty() || function == "backtrace" || function == "__interceptor_backtrace" ||
           names_function_in(function, "tarn::report_failure") ||
           names_function_in(function, "tarn::runner_failure") ||
           names_function_in(function, "tarn::detail::") ||
           names_function_in(function, "tarn::(anonymous namespace)::") ||
           names_function_in(function, "tarn::trace::");
}

// A stack trace of the calling thread, innermost frame first, without the frames of the
// reporting machinery itself. Never inlined: an inlined copy's frame carries only its short
// name, which is_reporting_frame cannot tell from a test's function.
[[gnu::noinline]] std::string stack_trace() {
    void* addresses[128];
    const int count = ::backtrace(addresses, 128);
    const std::vector<trace::Frame> frames =
        trace::symbolise(std::span<void* const>(addresses, static_cast<std::size_t>(count)));
    std::size_t first = 0;
    while (first < frames.size() && is_reporting_frame(frames[first].function)) ++first;
    return trace::format_frames(std::span<const trace::Frame>(frames).subspan(first));
}

}  // namespace

namespace {
thread_local const TestPanic* latest_panic;
}  // namespace

TestPanic::TestPanic(std::string text) : message(std::move(text)) { latest_panic = this; }

TestPanic::~TestPanic() {
    if (latest_panic == this) latest_panic = nullptr;
}

const TestPanic* in_flight_panic() { return latest_panic; }

bool backtrace_requested() {
    const char* value = std::getenv("TARN_BACKTRACE");
    return value != nullptr && std::strcmp(value, "0") != 0;
}

bool backtrace_note_written() { return note_written.load(); }
void mark_backtrace_note_written() { note_written.store(true); }

std::string demangle(const char* mangled) { return trace::demangled(mangled); }

std::string current_thread_name() {
    if (thread_name) return *thread_name;
    return current_tid() == static_cast<std::int64_t>(::getpid()) ? "main" : "<unnamed>";
}

void set_current_thread_name(std::string name) { thread_name = std::move(name); }

std::string failure_report_text(std::string_view thread, std::int64_t tid, const SourceSite& where,
                                std::string_view message) {
    std::string text = "\nthread '";
    text += thread;
    text += "' (";
    text += std::to_string(tid);
    text += ") panicked at ";
    text += where.file;
    text += ':';
    text += std::to_string(where.line);
    text += ':';
    text += std::to_string(where.column);
    text += ":\n";
    text += message;
    text += '\n';
    return text;
}

namespace {

// The report, then a stack trace when one is asked for (`given_trace`, or the calling thread's
// own when that is null and `trace` allows one), or else the note the first time in the process.
void write_report(const SourceSite& where, std::string_view message, StackTrace trace,
                  const std::string_view* given_trace) {
    std::string text = failure_report_text(current_thread_name(), current_tid(), where, message);
    text += context_lines();
    if (backtrace_requested()) {
        if (given_trace != nullptr) {
            text += *given_trace;
        } else if (trace == StackTrace::as_asked) {
            text += stack_trace();
        }
    } else if (!note_written.exchange(true)) {
        text += backtrace_note;
    }
    write_stderr(text);
}

}  // namespace

void report_failure(const SourceSite& where, std::string_view message, StackTrace trace) {
    write_report(where, message, trace, nullptr);
}

void report_failure_with_trace(const SourceSite& where, std::string_view message,
                               std::string_view trace_text) {
    write_report(where, message, StackTrace::as_asked, &trace_text);
}

void runner_failure(std::string_view message, SourceSite where) {
    report_failure(where, message);
    if (void (*hook)() = runner_failure_hook.load()) hook();
    end_process(failure_status);
}

void set_runner_failure_hook(void (*hook)()) { runner_failure_hook.store(hook); }

void end_process(int status) {
    // Only the standard streams are flushed, and only when no thread holds their lock: a test's
    // thread may wait for good on another stream's lock (standard input's, in fgets).
    for (FILE* stream : {stdout, stderr}) {
        if (::ftrylockfile(stream) == 0) {
            (void)::fflush_unlocked(stream);
            ::funlockfile(stream);
        }
    }
    std::_Exit(status);
}

}  // namespace tarn
