#include "core/throw_site.hpp"

#include <cxxabi.h>
#include <unwind.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "core/failure.hpp"

namespace tarn {
namespace {

constexpr int frames_kept = 4;
constexpr int throws_kept = 4;  // a test may catch and throw again before one escapes

struct ThrowRecord {
    const void* object;
    const std::type_info* type;
    void* frames[frames_kept];
    int count;
};

// Trivial, so that a thread's first throw pays no initialisation.
thread_local ThrowRecord recent_throws[throws_kept];
thread_local unsigned next_record;

struct Walk {
    void** frames;
    int count;
    bool started;
    void* first;  // the thrower's return address: frames before it are this file's own
};

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* raw) {
    auto* walk = static_cast<Walk*>(raw);
    void* address = reinterpret_cast<void*>(_Unwind_GetIP(context));
    if (!walk->started) {
        if (address != walk->first) return _URC_NO_REASON;
        walk->started = true;
    }
    walk->frames[walk->count++] = address;
    return walk->count == frames_kept ? _URC_END_OF_STACK : _URC_NO_REASON;
}

void note_throw(void* object, std::type_info* type, void* thrower) {
    ThrowRecord& record = recent_throws[next_record++ % throws_kept];
    record.object = object;
    record.type = type;
    Walk walk{record.frames, 0, false, thrower};
    _Unwind_Backtrace(&collect_frame, &walk);
    if (walk.count == 0) {  // the walk missed the thrower; its own address still says a lot
        record.frames[0] = thrower;
        walk.count = 1;
    }
    record.count = walk.count;
}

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

// Frames in the system's headers (the standard library's throw helpers) or in the runner's own
// macro machinery are never where a test's author threw.
bool is_beside_the_point(const std::string& file) {
    return file.rfind("/usr/", 0) == 0 || file.find("tarn/detail/") != std::string::npos;
}

}  // namespace

std::optional<trace::SourceLine> throw_site_of(const void* object, const std::type_info* type) {
    const ThrowRecord* record = find_record(object, type);
    if (record == nullptr) return std::nullopt;
    const std::vector<trace::Frame> frames = trace::symbolise(
        std::span<void* const>(record->frames, static_cast<std::size_t>(record->count)));
    const auto has_source = [](const trace::Frame& frame) { return frame.source.has_value(); };
    auto chosen = std::find_if(frames.begin(), frames.end(), [](const trace::Frame& frame) {
        return frame.source && !is_beside_the_point(frame.source->file);
    });
    if (chosen == frames.end()) chosen = std::find_if(frames.begin(), frames.end(), has_source);
    if (chosen == frames.end()) return std::nullopt;
    return chosen->source;
}

void report_at_throw_site(const void* object, const SourceSite& fallback,
                          std::string_view message) {
    const std::optional<trace::SourceLine> thrown =
        throw_site_of(object, abi::__cxa_current_exception_type());
    // A throw on the fallback's own line is reported at the fallback: the declaration's column
    // is the same under every compiler, while the column a compiler records for a throw is not.
    const bool on_fallback_line =
        thrown && thrown->line == fallback.line && thrown->file == fallback.file;
    if (thrown && thrown->column != 0 && !on_fallback_line) {
        report_failure(SourceSite{thrown->file.c_str(), thrown->line, thrown->column}, message);
    } else {
        report_failure(fallback, message);
    }
}

}  // namespace tarn

// The wrapped throw entry of the C++ runtime (-Wl,--wrap=__cxa_throw): note the throw, then
// throw as usual. Nothing is looked up here; symbols and lines are read only for a report.
// The real entry is a weak reference, so that an executable linked without the option (whose
// throws then never come here) still links; throw sites are then unknown.
extern "C" {
[[noreturn, gnu::weak]] void __real___cxa_throw(void* object, std::type_info* type,
                                                void (*destroy)(void*));

[[noreturn, gnu::noinline]] void __wrap___cxa_throw(void* object, std::type_info* type,
                                                    void (*destroy)(void*)) {
    tarn::note_throw(object, type, __builtin_return_address(0));
    __real___cxa_throw(object, type, destroy);
}
}
