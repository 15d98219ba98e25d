#include "run/alone.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/failure.hpp"
#include "os/fd.hpp"
#include "run/run.hpp"
#include "supervise/test_process.hpp"
#include "core/results.hpp"
#include "core/settings.hpp"

extern char** environ;

// Defined by the exit hook (src/exit_hook) when the program keeps it.
extern "C" [[gnu::weak]] const char tarn_exit_hook;

namespace tarn::alone {
namespace {

// Names the anonymous file in the replaying process's environment.
constexpr const char* end_file_variable = "TARN_LONE_TEST_END";
constexpr const char* supervised_setting = "TARN_LONE_TEST_SUPERVISED";

// The head of the anonymous file; the records the crash reporting wrote follow it.
struct EndHead {
    char magic[8] = {'t', 'a', 'r', 'n', 'e', 'n', 'd', '1'};
    std::int64_t test_started_ns = 0;
    std::int32_t kind = 0;    // an EndKind
    std::int32_t signal = 0;  // the fatal signal that ended it, or 0
    std::int32_t status = 0;  // else the status it ended with
};
// `replaced_and_lived_on`: the test replaced the process with a program that was still running
// when a test process's runner would have taken it that the test cut its channel.
enum EndKind : std::int32_t {
    still_running = 0,
    recorded = 1,
    out_of_time = 2,
    replaced_and_lived_on = 3
};
constexpr off_t records_offset = 64;
// How often the watchdog of the time limit looks at the clock.
constexpr auto watch_slice = std::chrono::milliseconds(50);
static_assert(sizeof(EndHead) <= records_offset);

std::int64_t ns_of(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// ---- the first process ------------------------------------------------------------------

// Written while arming, before the test runs; read on the path that ends the process, which may
// be a signal handler: plain globals, the environment prepared in advance.
int end_fd = -1;
EndHead armed_head;
std::vector<char*>* replay_environment = nullptr;
std::atomic<bool> armed{false};
// The process the lone test runs in: a process that the test forks inherits the arming, but its
// end is not the test's.
pid_t armed_process = 0;
// 0 until something ends the test's run: the hook, the watchdog, or the guard's end.
std::atomic<int> ending{0};

bool claim_ending() {
    int none = 0;
    return ending.compare_exchange_strong(none, 1);
}

// The process's arguments, read again where no allocation may happen. safe: open, read and
// close are async-signal-safe; the buffers are static.
char** arguments_for_exec() {
    static char bytes[128 * 1024];
    static char* arguments[4096];
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(fd, bytes + size, sizeof bytes - 1 - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
        if (size == sizeof bytes - 1) break;
    }
    ::close(fd);
    if (size == 0 || size == sizeof bytes - 1) return nullptr;
    bytes[size] = '\0';
    std::size_t count = 0;
    for (std::size_t at = 0; at < size && count + 1 < std::size(arguments);) {
        arguments[count++] = bytes + at;
        at += std::strlen(bytes + at) + 1;
    }
    arguments[count] = nullptr;
    return arguments;
}

// Records how the run ended and becomes the process that reports it. Returns only when the
// program cannot be started again. safe: pwrite and execve are async-signal-safe.
void continue_in_new_image(EndKind kind, int signal, int status) {
    EndHead head = armed_head;
    head.kind = kind;
    head.signal = signal;
    head.status = status;
    if (::pwrite(end_fd, &head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return;
    char** arguments = arguments_for_exec();
    if (arguments == nullptr) return;
    // The new image takes this thread's processors, from which it lays its report out as this
    // process did.
    give_runner_its_processors();
    // The system call itself: the exit hook's execve stands in front of the C library's.
    ::syscall(SYS_execve, "/proc/self/exe", arguments, replay_environment->data());
}

// The test's run ended the process and no new image can report it: the run still fails.
// safe: write and _exit are async-signal-safe.
[[noreturn]] void fail_unreported() {
    static constexpr char line[] =
        "error: the test ended the process, and the runner could not start again to report it\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(failure_status);
}

void on_record_written(const supervise::RecordedEnd& end) {
    if (!armed.load()) return;
    if (!claim_ending()) {
        for (;;) ::pause();  // the watchdog is replacing the process
    }
    int status = end.status;
    if (end.quick_exit) {
        // quick_exit's status is known only to the end it is about to make: a copy of the
        // process makes it, and its status is what the record lacks.
        const pid_t copy = ::fork();
        if (copy == 0) return;
        int wait_status = 0;
        if (copy < 0 || ::waitpid(copy, &wait_status, 0) != copy || !WIFEXITED(wait_status)) {
            fail_unreported();
        }
        status = WEXITSTATUS(wait_status);
    } else if (end.signal == 0) {
        // What the test printed goes out before the report, as a test process's exit flushes it.
        if (::ftrylockfile(stdout) == 0) {
            (void)::fflush_unlocked(stdout);
            ::funlockfile(stdout);
        }
    }
    continue_in_new_image(recorded, end.signal, status);
    fail_unreported();
}

// The environment of the replaying process: this one's, and where the anonymous file is.
std::vector<char*>* environment_naming(int fd) {
    static std::string entry;
    entry = std::string(end_file_variable) + "=" + std::to_string(fd);
    std::size_t count = 0;
    while (environ[count] != nullptr) ++count;
    auto* environment = new std::vector<char*>;
    environment->reserve(count + 2);
    environment->assign(environ, environ + count);
    environment->push_back(entry.data());
    environment->push_back(nullptr);
    return environment;
}

// Ends what the test left running, as a test process's end takes its process group with it:
// its children, and theirs, which come to this process (a subreaper) as their parents end.
void end_leftover_processes() {
    // Most tests start no process: without a child, running or ended, nothing is left to end,
    // and the task list need not be read.
    siginfo_t child{};
    if (::waitid(P_ALL, 0, &child, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return;
    for (int round = 0; round < 64; ++round) {
        const std::vector<pid_t> children = supervise::children_of(::getpid());
        if (children.empty()) return;
        for (const pid_t child : children) ::kill(child, SIGKILL);
        for (const pid_t child : children) {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

// ---- the replaying process --------------------------------------------------------------

// Closes what an exec would close: every descriptor marked close-on-exec.
void close_on_exec_descriptors() {
    std::vector<int> marked;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing)) {
            const int fd = std::atoi(entry->d_name);
            if (fd == ::dirfd(listing) || entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0 && (flags & FD_CLOEXEC) != 0) marked.push_back(fd);
        }
        ::closedir(listing);
    }
    for (const int fd : marked) ::close(fd);
}

struct Replay {
    EndHead head;
    std::string records;
};

Replay read_replay(const char* fd_text) {
    const int fd = std::atoi(fd_text);
    Replay replay;
    const Fd file(fd);
    EndHead& head = replay.head;
    const bool read_whole = ::pread(fd, &head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    if (!read_whole ||
        std::memcmp(head.magic, EndHead{}.magic, sizeof head.magic) != 0 ||
        head.kind == still_running) {
        runner_failure("the record of how the test ended cannot be read from descriptor " +
                       std::string(fd_text));
    }
    char chunk[64 * 1024];
    for (off_t at = records_offset;;) {
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        replay.records.append(chunk, static_cast<std::size_t>(got));
        at += got;
    }
    return replay;
}

// The end this process replays, read once; none in a process that runs its tests itself.
const std::optional<Replay>& replay() {
    static const std::optional<Replay> taken = []() -> std::optional<Replay> {
        const char* fd_text = std::getenv(end_file_variable);
        if (fd_text == nullptr) return std::nullopt;
        Replay read = read_replay(fd_text);
        // Nothing this process starts, a death check's process among them, replays it again.
        ::unsetenv(end_file_variable);
        // The test process that the replay stands for has ended, and its group with it.
        end_leftover_processes();
        return read;
    }();
    return taken;
}

// Runs `write` with standard output going nowhere.
template <class Write>
IoStatus off_the_output(Write&& write) {
    std::fflush(stdout);
    const Fd saved(::dup(STDOUT_FILENO));
    const Fd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!saved.valid() || !nowhere.valid() || ::dup2(nowhere.get(), STDOUT_FILENO) < 0) {
        return IoError::from_errno(errno);
    }
    IoStatus written = write();
    if (::dup2(saved.get(), STDOUT_FILENO) < 0) return IoError::from_errno(errno);
    return written;
}

// The writer of the replaying run: its start and the test's start were written by the first
// process.
class ContinuedWriter final : public ReportWriter {
public:
    explicit ContinuedWriter(std::unique_ptr<ReportWriter> inner) : inner_(std::move(inner)) {}

    IoStatus discovery_start() override { return inner_->discovery_start(); }
    IoStatus test_discovered(const TestDescriptor& desc, std::string_view kind_word) override {
        return inner_->test_discovered(desc, kind_word);
    }
    IoStatus discovery_finish(const ListingTally& tally) override {
        return inner_->discovery_finish(tally);
    }
    IoStatus run_start(std::uint64_t count, std::optional<std::uint64_t> seed) override {
        return off_the_output([&] { return inner_->run_start(count, seed); });
    }
    IoStatus test_start(const TestDescriptor& desc) override {
        return off_the_output([&] { return inner_->test_start(desc); });
    }
    IoStatus timeout(const TestDescriptor& desc) override { return inner_->timeout(desc); }
    IoStatus result(const TestDescriptor& desc, const TestOutcome& outcome,
                    std::optional<Duration> execution_time, const CapturedOutput& captured_output,
                    const RunTally& tally) override {
        return inner_->result(desc, outcome, execution_time, captured_output, tally);
    }
    IoResult<bool> run_finish(const RunTally& tally) override { return inner_->run_finish(tally); }

private:
    std::unique_ptr<ReportWriter> inner_;
};

// The anonymous file, empty, with the records to come after its head; false when the system
// refuses one (the test then runs supervised).
bool prepare_end_file() {
    if (end_fd < 0) {
        end_fd = ::memfd_create("tarn-lone-test-end", 0);
        if (end_fd < 0) return false;
        replay_environment = environment_naming(end_fd);
    }
    return ::ftruncate(end_fd, 0) == 0 && ::lseek(end_fd, records_offset, SEEK_SET) == records_offset;
}

bool runs_alone(const RunOptions& options, const std::vector<TestCase>& items,
                std::size_t test_count) {
#if defined(TARN_SANITIZED_RUNTIME)
    // A sanitizer's report ends the process without a hook: only a test process's parent sees it.
    return false;
#endif
    // Without the exit hook, a test's _exit(0) would end the run with status 0 and no report.
    if (&tarn_exit_hook == nullptr) return false;
    if (items.size() != 1 || test_count != 1 || !options.execute_tests || items.front().desc.ignore) {
        return false;
    }
    if (options.force_run_in_process || options.no_capture || options.xml_output_file ||
        options.log_file || (options.shuffle && !options.shuffle_seed)) {
        return false;
    }
    if (options.format != ReportFormat::pretty && options.format != ReportFormat::terse) return false;
    if (test_retries() > 0 || backtrace_requested() || read_setting(repeat_setting)) return false;
    return read_setting(supervised_setting).value_or("") != "1";
}

}  // namespace

struct Guard::Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};

Guard::Guard(std::optional<std::uint64_t> time_limit_s) {
    const Clock::time_point test_started = Clock::now();
    armed_head = EndHead{};
    armed_head.test_started_ns = ns_of(test_started);
    // What the runner wrote so far must not wait in a buffer that a new image would drop.
    std::fflush(stdout);
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    supervise::install_crash_reporting(end_fd);
    supervise::set_record_written_hook(&on_record_written);
    ending.store(0);
    armed_process = ::getpid();
    armed.store(true);
    if (!time_limit_s) return;
    watchdog_ = std::make_unique<Watchdog>();
    const Clock::duration limit = std::chrono::seconds(*time_limit_s);
    watchdog_->thread = std::thread([watchdog = watchdog_.get(), limit] {
        // The limit counts the time the test could run: a slice of the wait that took far
        // longer than asked (the process was stopped, as by Ctrl-Z) counts as two slices.
        Clock::duration left = limit;
        std::unique_lock<std::mutex> lock(watchdog->mutex);
        while (left > Clock::duration::zero()) {
            const Clock::duration slice = std::min<Clock::duration>(left, watch_slice);
            const Clock::time_point before = Clock::now();
            if (watchdog->wake.wait_for(lock, slice, [watchdog] { return watchdog->done; })) return;
            left -= std::min<Clock::duration>(Clock::now() - before, 2 * slice);
        }
        if (!claim_ending()) return;
        continue_in_new_image(out_of_time, 0, 0);
        fail_unreported();
    });
}

Guard::~Guard() {
    armed.store(false);
    if (!claim_ending()) {
        for (;;) ::pause();  // the process is being replaced by the one that reports the end
    }
    if (watchdog_) {
        {
            std::lock_guard<std::mutex> lock(watchdog_->mutex);
            watchdog_->done = true;
        }
        watchdog_->wake.notify_one();
        watchdog_->thread.join();
    }
    end_leftover_processes();
}

std::unique_ptr<Guard> arm(const RunOptions& options, const std::vector<TestCase>& items,
                           std::size_t test_count) {
    if (replay() || !runs_alone(options, items, test_count) || !prepare_end_file()) return nullptr;
    return std::make_unique<Guard>(options.test_timeout);
}

std::unique_ptr<ReportWriter> continue_report(std::unique_ptr<ReportWriter> writer) {
    if (!replay()) return writer;
    return std::make_unique<ContinuedWriter>(std::move(writer));
}

Clock::time_point run_started(Clock::time_point now) {
    if (!replay()) return now;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(replay()->head.test_started_ns)));
}

void replay_in_test_process(supervise::EventSender& sender) {
    if (!replay()) return;
    const Replay& end = *replay();
    sender.launched_at(Position{0}, end.head.test_started_ns);
    sender.started(Position{0});
    sender.before_wait();
    if (end.head.kind == out_of_time) {
        // The time limit has passed already: the runner stops this process at once.
        for (;;) ::pause();
    }
    if (end.head.kind == replaced_and_lived_on) {
        // As the replacement did: its pipes to the runner close, and the process lives on
        // until the runner takes the channel as cut and stops it.
        close_on_exec_descriptors();
        for (;;) ::pause();
    }
    supervise::write_crash_record(end.records);
    if (end.head.signal != 0) {
        ::signal(end.head.signal, SIG_DFL);
        ::raise(end.head.signal);
    }
    ::_exit(end.head.status);
}

namespace {

// Collects `child` if it ends within `limit_ns`; false, and the child left running, otherwise.
bool wait_within(pid_t child, int& status, std::int64_t limit_ns) {
    const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(limit_ns);
    for (;;) {
        const pid_t got = ::waitpid(child, &status, WNOHANG);
        if (got == child) return true;
        if (got < 0 && errno != EINTR) fail_unreported();
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int replace_image(int (*exec)(void* call), void* call) {
    // safe: getpid is async-signal-safe, and the process replacing itself to report an end
    // (ending claimed) goes on to its exec.
    if (!armed.load() || ::getpid() != armed_process || ending.load() != 0) return exec(call);
    // The copy tells an exec that fails through this pipe, which a new image closes unread.
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) return -1;
    const pid_t copy = ::fork();
    if (copy < 0) {
        const int error = errno;
        ::close(told[0]);
        ::close(told[1]);
        errno = error;
        return -1;
    }
    if (copy == 0) {
        ::close(told[0]);
        (void)exec(call);
        const int error = errno;
        (void)!::write(told[1], &error, sizeof error);
        for (;;) ::syscall(SYS_exit_group, 127);
    }
    ::close(told[1]);
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(told[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(told[0]);
    int status = 0;
    if (got == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(copy, &status, 0) < 0 && errno == EINTR) {
        }
        errno = error;  // the image could not be started: the test goes on, as it would have
        return -1;
    }
    // The new image runs where the test's process would have been, and its end is the test's.
    // A test process that replaced itself closed its channel to the runner, which gives it a
    // moment to end before it takes the channel as cut; the same moment is given here.
    const bool ended = wait_within(copy, status, supervise::cut_channel_grace_ns);
    if (!ended) {
        ::kill(copy, SIGKILL);
        while (::waitpid(copy, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!claim_ending()) {
        for (;;) ::pause();  // another end (the time limit's watchdog) is replacing the process
    }
    if (!ended) {
        continue_in_new_image(replaced_and_lived_on, 0, 0);
    } else if (WIFSIGNALED(status)) {
        continue_in_new_image(recorded, WTERMSIG(status), 0);
    } else {
        continue_in_new_image(recorded, 0, WEXITSTATUS(status));
    }
    fail_unreported();
}

[[noreturn]] void end_process_at_once(int status) {
    // An end while the test runs is its end, unless another end (the crash reporting, the
    // watchdog, the test's result) has claimed the process already: that one goes on. safe:
    // getpid is async-signal-safe.
    if (armed.load() && ::getpid() == armed_process && claim_ending()) {
        continue_in_new_image(recorded, 0, status);
        fail_unreported();
    }
    // safe: exit_group is a plain system call, which is all the C library's _exit makes.
    for (;;) ::syscall(SYS_exit_group, status);
}

}  // namespace tarn::alone
