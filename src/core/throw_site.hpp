// Where an exception was thrown. Every throw notes the return addresses of its thread's frames:
// throws in code linked into the executable through the link's wrapper of the C++ runtime's
// throw entry (see src/CMakeLists.txt), and throws inside a shared C++ runtime (the standard
// library's own, from `at()` or `stoi`) through the same entry interposed by name. Noting is a
// walk of the stack and no more; names and lines are looked up only when a report is written.
#pragma once

#include <optional>
#include <string_view>
#include <typeinfo>

#include "tarn/detail/location.hpp"
#include "trace/trace.hpp"

namespace tarn {

// Marks the runner's frame that calls a test's body, for the lifetime of the object, on the
// calling thread: a throw looks for its site only among the frames called from there, and the
// runner's own frames beyond it are walked only when a stack trace is asked for. `frame` is the
// caller's __builtin_frame_address(0).
class TestBodyFrames {
public:
    explicit TestBodyFrames(const void* frame);
    ~TestBodyFrames();
    TestBodyFrames(const TestBodyFrames&) = delete;
    TestBodyFrames& operator=(const TestBodyFrames&) = delete;

private:
    const void* previous_;
};

// The source place of the most recent throw on the calling thread of the exception object
// `object` (or, with `object` null, of the most recent exception of type `type`): the first
// frame of the test's own that has debug information outside the system's headers and the
// runner. None when the throw went unnoticed (a
// rethrow of an exception from another thread, a sanitizer's interceptor of the throw entry
// standing before ours) or no such frame has debug information.
[[nodiscard]] std::optional<trace::SourceLine> throw_site_of(const void* object,
                                                             const std::type_info* type);

// Writes the failure report for the exception being handled, whose object is `object` (null
// when the handler cannot see it), at the place it was thrown, or at `fallback` (the test's
// declaration) when that is not known. With stack traces asked for, the trace is the throw's
// own stack, as noted when it was thrown.
void report_at_throw_site(const void* object, const SourceSite& fallback, std::string_view message);

// Notes a throw of `object` on the calling thread, whose innermost frame returns to `thrower`:
// called by the throw entry (throw_entry.cpp) and nothing else.
void note_throw(void* object, const std::type_info* type, void* thrower);

}  // namespace tarn
