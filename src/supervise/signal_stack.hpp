// The stack of the thread a signal interrupted, walked from inside its handler: the crash
// handler's trace and the trace a test's thread gives when its time limit has passed.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace tarn::supervise {

// The calling thread's id. safe: gettid is a plain system call.
inline std::int64_t thread_id() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

// Writes the code addresses of the interrupted thread's frames into `frames`, innermost first,
// starting at the instruction the signal struck (`ucontext` is the handler's third argument);
// returns how many. Async-signal-safe: allocates nothing and takes no lock once the frame tables
// are registered.
[[nodiscard]] int interrupted_stack(const void* ucontext, std::uint64_t* frames, int capacity);

}  // namespace tarn::supervise
