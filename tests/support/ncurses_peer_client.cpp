/*
 * Runs a separate ncurses program behind two pipes and turns its line-based answers into C++
 * values. The constructor spawns the peer; each query builds one request line, and exchange()
 * writes it and gathers the answer through read_line(), which keeps surplus bytes in pending_. A
 * request is sent only after the previous answer was read, so one object serves one query at a
 * time. Capabilities and other byte strings travel as hex, which keeps spaces and newlines out of
 * the line format. Start and pipe failures are recorded as test failures, not thrown.
 */
#include "support/ncurses_peer_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace tarn::testing {

std::string to_hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
        // A plain char may be negative, and shifting it would index before the digits. As
        // unsigned, byte 0xe9 splits into 14 and 9, which gives "e9".
        const auto code = static_cast<unsigned char>(byte);
        hex += digits[code >> 4];
        hex += digits[code & 0xf];
    }
    return hex;
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    // "1b5b" gives the bytes 0x1b and 0x5b. An unpaired last digit is ignored, and std::stoi
    // throws on a pair such as "zz".
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

NcursesPeer::NcursesPeer(const std::string& program) {
    int requests[2];
    int answers[2];
    // Close-on-exec keeps the peer from inheriting the test's own pipe ends; holding a copy of the
    // request pipe's write end, it would never see the end of its input. The dup2 actions below
    // make descriptors 0 and 1 without that flag.
    if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot create pipes for " << program;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests[0], 0);
    posix_spawn_file_actions_adddup2(&actions, answers[1], 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(requests[0]);
    ::close(answers[1]);
    if (rc != 0) {
        ::close(requests[1]);
        ::close(answers[0]);
        ADD_FAILURE() << "cannot start " << program;
        return;
    }
    // The members are set only after a successful start, so running() stays false and the
    // destructor does nothing after a failure.
    pid_ = pid;
    to_peer_ = requests[1];
    from_peer_ = answers[0];
}

// The request pipe has to close before the wait, or a peer still reading requests would keep
// waitpid blocked.
NcursesPeer::~NcursesPeer() {
    if (to_peer_ >= 0) ::close(to_peer_);  // end of requests: the peer exits
    if (from_peer_ >= 0) ::close(from_peer_);
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::optional<std::string> NcursesPeer::read_line() {
    while (true) {
        // One read may bring several lines or part of one. With "a\nb" pending, this returns "a"
        // and leaves "b" for the next call.
        if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        char buffer[65536];
        const ssize_t count = ::read(from_peer_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(count));
    }
}

std::vector<std::string> NcursesPeer::exchange(const std::string& request, bool until_end) {
    std::vector<std::string> lines;
    if (!running()) return lines;
    const std::string line = request + "\n";
    // A pipe may accept only part of the line, so the loop goes on from the first unwritten byte.
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t written = ::write(to_peer_, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ADD_FAILURE() << "the peer stopped taking requests";
            return lines;
        }
        done += static_cast<std::size_t>(written);
    }
    while (auto answer = read_line()) {
        lines.push_back(*answer);
        // Without until_end the first line is the whole answer. The closing line is returned too,
        // so callers can tell "end" from "missing" or a crash.
        const bool last = !until_end || *answer == "end" || *answer == "missing" ||
                          answer->rfind("crashed ", 0) == 0;
        if (last) return lines;
    }
    ADD_FAILURE() << "the peer ended in the middle of an answer to: " << request;
    return lines;
}

std::optional<std::string> NcursesPeer::expand(const std::string& capability,
                                               const std::vector<std::int64_t>& params) {
    std::string request = "expand " + to_hex(capability);
    for (const std::int64_t param : params) request.append(" ").append(std::to_string(param));
    const auto lines = exchange(request, false);
    if (lines.empty() || lines[0].rfind("expanded ", 0) != 0) return std::nullopt;
    return from_hex(lines[0].substr(9));
}

std::optional<PeerEntry> NcursesPeer::entry(const std::string& path) {
    const auto lines = exchange("entry " + path, true);
    // Without a final "end" the entry was missing, the peer crashed or the answer broke off, so
    // nothing partial is returned.
    if (lines.empty() || lines.back() != "end") return std::nullopt;
    PeerEntry result;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string kind;
        std::string capability;
        words >> kind >> capability;
        if (kind == "names") {
            result.names = from_hex(capability);
        } else if (kind == "boolean") {
            // Only booleans the peer reports get a key; an absent key means not set.
            result.booleans[capability] = true;
        } else if (kind == "number") {
            std::uint32_t value = 0;
            words >> value;
            result.numbers[capability] = value;
        } else if (kind == "string") {
            std::string hex;
            words >> hex;
            result.strings[capability] = from_hex(hex);
        } else if (kind == "expansion") {
            std::string raw;
            std::string sent;
            words >> raw >> sent;
            PeerEntry::Expansion& expansion = result.expansions[capability];
            // The word "null" leaves raw empty, which keeps "no result" apart from an empty
            // string.
            if (raw != "null") expansion.raw = from_hex(raw);
            expansion.sent = from_hex(sent);
        }
    }
    return result;
}

std::map<std::string, std::vector<std::string>> NcursesPeer::standard_names() {
    std::map<std::string, std::vector<std::string>> names;
    for (const std::string& line : exchange("names", true)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "end") break;
        for (std::string name; words >> name;) names[kind].push_back(name);
    }
    return names;
}

}  // namespace tarn::testing
