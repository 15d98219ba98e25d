// Talks to the ncurses peer (tests/support/ncurses_peer.c): one long-lived process that answers
// requests line by line, so that comparing thousands of entries costs no process start each.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::testing {

// An entry as ncurses reads it, and what ncurses makes of the capabilities we use.
struct PeerEntry {
    std::string names;  // the names field, "|"-separated
    std::map<std::string, bool> booleans;
    std::map<std::string, std::uint32_t> numbers;
    std::map<std::string, std::string> strings;
    struct Expansion {
        std::optional<std::string> raw;  // tiparm's result; none when it gave none
        std::string sent;                // what tputs sends of it
    };
    std::map<std::string, Expansion> expansions;  // setaf (with 2), sgr0, sgr, op
};

class NcursesPeer {
public:
    // Starts the peer executable; fails the calling test when it cannot.
    explicit NcursesPeer(const std::string& program);
    ~NcursesPeer();
    NcursesPeer(const NcursesPeer&) = delete;
    NcursesPeer& operator=(const NcursesPeer&) = delete;

    [[nodiscard]] bool running() const { return pid_ > 0; }

    // tiparm's expansion of `capability`; none when tiparm gives none or crashes.
    [[nodiscard]] std::optional<std::string> expand(const std::string& capability,
                                                    const std::vector<std::int64_t>& params);
    // The entry in the compiled file `path`; none when ncurses cannot read it.
    [[nodiscard]] std::optional<PeerEntry> entry(const std::string& path);
    // The standard boolean, number and string names, in compiled order.
    [[nodiscard]] std::map<std::string, std::vector<std::string>> standard_names();

private:
    [[nodiscard]] std::vector<std::string> exchange(const std::string& request, bool until_end);
    [[nodiscard]] std::optional<std::string> read_line();

    int pid_ = -1;
    int to_peer_ = -1;
    int from_peer_ = -1;
    std::string pending_;
};

[[nodiscard]] std::string to_hex(const std::string& bytes);
[[nodiscard]] std::string from_hex(const std::string& hex);

}  // namespace tarn::testing
