// The throw entry of the C++ runtime, reached two ways. Throws in code linked into the
// executable call the link's wrapper (-Wl,--wrap=__cxa_throw), which works whether the runtime
// is linked statically or not. Throws inside a shared runtime (its `at()` and `stoi` helpers)
// call the entry by name through the loader, where this executable's weak definition comes
// before the runtime's; linked statically, the runtime's strong definition replaces the weak
// one, and the wrapper sees those throws instead. Both note the throw, then throw as usual.
//
// This file includes nothing that throws: a throw expression would declare the entry with the
// compiler's own parameter types, which are not the runtime header's.
#include <dlfcn.h>

#include <cstdlib>

namespace std {
class type_info;
}

namespace tarn {
void note_throw(void* object, const std::type_info* type, void* thrower);
}

namespace {
// Set by the wrapper for the throw it passes on, which reaches the weak entry below when the
// runtime is shared: that throw is noted once.
thread_local const void* noted_by_wrapper;
}  // namespace

extern "C" {
[[noreturn, gnu::weak]] void __real___cxa_throw(void* object, std::type_info* type,
                                                void (*destroy)(void*));

[[noreturn, gnu::noinline]] void __wrap___cxa_throw(void* object, std::type_info* type,
                                                    void (*destroy)(void*)) {
    tarn::note_throw(object, type, __builtin_return_address(0));
    noted_by_wrapper = object;
    __real___cxa_throw(object, type, destroy);
}

[[noreturn, gnu::weak, gnu::noinline]] void __cxa_throw(void* object, std::type_info* type,
                                                        void (*destroy)(void*)) {
    using ThrowEntry = void (*)(void*, std::type_info*, void (*)(void*));
    // Looked up once; every thread finds the same entry.
    static const auto next = reinterpret_cast<ThrowEntry>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    if (noted_by_wrapper != object) tarn::note_throw(object, type, __builtin_return_address(0));
    noted_by_wrapper = nullptr;
    if (next == nullptr) std::abort();  // no runtime to throw with: nothing else can be done
    next(object, type, destroy);
    __builtin_unreachable();
}
}
