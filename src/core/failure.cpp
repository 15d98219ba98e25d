#include "core/failure.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/capture.hpp"

namespace tarn {
namespace {

thread_local std::optional<std::string> thread_name;

std::int64_t current_tid() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

bool backtrace_requested() {
    const char* value = std::getenv("TARN_BACKTRACE");
    return value != nullptr && std::strcmp(value, "0") != 0;
}

// A stack trace of the calling thread, innermost frame first, without the frames of the
// reporting machinery itself.
std::string stack_trace() {
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    std::string text = "stack backtrace:\n";
    int shown = 0;
    bool in_reporter = true;
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        std::string function;
        if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr) {
            function = demangle(info.dli_sname);
        }
        // Skip the frames that produce the report; the trace starts at the failing check.
        if (in_reporter) {
            if (function.empty() || function.rfind("tarn::report_failure", 0) == 0 ||
                function.rfind("tarn::runner_failure", 0) == 0 ||
                function.rfind("tarn::detail::fail_at", 0) == 0 ||
                function.find("tarn::detail::CheckSite::") != std::string::npos) {
                continue;
            }
            in_reporter = false;
        }
        char index[16];
        std::snprintf(index, sizeof index, "%4d: ", shown++);
        text += index;
        if (!function.empty()) {
            text += function;
        } else {
            char address[32];
            std::snprintf(address, sizeof address, "%p", frames[i]);
            text += "<unknown> at ";
            text += address;
            if (info.dli_fname != nullptr) {
                text += " in ";
                text += info.dli_fname;
            }
        }
        text += '\n';
    }
    return text;
}

}  // namespace

std::string demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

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

void report_failure(const SourceSite& where, std::string_view message) {
    static std::atomic<bool> note_written{false};
    std::string text = failure_report_text(current_thread_name(), current_tid(), where, message);
    if (backtrace_requested()) {
        text += stack_trace();
    } else if (!note_written.exchange(true)) {
        text += "note: run with `TARN_BACKTRACE=1` environment variable to display a backtrace\n";
    }
    write_stderr(text);
}

void runner_failure(std::string_view message, SourceSite where) {
    report_failure(where, message);
    end_process(101);
}

void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace tarn
