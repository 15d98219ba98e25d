// Death checks: the test executable started again for one test, which runs up to the death
// check it was started for and runs its statement there; the test's own run waits for that
// process and judges how it ended.
//
// Settings of the fresh process:
//   TARN_DEATH_TEST        the test's full name
//   TARN_DEATH_CHECK       "{ordinal}@{file}:{line}:{column}": which death check of the test's
//                          run, counted from 0 on its own thread, and where it stands
//   TARN_DEATH_STATUS_FD   a descriptor for one byte that says why the process ended, when it
//                          ended on its own: 'R' the statement returned, 'T' it threw, 'N' the
//                          test ended without reaching the death check
#include "core/death.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/checks.hpp"
#include "core/failure.hpp"
#include "os/fd.hpp"

extern char** environ;

namespace tarn {
namespace {

constexpr std::string_view test_setting = "TARN_DEATH_TEST";
constexpr std::string_view check_setting = "TARN_DEATH_CHECK";
constexpr std::string_view status_fd_setting = "TARN_DEATH_STATUS_FD";
constexpr int status_fd = 3;  // where the fresh process finds the status descriptor

// What a fresh process was started for; none in every other process.
struct DeathOrder {
    std::string test;
    std::uint64_t ordinal = 0;
    std::string site;  // "file:line:column"
    int status_fd = -1;
};

std::string site_text(const SourceSite& where) {
    return std::string(where.file) + ":" + std::to_string(where.line) + ":" +
           std::to_string(where.column);
}

std::optional<DeathOrder> read_order() {
    const char* test = std::getenv(test_setting.data());
    const char* check = std::getenv(check_setting.data());
    const char* fd = std::getenv(status_fd_setting.data());
    if (test == nullptr || check == nullptr || fd == nullptr) return std::nullopt;
    const std::string_view text(check);
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    DeathOrder order;
    order.test = test;
    order.ordinal = std::strtoull(std::string(text.substr(0, at)).c_str(), nullptr, 10);
    order.site = std::string(text.substr(at + 1));
    order.status_fd = std::atoi(fd);
    return order;
}

const std::optional<DeathOrder>& death_order() {
    static const std::optional<DeathOrder> order = read_order();
    return order;
}

// The death checks the calling thread's test has reached, counted again for each test.
struct ReachedChecks {
    std::string test;
    std::uint64_t count = 0;
};
thread_local ReachedChecks reached;

std::uint64_t next_ordinal() {
    const std::string test = current_thread_name();
    if (reached.test != test) reached = ReachedChecks{test, 0};
    return reached.count++;
}

[[noreturn]] void end_fresh_process(char why) {
    const int fd = death_order()->status_fd;
    while (::write(fd, &why, 1) < 0 && errno == EINTR) {
    }
    std::fflush(nullptr);
    ::_exit(0);
}

std::string signal_text(int signal) {
    std::string text = "killed by signal " + std::to_string(signal);
    if (const char* name = ::sigabbrev_np(signal)) text += " (SIG" + std::string(name) + ")";
    return text;
}

// "exited with status 3 or killed by signal 6 (SIGABRT)"
std::string ends_text(const ProcessEnds* expected) {
    if (expected == nullptr) return "killed by a signal or exited with a status other than 0";
    std::string text;
    const auto add = [&text](const std::string& end) { text += (text.empty() ? "" : " or ") + end; };
    for (int status = 0; status < 256; ++status) {
        if ((expected->statuses[status / 64] >> (status % 64) & 1) != 0) {
            add("exited with status " + std::to_string(status));
        }
    }
    for (int signal = 1; signal < 64; ++signal) {
        if ((expected->signals >> signal & 1) != 0) add(signal_text(signal));
    }
    return text.empty() ? std::string("no end at all") : text;
}

// How the fresh process ended.
struct FreshEnd {
    std::string error_output;
    char why = 0;  // the status byte, when it ended on its own
    int wait_status = 0;
    std::string problem;  // set when it could not be started
};

std::string executable_path() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

FreshEnd run_fresh_process(const std::string& test, std::uint64_t ordinal,
                           const SourceSite& where) {
    FreshEnd end;
    const std::string program = executable_path();
    // Everything the child needs is made before fork: after it, only system calls.
    std::vector<std::string> settings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with(test_setting) || text.starts_with(check_setting) ||
            text.starts_with(status_fd_setting)) {
            continue;
        }
        settings.emplace_back(text);
    }
    settings.push_back(std::string(test_setting) + "=" + test);
    settings.push_back(std::string(check_setting) + "=" + std::to_string(ordinal) + "@" +
                       site_text(where));
    settings.push_back(std::string(status_fd_setting) + "=" + std::to_string(status_fd));
    std::vector<char*> envp;
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    std::string argv0 = program;
    char* argv[] = {argv0.data(), nullptr};

