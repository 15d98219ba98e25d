// Where an exception was thrown. The runner's link wraps the C++ runtime's throw entry (see
// src/CMakeLists.txt), so every throw in code linked into the executable notes a few return
// addresses on its thread: cheap enough to leave on, and read only when a report is written.
#pragma once

#include <optional>
#include <typeinfo>

#include <string_view>

#include "tarn/detail/location.hpp"
#include "trace/trace.hpp"

namespace tarn {

// The source place of the most recent throw on the calling thread of the exception object
// `object` (or, with `object` null, of the most recent exception of type `type`): the first
// frame at the throw that has debug information outside the system's headers and the runner's
// macro machinery, else the first with any. None when the throw went unnoticed (a throw inside
// a shared C++ runtime, a rethrow of an exception from another thread) or no frame has debug
// information.
[[nodiscard]] std::optional<trace::SourceLine> throw_site_of(const void* object,
                                                             const std::type_info* type);

// Writes the failure report for the exception being handled, whose object is `object` (null
// when the handler cannot see it), at the place it was thrown, or at `fallback` (the test's
// declaration) when that is not known.
void report_at_throw_site(const void* object, const SourceSite& fallback, std::string_view message);

}  // namespace tarn
