#include "supervise/signal_stack.hpp"

#include <ucontext.h>
#include <unwind.h>

namespace tarn::supervise {
namespace {

// Room for the handler's own frames and the signal frame above the interrupted ones.
constexpr int max_walked_frames = 64;

struct StackWalk {
    void** frames;
    int count;
    int capacity;
};

_Unwind_Reason_Code record_frame(_Unwind_Context* context, void* raw) {
    auto* walk = static_cast<StackWalk*>(raw);
    const _Unwind_Ptr address = _Unwind_GetIP(context);
    // The outermost frame has no code address: the walk has reached the end.
    if (walk->count >= walk->capacity || address == 0) return _URC_END_OF_STACK;
    walk->frames[walk->count++] = reinterpret_cast<void*>(address);
    return _URC_NO_REASON;
}

}  // namespace

// safe enough: the unwinder reads the stack and the frame tables, allocates nothing and takes
// no lock once the tables are registered (they are, for a statically linked runner); a fault
// while it walks a broken stack is a second fault, which the crash handler ends at once.
// The unwinder itself rather than backtrace(), which loads it through dlopen on first use: that
// is slow at start-up and not to be done in a signal handler. The unwinder finds frame data
// without taking the loader's lock, and steps through the signal frame into the interrupted
// code.
int interrupted_stack(const void* ucontext, std::uint64_t* frames, int capacity) {
    void* raw[max_walked_frames];
    StackWalk walk{raw, 0, max_walked_frames};
    (void)_Unwind_Backtrace(&record_frame, &walk);
    // The trace starts where the signal struck, not in the handler.
    int first = 0;
#if defined(__x86_64__)
    const auto* context = static_cast<const ucontext_t*>(ucontext);
    const auto pc = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
    for (int i = 0; i < walk.count; ++i) {
        if (reinterpret_cast<std::uintptr_t>(raw[i]) == pc) {
            first = i;
            break;
        }
    }
#else
    (void)ucontext;
#endif
    int kept = 0;
    for (int i = first; i < walk.count && kept < capacity; ++i) {
        frames[kept++] = reinterpret_cast<std::uintptr_t>(raw[i]);
    }
    return kept;
}

}  // namespace tarn::supervise
