// The runner's _exit and _Exit, which stand in front of the C library's. A test that ends its
// process through them runs no exit hook, so a test run in the runner's own process (a lone
// test, as CTest runs each discovered test) would end the run with the test's status and no
// report. Through these, such an end is reported as a supervised run reports it. Linked only
// when a program keeps the hook (TARN_EXIT_HOOK); without it, a lone test runs supervised.
//
// The exec family stands in front of the C library's for the same reason: a lone test that
// replaces its process with another program would end the run with that program's status.
//
// Calls from inside the C library (exit's own end among them) do not come here: they use its
// internal names, and exit's hooks already see those ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <vector>

#include "run/alone.hpp"

// Under a sanitizer the runtime's own _exit stays in front (it checks for leaks there), and a
// lone test runs supervised anyway.
#if !defined(TARN_SANITIZED_RUNTIME)
namespace {

using Execvpe = int (*)(const char*, char* const[], char* const[]);

// The C library's PATH search, taken once before main: a process that a test forks may exec
// while another thread held the dynamic loader's lock, which a later lookup would wait for.
Execvpe library_execvpe() {
    static const auto next = reinterpret_cast<Execvpe>(::dlsym(RTLD_NEXT, "execvpe"));
    return next;
}
[[maybe_unused]] const Execvpe taken_before_main = library_execvpe();

// Makes `exec` through the lone test's guard; `exec` makes the replacement itself.
template <class Exec>
int replace_image(Exec exec) {
    return tarn::alone::replace_image(
        [](void* call) { return (*static_cast<Exec*>(call))(); }, &exec);
}

int system_execve(const char* path, char* const argv[], char* const envp[]) {
    return static_cast<int>(::syscall(SYS_execve, path, argv, envp));
}

int system_execveat(int dirfd, const char* path, char* const argv[], char* const envp[],
                    int flags) {
    return static_cast<int>(::syscall(SYS_execveat, dirfd, path, argv, envp, flags));
}

int search_path_and_exec(const char* file, char* const argv[], char* const envp[]) {
    const Execvpe next = library_execvpe();
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(file, argv, envp);
}

// The arguments of a variadic exec (execl, execle, execlp) as an array ending in null; for
// execle, the environment after the null one is left in `rest`.
std::vector<char*> arguments_of(const char* first, va_list& rest) {
    std::vector<char*> arguments{const_cast<char*>(first)};
    while (arguments.back() != nullptr) arguments.push_back(va_arg(rest, char*));
    return arguments;
}

}  // namespace

extern "C" {

// Never returning, as the C library's declarations of both already say.
void _exit(int status) { tarn::alone::end_process_at_once(status); }

void _Exit(int status) noexcept { tarn::alone::end_process_at_once(status); }

int execve(const char* path, char* const argv[], char* const envp[]) noexcept {
    return replace_image([&] { return system_execve(path, argv, envp); });
}

int execv(const char* path, char* const argv[]) noexcept {
    return replace_image([&] { return system_execve(path, argv, environ); });
}

int execvpe(const char* file, char* const argv[], char* const envp[]) noexcept {
    return replace_image([&] { return search_path_and_exec(file, argv, envp); });
}

int execvp(const char* file, char* const argv[]) noexcept {
    return replace_image([&] { return search_path_and_exec(file, argv, environ); });
}

int execveat(int dirfd, const char* path, char* const argv[], char* const envp[],
             int flags) noexcept {
    return replace_image([&] { return system_execveat(dirfd, path, argv, envp, flags); });
}

int fexecve(int fd, char* const argv[], char* const envp[]) noexcept {
    return replace_image(
        [&] { return system_execveat(fd, "", argv, envp, AT_EMPTY_PATH); });
}

int execl(const char* path, const char* arg, ...) noexcept {
    va_list rest;
    va_start(rest, arg);
    const std::vector<char*> arguments = arguments_of(arg, rest);
    va_end(rest);
    return execv(path, arguments.data());
}

int execlp(const char* file, const char* arg, ...) noexcept {
    va_list rest;
    va_start(rest, arg);
    const std::vector<char*> arguments = arguments_of(arg, rest);
    va_end(rest);
    return execvp(file, arguments.data());
}

int execle(const char* path, const char* arg, ...) noexcept {
    va_list rest;
    va_start(rest, arg);
    const std::vector<char*> arguments = arguments_of(arg, rest);
    char* const* environment = va_arg(rest, char* const*);
    va_end(rest);
    return execve(path, arguments.data(), environment);
}
}
#endif

// Asked for by name at the link (see src/CMakeLists.txt), which takes this file from its
// archive; the runner looks for it to know that these ends are seen.
extern "C" [[gnu::used]] const char tarn_exit_hook = 1;
