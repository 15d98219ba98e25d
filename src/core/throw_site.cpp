#include "core/throw_site.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/failure.hpp"

namespace tarn {
namespace {

// Enough for a stack trace of a test thread; a walk that is not for a trace stops at the test's
// body (see TestBodyFrames) or after `frames_without_body`.
constexpr int frames_kept = 64;
constexpr int frames_without_body = 16;
constexpr int throws_kept = 4;  // a test may catch and throw again before one escapes

struct ThrowRecord {
    const void* object;
    const std::type_info* type;
    void* frames[frames_kept];
    int count;
    int in_body;  // the first `in_body` frames are called from the test's body frame
};

// Trivial, so that a thread's first throw pays no initialisation.
thread_local ThrowRecord recent_throws[throws_kept];
thread_local unsigned next_record;
thread_local const void* body_frame;  // the runner's frame that calls the test's body, if any

struct Walk {
    ThrowRecord* record;
    bool started;
    bool whole_stack;  // a stack trace is asked for: walk past the test's body
    int limit;
    void* first;  // the thrower's return address: frames before it are this file's own
};

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* raw) {
    auto* walk = static_cast<Walk*>(raw);
    void* address = reinterpret_cast<void*>(_Unwind_GetIP(context));
    if (!walk->started) {
        if (address != walk->first) return _URC_NO_REASON;
        walk->started = true;
    }
    if (address == nullptr) return _URC_END_OF_STACK;
    ThrowRecord& record = *walk->record;
    // The unwinder's context holds the code address of one frame beside the canonical frame
    // address of the frame it called: the first context beyond the body's frame shows that
    // the frame recorded before it is the runner's, the one that called the body.
    if (body_frame != nullptr && record.in_body == record.count &&
        _Unwind_GetCFA(context) > reinterpret_cast<std::uintptr_t>(body_frame)) {
        record.in_body = record.count > 0 ? record.count - 1 : 0;
        if (!walk->whole_stack) {
            record.count = record.in_body;
            return _URC_END_OF_STACK;
        }
    }
    const bool in_body = record.in_body == record.count;
    record.frames[record.count++] = address;
    if (in_body) record.in_body = record.count;
    return record.count == walk->limit ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

void note_throw(void* object, const std::type_info* type, void* thrower) {
    ThrowRecord& record = recent_throws[next_record++ % throws_kept];
    record.object = object;
    record.type = type;
    record.count = 0;
    record.in_body = 0;
    const bool whole_stack = backtrace_requested();
    const int limit = whole_stack || body_frame != nullptr ? frames_kept : frames_without_body;
    Walk walk{&record, false, whole_stack, limit, thrower};
    _Unwind_Backtrace(&collect_frame, &walk);
    if (record.count == 0) {  // the walk missed the thrower; its own address still says a lot
        record.frames[0] = thrower;
        record.count = 1;
        record.in_body = 1;
    }
}

namespace {

const ThrowRecord* find_record(const void* object, const std::type_info* type) {
    for (unsigned back = 1; back <= throws_kept; ++back) {
        const ThrowRecord& record = recent_throws[(next_record - back) % throws_kept];
        if (record.count == 0 || record.type == nullptr) continue;
        if (object != nullptr ? record.object == object
                              : type != nullptr && *record.type == *type) {
            return &record;
        }
    }
    return nullptr;
}

// The runner's own functions, however a compiler spells them: "tarn::detail::run_void_test()",
// "void tarn::detail::run_with_fixture<...>(...)".
bool is_runner_function(const std::string& function) {
    const std::size_t at = function.find("tarn::");
    if (at == std::string::npos || at >= function.find('(')) return false;
    return at == 0 || function[at - 1] == ' ';
}

// Where the runner's own sources stand, as its build recorded them: this file's path without
// "core/throw_site.cpp" ("src/" under the build's prefix map).
std::string_view runner_source_root() {
    constexpr std::string_view this_file = __FILE__;
    constexpr std::string_view tail = "core/throw_site.cpp";
    if (this_file.size() < tail.size() || this_file.substr(this_file.size() - tail.size()) != tail) {
        return {};
    }
    return this_file.substr(0, this_file.size() - tail.size());
}

// The runner's frames between a test's body and its own: its functions, its headers' templates,
// and the calls of its core and run modules, some of whose lambdas a reader names without
// their scope ("operator()").
bool is_runner_frame(const trace::Frame& frame) {
    if (is_runner_function(frame.function)) return true;
    if (!frame.source) return false;
    const std::string_view file = frame.source->file;
    if (file.find("tarn/detail/") != std::string_view::npos) return true;
    const std::string_view root = runner_source_root();
    if (root.empty() || file.size() <= root.size() || file.substr(0, root.size()) != root) {
        return false;
    }
    const std::string_view rest = file.substr(root.size());
    return rest.rfind("core/", 0) == 0 || rest.rfind("run/", 0) == 0;
}

// Frames in the system's headers (the standard library's throw helpers) are never where a
// test's author threw.
bool is_in_system_header(const trace::Frame& frame) {
    return frame.source && frame.source->file.rfind("/usr/", 0) == 0;
}

std::vector<trace::Frame> frames_of(const ThrowRecord& record, int first, int end) {
    return trace::symbolise(std::span<void* const>(record.frames + first,
                                                   static_cast<std::size_t>(end - first)));
}

// The throw's site among the frames of the test's body, looked up one address at a time, since
// the first frame usually settles it: the first frame outside the runner and the system's
// headers (where the standard library's own frames and the runner's std::function call stand).
std::optional<trace::SourceLine> site_of(const ThrowRecord& record) {
    for (int i = 0; i < record.in_body; ++i) {
        for (const trace::Frame& frame : frames_of(record, i, i + 1)) {
            if (frame.source && !is_runner_frame(frame) && !is_in_system_header(frame)) {
                return frame.source;
            }
        }
    }
    return std::nullopt;
}

// A path ending in `tail` at a directory boundary: the same file as `tail` names, when `tail`
// is relative.
bool names_same_file(std::string_view path, std::string_view tail) {
    if (tail.empty() || tail.front() == '/' || path.size() <= tail.size()) return false;
    return path.substr(path.size() - tail.size()) == tail && path[path.size() - tail.size() - 1] == '/';
}

}  // namespace

TestBodyFrames::TestBodyFrames(const void* frame) : previous_(body_frame) { body_frame = frame; }
TestBodyFrames::~TestBodyFrames() { body_frame = previous_; }

std::optional<trace::SourceLine> throw_site_of(const void* object, const std::type_info* type) {
    const ThrowRecord* record = find_record(object, type);
    if (record == nullptr) return std::nullopt;
    return site_of(*record);
}

void report_at_throw_site(const void* object, const SourceSite& fallback,
                          std::string_view message) {
    const ThrowRecord* record = find_record(object, abi::__cxa_current_exception_type());
    std::optional<trace::SourceLine> thrown;
    if (record != nullptr) thrown = site_of(*record);
    SourceSite where = fallback;
    // A throw on the fallback's own line is reported at the fallback: the declaration's column
    // is the same under every compiler, while the column a compiler records for a throw is not.
    if (thrown && thrown->column != 0 &&
        !(thrown->line == fallback.line &&
          (thrown->file == fallback.file || names_same_file(thrown->file, fallback.file)))) {
        // The declaration's file in the form its own report uses, relative or not.
        const char* file =
            names_same_file(thrown->file, fallback.file) ? fallback.file : thrown->file.c_str();
        where = SourceSite{file, thrown->line, thrown->column};
    }
    if (record == nullptr || !backtrace_requested()) {
        report_failure(where, message);
        return;
    }
    report_failure_with_trace(where, message,
                              trace::format_frames(frames_of(*record, 0, record->count)));
}

}  // namespace tarn
