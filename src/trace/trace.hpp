// Readable stack traces: code addresses turned into function names and, where the build left
// debug information, the file, line and column of each frame.
//
// Names come from the dynamic symbol table (dladdr) and, when elfutils' DWARF reader (libdw) can
// be loaded, from the full symbol table and the debug information, which also give source lines
// and the frames of inlined calls. The reader is loaded on the first lookup, never at start-up;
// without it, traces show names only. Every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarn::trace {

// The readable form of a mangled name; the name itself when it is not one.
[[nodiscard]] std::string demangled(const char* name);

// A place in the source as the build recorded it (workspace-relative under -ffile-prefix-map).
struct SourceLine {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;  // 0 when the build recorded none
};

// One frame of a trace. An address inside inlined calls gives several frames, innermost first.
struct Frame {
    const void* address = nullptr;      // the code address the frame was found from
    std::string function;               // demangled; empty when no table names it
    std::optional<SourceLine> source;   // where the frame stands, when debug information says
    std::string module;                 // the file of the executable or library holding it
};

// What the innermost address of a stack is: a return address like the others (a stack taken by
// backtrace() or at a throw), or the instruction a signal struck, in a crash's trace.
enum class Innermost { return_address, faulting_instruction };

// The frames of a call stack given as return addresses, as backtrace() or a signal handler's
// stack walk records them, innermost first. Each return address is looked up one byte back,
// inside the call instruction, so that the line is the call's and not the next statement's; a
// faulting instruction is looked up where it stands.
[[nodiscard]] std::vector<Frame> symbolise(std::span<void* const> return_addresses,
                                           Innermost innermost = Innermost::return_address);

// "stack backtrace:\n" and one numbered entry per frame: the function (or "<unknown> at {address}
// in {module}"), then "at {file}:{line}:{column}" on a line of its own when the source is known.
[[nodiscard]] std::string format_frames(std::span<const Frame> frames);

// format_frames(symbolise(return_addresses, innermost)).
[[nodiscard]] std::string format_stack_trace(std::span<void* const> return_addresses,
                                             Innermost innermost = Innermost::return_address);

// The source line of the instruction at `code_address` itself (no adjustment), innermost inlined
// call's line when it lies in one; none without debug information or without the reader.
[[nodiscard]] std::optional<SourceLine> source_line_of(const void* code_address);

// Whether the DWARF reader could be loaded; loads it if that was not tried yet.
[[nodiscard]] bool debug_info_reader_available();

}  // namespace tarn::trace
