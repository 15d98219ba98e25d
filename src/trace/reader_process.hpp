// The DWARF reader, kept out of the process it reads. libdw ends its process with exit(1) when
// an allocation fails ("libdw: Cannot allocate memory"), as it may under a memory limit; a test
// process must never end that way. So the reader runs in a process of its own, forked from this
// one on the first lookup (a fork has the same code at the same addresses), which answers
// lookups over a socket until this process ends. When it cannot be started or ends, lookups
// answer nothing and traces fall back to the names this process finds itself.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "trace/trace.hpp"

namespace tarn::trace {

// The frames at each of `code_addresses` (innermost inlined call first, then the function that
// holds them; empty where nothing is known), or none without a reader. Names, files, lines and
// columns are filled in; the address and the module are left to the caller.
[[nodiscard]] std::optional<std::vector<std::vector<Frame>>> read_frames(
    std::span<const void* const> code_addresses);

// The line table's place of `code_address`, without a reader none.
[[nodiscard]] std::optional<SourceLine> read_line(const void* code_address);

// Whether a reader process runs (or could be started now) with libdw loaded.
[[nodiscard]] bool reader_process_available();

// For tests of the containment: the reader's next lookup ends its process with exit(1), as
// libdw does when an allocation fails.
void end_reader_at_next_lookup();

}  // namespace tarn::trace
