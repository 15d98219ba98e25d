/*
 * Runs a program as a child process and collects its standard output, standard error and how it
 * ended. run_program fills a ChildSpec for the common case, and run_child does the work: it builds
 * the environment and arguments, connects the streams, spawns, lets drain read until both streams
 * end, and only then waits. Reading before waiting matters, because a child that fills a pipe
 * blocks until somebody reads it. The remaining functions build paths, read files and manage a
 * temporary directory for the tests.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarn::testing {
namespace {

// Reads both streams to their ends; `on_piece` runs after every piece, with the stream's index
// (0 standard output, 1 standard error).
void drain(int out_fd, int err_fd, std::string& out, std::string& err,
           const std::function<void(std::size_t)>& on_piece) {
    // A negative descriptor marks a stream that is not read: poll skips it and leaves its revents
    // at 0. Standard output arrives here as -1 when the child writes to /dev/full or to a closed
    // pipe.
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::array<std::string*, 2> targets{&out, &err};
    int open_count = 0;
    for (auto& p : fds) open_count += p.fd >= 0 ? 1 : 0;
    char buffer[65536];
    while (open_count > 0) {
        // There is no timeout, so the loop lasts until every process holding a write end has
        // closed it, including processes the child itself started.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            // Any event leads to a read, not only POLLIN: a hang-up may still have data before it,
            // and the end shows as a read of 0 bytes.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(n));
                on_piece(i);
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

ChildResult run_child(const ChildSpec& child) {
    // The child does not inherit the test's environment. It gets PATH, the sanitizer settings and
    // what the spec adds, so a variable set in the developer's shell cannot change a result.
    std::map<std::string, std::string> environment;
    if (const char* path = std::getenv("PATH")) environment["PATH"] = path;
    // The sanitizers' settings reach every instrumented child, so that a report in a fixture
    // ends it as it would end the test itself.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) environment[name] = value;
    }
    // Applied last, so the spec can replace or remove even PATH; an entry without a value removes
    // the variable.
    for (const auto& [name, value] : child.env) {
        if (value) {
            environment[name] = *value;
        } else {
            environment.erase(name);
        }
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : environment) env_strings.push_back(name + "=" + value);
    // These pointers point into env_strings, which must be complete by now: a later push_back
    // could move the strings. The same holds for argv and arg_strings below.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings;
    std::string program = child.program;
    // With cpus "0" the command becomes taskset -c 0 PROGRAM ARGS. taskset then executes the
    // program in its own process, so pid still names the program under test.
    if (child.cpus) {
        program = "/usr/bin/taskset";
        arg_strings = {"taskset", "-c", *child.cpus, child.program};
    } else {
        arg_strings.push_back(child.argv0.value_or(child.program));
    }
    for (const auto& a : child.args) arg_strings.push_back(a);
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 below
    // do not carry the flag and stay open.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int child_stdout = -1;
    switch (child.stdout_mode) {
        case StdoutMode::pipe:
            if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            child_stdout = out_pipe[1];
            break;
        // Every write to /dev/full fails with ENOSPC, as on a full disk.
        case StdoutMode::dev_full:
            child_stdout = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            break;
        // The read end is closed before the child starts, so its first write already meets a
        // broken pipe.
        case StdoutMode::closed_pipe:
            if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            ::close(out_pipe[0]);
            out_pipe[0] = -1;
            child_stdout = out_pipe[1];
            break;
    }
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null_in, 0);
    posix_spawn_file_actions_adddup2(&actions, child_stdout, 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // The directory changes before the program is executed, so a relative program path is looked
    // up from cwd.
    if (!child.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, child.cwd.c_str());
    // The child starts with the default disposition of SIGPIPE, whatever the test binary has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this a child could get EPIPE where
    // it would normally be ended.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (child.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child the leader of a new group whose id is its pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                 envp.data());
    // The parent's copies of the child's ends are closed below whether or not the spawn worked;
    // while the parent held a write end, drain would never see the end of that stream.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(null_in);
    ::close(child_stdout);
    ::close(err_pipe[1]);
    // posix_spawn returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        if (out_pipe[0] >= 0) ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }

    ChildResult result;
    bool signalled = false;
    // The marker is searched for in all of standard error so far, so one split over two reads is
    // still found. The signal goes out at most once. The child is not yet reaped here, so pid
    // cannot have passed to another process.
    drain(out_pipe[0], err_pipe[0], result.out, result.err, [&](std::size_t stream) {
        if (child.on_output) child.on_output(pid, result.out, result.err);
        if (stream != 1 || signalled || !child.signal_after_stderr) return;
        if (result.err.find(*child.signal_after_stderr) == std::string::npos) return;
        ::kill(pid, child.signal_to_send);
        signalled = true;
    });
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only one of exit_status and signal is set; the other keeps its initial value.
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

ChildResult run_program(const std::string& program, std::vector<std::string> args, Env env,
                        StdoutMode mode) {
    ChildSpec child;
    child.program = program;
    child.args = std::move(args);
    child.env = std::move(env);
    child.stdout_mode = mode;
    return run_child(child);
}

std::string models_executable() { return std::string(TARN_BINARY_DIR) + "/tarn_models_tests"; }

std::string fixture_executable(const std::string& name) {
    return std::string(TARN_FIXTURE_DIR) + "/" + name;
}

std::string source_path(const std::string& relative) {
    return std::string(TARN_SOURCE_DIR) + "/" + relative;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The test is marked as failed but goes on with an empty string.
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and path_
    // is taken only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarn-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarn::testing
