// Runs an executable as a child process and collects what it wrote, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::testing {

enum class StdoutMode {
    pipe,         // collected into ChildResult::out
    dev_full,     // every write fails with ENOSPC
    closed_pipe,  // a pipe whose reading end is closed before the child starts
};

// Environment changes for a child: a value sets the variable, std::nullopt removes it.
using Env = std::map<std::string, std::optional<std::string>>;

struct ChildSpec {
    std::string program;
    std::vector<std::string> args;  // without the program name
    // Variables set for the child on top of a minimal environment (PATH and the sanitizers'
    // settings); a value of std::nullopt removes the variable.
    Env env;
    StdoutMode stdout_mode = StdoutMode::pipe;
    std::optional<std::string> argv0;  // the program name the child sees
    std::string cwd;                   // empty: the current directory
    // Run through `taskset -c {cpus}` when set.
    std::optional<std::string> cpus;
    // When set, `signal_to_send` goes to the child once its standard error holds this text.
    std::optional<std::string> signal_after_stderr;
    int signal_to_send = 0;
    // Runs after every piece the child writes, with its pid and what it has written so far, so
    // that a test can act on the running child (the child goes on writing meanwhile).
    std::function<void(pid_t pid, const std::string& out, const std::string& err)> on_output;
    // Starts the child in a process group of its own, whose job-control stops are not discarded
    // (its parent, this process, is of the same session).
    bool own_process_group = false;
};

struct ChildResult {
    std::string out;
    std::string err;
    int exit_status = -1;  // the exit code, or -1 when the child was killed by a signal
    int signal = 0;        // the signal that killed it, if any
};

[[nodiscard]] ChildResult run_child(const ChildSpec& child);

// run_child for the common case: a program, its arguments, environment changes, stdout mode.
[[nodiscard]] ChildResult run_program(const std::string& program, std::vector<std::string> args = {},
                                      Env env = {}, StdoutMode mode = StdoutMode::pipe);

// Paths of what the build produced.
[[nodiscard]] std::string models_executable();                 // build/tarn_models_tests
[[nodiscard]] std::string fixture_executable(const std::string& name);  // a fixture table
[[nodiscard]] std::string source_path(const std::string& relative);     // in the source tree

// Reads a whole file; fails the calling test when it cannot.
[[nodiscard]] std::string read_file(const std::string& path);

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace tarn::testing
