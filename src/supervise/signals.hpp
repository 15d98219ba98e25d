// The signals a test process can end of, in one table: the crash handler catches the fault
// signals among them, and the runner names each in its report.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace tarn::supervise {

struct KnownSignal {
    int signal;
    std::string_view text;  // how the report names it
    bool fault;             // a fault of the process's own: the crash handler reports it
};

inline constexpr std::array known_signals = {
    KnownSignal{SIGSEGV, "SIGSEGV: invalid memory reference", true},
    KnownSignal{SIGBUS, "SIGBUS: access to undefined memory", true},
    KnownSignal{SIGFPE, "SIGFPE: erroneous arithmetic operation", true},
    KnownSignal{SIGILL, "SIGILL: illegal instruction", true},
    KnownSignal{SIGABRT, "SIGABRT: process abort signal", true},
    KnownSignal{SIGTRAP, "SIGTRAP: trace/breakpoint trap", true},
    KnownSignal{SIGSYS, "SIGSYS: bad system call", true},
    KnownSignal{SIGKILL, "SIGKILL: killed", false},
    KnownSignal{SIGTERM, "SIGTERM: termination signal", false},
    KnownSignal{SIGINT, "SIGINT: interrupt", false},
    KnownSignal{SIGQUIT, "SIGQUIT: quit", false},
    KnownSignal{SIGPIPE, "SIGPIPE: write on a pipe with no reader", false},
    KnownSignal{SIGALRM, "SIGALRM: alarm clock", false},
    KnownSignal{SIGHUP, "SIGHUP: hangup", false},
    KnownSignal{SIGUSR1, "SIGUSR1: user-defined signal 1", false},
    KnownSignal{SIGUSR2, "SIGUSR2: user-defined signal 2", false},
    KnownSignal{SIGXCPU, "SIGXCPU: CPU time limit exceeded", false},
    KnownSignal{SIGXFSZ, "SIGXFSZ: file size limit exceeded", false},
};

inline constexpr std::size_t fault_signal_count = [] {
    std::size_t count = 0;
    for (const KnownSignal& known : known_signals) count += known.fault ? 1 : 0;
    return count;
}();

// The signals the crash handler catches, in the table's order.
inline constexpr std::array<int, fault_signal_count> fault_signals = [] {
    std::array<int, fault_signal_count> signals{};
    std::size_t next = 0;
    for (const KnownSignal& known : known_signals) {
        if (known.fault) signals[next++] = known.signal;
    }
    return signals;
}();

}  // namespace tarn::supervise
