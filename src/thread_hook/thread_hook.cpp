// The runner's pthread_create, which stands in front of the C library's: every thread the
// process creates (std::thread included) goes through it, so that a thread a test starts carries
// that test's capture, tally of checks and position. Linked only when a program keeps the hook
// (TARN_THREAD_HOOK); without it, such threads print straight to the process's output.
#include <pthread.h>

#include "core/capture.hpp"

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) noexcept {
    return tarn::create_thread_inheriting(thread, attributes, routine, argument);
}

// Asked for by name at the link (see src/CMakeLists.txt), which takes this file from its archive
// even where a sanitizer's runtime, linked first, already defines pthread_create weakly: this
// file's definition then replaces that one, and calls it (see real_pthread_create).
extern "C" [[gnu::used]] const char tarn_thread_hook = 1;