    int error_pipe[2];
    int status_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
        end.problem = std::string("no pipe: ") + std::strerror(errno);
        return end;
    }
    const Fd error_read(error_pipe[0]);
    Fd error_write(error_pipe[1]);
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        end.problem = std::string("no pipe: ") + std::strerror(errno);
        return end;
    }
    const Fd status_read(status_pipe[0]);
    Fd status_write(status_pipe[1]);
    const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        end.problem = std::string("no process: ") + std::strerror(errno);
        return end;
    }
    if (pid == 0) {
        // Ends with the thread that waits for it, so that a test stopped at its time limit
        // leaves nothing behind; a crash here should not leave a core file behind either.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        const struct rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::dup2(null.get(), STDIN_FILENO);
        ::dup2(null.get(), STDOUT_FILENO);
        ::dup2(error_write.get(), STDERR_FILENO);
        ::dup2(status_write.get(), status_fd);
        ::close_range(status_fd + 1, ~0u, 0);
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    error_write.close();
    status_write.close();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(error_read.get(), buffer, sizeof buffer);
        if (n > 0) {
            end.error_output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    while (::waitpid(pid, &end.wait_status, 0) < 0 && errno == EINTR) {
    }
    char why = 0;
    if (::read(status_read.get(), &why, 1) == 1) end.why = why;
    return end;
}

bool ended_as_expected(const FreshEnd& end, const ProcessEnds* expected) {
    if (end.why != 0 || !end.problem.empty()) return false;
    if (WIFSIGNALED(end.wait_status)) {
        const int signal = WTERMSIG(end.wait_status);
        return expected == nullptr || (signal < 64 && (expected->signals >> signal & 1) != 0);
    }
    if (!WIFEXITED(end.wait_status)) return false;
    const int status = WEXITSTATUS(end.wait_status);
    if (expected == nullptr) return status != 0;
    return (expected->statuses[status / 64] >> (status % 64) & 1) != 0;
}

std::string actual_text(const FreshEnd& end) {
    if (!end.problem.empty()) return "not started: " + end.problem;
    switch (end.why) {
        case 'R': return "statement returned";
        case 'T': return "statement threw an exception";
        case 'N': return "the test, run again in a fresh process, did not reach this check";
        default: break;
    }
    if (WIFSIGNALED(end.wait_status)) return signal_text(WTERMSIG(end.wait_status));
    return "exited with status " + std::to_string(WEXITSTATUS(end.wait_status));
}

}  // namespace

void run_death_check_if_asked(const std::vector<TestCase>& tests) {
    const std::optional<DeathOrder>& order = death_order();
    if (!order) return;
    for (const TestCase& test : tests) {
        if (test.desc.name != order->test) continue;
        set_current_thread_name(test.desc.name);
        const FailedChecks checks;  // checks that go on, go on here as in the test's own run
        try {
            if (const auto* function = std::get_if<TestFunction>(&test.function)) {
                (void)(*function)();
            } else {
                Bencher bencher(Bencher::Mode::single);
                std::get<BenchFunction>(test.function)(bencher);
            }
        } catch (...) {
            // The test ended before the death check; its report is on standard error.
        }
        break;
    }
    end_fresh_process('N');
}

namespace detail {

DeathRole death_check_role(const SourceSite& where) {
    const std::uint64_t ordinal = next_ordinal();
    const std::optional<DeathOrder>& order = death_order();
    if (!order) return DeathRole::judge;
    if (ordinal < order->ordinal) return DeathRole::pass_over;
    // Another check in its place: the run went another way than the test's own.
    if (ordinal > order->ordinal || site_text(where) != order->site) end_fresh_process('N');
    return DeathRole::run_statement;
}

void death_statement_returned(bool threw) { end_fresh_process(threw ? 'T' : 'R'); }

void judge_death(const SourceSite& where, OnFailure on_failure, std::string_view statement,
                 const ProcessEnds* expected, std::string_view substring, std::string message) {
    const std::string test = current_thread_name();
    const CheckSite site{where, on_failure};
    std::string text = expected == nullptr ? "assertion `statement dies` failed"
                                           : "assertion `statement ends the process` failed";
    if (!message.empty()) text += ": " + message;
    text += "\n statement: ";
    text += statement;
    // The fresh process finds the test by its thread's name: only its own thread has it.
    if (!current_check_tally() || test == "<unnamed>" || test == "main") {
        text += "\n    actual: not run: a death check runs on its test's own thread";
        site.failed(std::move(text));
        return;
    }
    const FreshEnd end = run_fresh_process(test, reached.count - 1, where);
    const bool holds_substring = end.error_output.find(substring) != std::string::npos;
    if (ended_as_expected(end, expected) && holds_substring) return;
    text += "\n  expected: " + ends_text(expected);
    if (!substring.empty()) text += ", with " + quoted(substring) + " on standard error";
    text += "\n    actual: " + actual_text(end);
    text += "\n    stderr: " + quoted(end.error_output);
    site.failed(std::move(text));
}

}  // namespace detail
}  // namespace tarn
