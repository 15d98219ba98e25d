// Every compiled entry of the machine's terminfo database (and of our fixtures) read by us and
// by ncurses: the descriptions must be the same, and what the runner writes for apply_color(2)
// and reset_attributes() must be exactly what ncurses expands and sends for setaf 2 and for
// the first of sgr0, sgr and op.
//
// Rules where the two are not compared byte for byte:
// - Padding. ncurses' tiparm() leaves "$<..>" in the expansion and its tputs() turns it into a
//   delay; we remove it. The runner's bytes are therefore compared with what tputs() sends of
//   tiparm()'s result (the peer opens the entry on a non-terminal, so no delay characters are
//   sent), not with tiparm()'s result itself.
// - Refusals. Where ncurses guesses at a malformed capability, we refuse with an error. Such a
//   capability counts as compared when it is listed in known_refusals below with the error it
//   gives; any other error is a mismatch.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "terminal/terminal.hpp"
#include "support/approved.hpp"
#include "support/ncurses_peer_client.hpp"
#include "support/terminfo_fixture.hpp"

namespace tarn {
namespace {

using testing::escaped;
using testing::NcursesPeer;
using testing::PeerEntry;

// Capabilities of the database that we refuse, with the reason that ncurses' result is no
// better than a guess.
struct KnownRefusal {
    std::string_view capability;
    std::string_view error;  // the end of our error message
    std::string_view why;
};

constexpr KnownRefusal known_refusals[] = {
    {"\x1bG0\x1b%", "unfinished directive \"%\"",
     "tvi9065 sgr0: a lone % at the end, which ncurses drops"},
    {"\x1b[3%p1%zm", "unknown directive \"%z\"", "our broken fixture"},
    {"\x1b[%p1%d%dm", "pop from an empty stack at \"%d\"", "our broken fixture"},
};

struct EntryFile {
    std::string path;
};

// The entry files of a database: directory/<subdirectory>/<name>.
std::vector<EntryFile> entry_files(const std::string& directory) {
    std::vector<EntryFile> files;
    std::error_code error;
    for (const auto& sub : std::filesystem::directory_iterator(directory, error)) {
        if (!sub.is_directory()) continue;
        for (const auto& file : std::filesystem::directory_iterator(sub.path(), error)) {
            if (file.is_regular_file()) files.push_back({file.path().string()});
        }
    }
    return files;
}

template <class Map>
std::map<std::string, typename Map::mapped_type> plain(const Map& map) {
    return {map.begin(), map.end()};
}

std::string joined_names(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : "|") + name;
    return text;
}

// What the runner would write, as text for comparison: the bytes, or the error.
std::string outcome(const IoResult<bool>& result, const std::string& written) {
    if (!result.ok()) return "error: " + result.error().description();
    return (result.value() ? "wrote " : "nothing ") + escaped(written);
}

struct Expected {
    std::string text;     // outcome() of what the runner must do
    std::string capability;
    bool padded = false;  // ncurses' output routine changed tiparm()'s result
};

Expected expected_outcome(const PeerEntry& entry, const std::vector<std::string>& choices,
                          bool needs_colors) {
    if (needs_colors) {
        const auto colors = entry.numbers.find("colors");
        const bool usable = colors != entry.numbers.end() && colors->second > 2 &&
                            entry.strings.count("setaf") != 0 && entry.strings.count("setab") != 0;
        if (!usable) return {outcome(false, ""), ""};
    }
    for (const std::string& name : choices) {
        const auto capability = entry.strings.find(name);
        if (capability == entry.strings.end()) continue;
        const auto expansion = entry.expansions.find(name);
        if (expansion == entry.expansions.end() || !expansion->second.raw) {
            return {"ncurses gives no expansion", capability->second};
        }
        return {outcome(true, expansion->second.sent), capability->second,
                *expansion->second.raw != expansion->second.sent};
    }
    return {outcome(false, ""), ""};
}

bool known_refusal(const Expected& expected, const std::string& ours) {
    for (const KnownRefusal& refusal : known_refusals) {
        if (expected.capability == refusal.capability && ours.starts_with("error: ") &&
            ours.ends_with(refusal.error)) {
            return true;
        }
    }
    return false;
}

class TerminfoDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STRNE(TARN_NCURSES_PEER, "") << "built without the ncurses peer (libncurses-dev)";
    }
};

TEST_F(TerminfoDatabaseTest, StandardNamesAreInTheCompiledOrder) {
    NcursesPeer peer(TARN_NCURSES_PEER);
    auto names = peer.standard_names();
    const auto ours = [](CapabilityNames list) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < list.size(); ++i) names.emplace_back(list[i]);
        return names;
    };
    EXPECT_EQ(ours(standard_boolean_names()), names["booleans"]);
    EXPECT_EQ(ours(standard_number_names()), names["numbers"]);
    EXPECT_EQ(ours(standard_string_names()), names["strings"]);
}

TEST_F(TerminfoDatabaseTest, EveryEntryReadsAndColoursAsNcursesDoes) {
    NcursesPeer peer(TARN_NCURSES_PEER);
    ASSERT_TRUE(peer.running());

    std::vector<EntryFile> files;
    for (const char* directory : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
        for (EntryFile& file : entry_files(directory)) files.push_back(std::move(file));
    }
    // The database of ncurses-term has about 1,800 entries; a bare system has a few dozen.
    ASSERT_GT(files.size(), 1000u) << "install the full terminfo database (Debian: ncurses-term)";
    const std::size_t fixture_start = files.size();
    for (EntryFile& file : entry_files(testing::terminfo_fixture_directory())) {
        files.push_back(std::move(file));
    }
    ASSERT_GT(files.size(), fixture_start) << "no fixture entries were compiled";

    std::size_t matched = 0;
    std::size_t padded = 0;
    std::size_t refused = 0;
    std::vector<std::string> mismatches;
    const auto mismatch = [&](const EntryFile& file, const std::string& what) {
        mismatches.push_back(file.path + ": " + what);
    };

    for (const EntryFile& file : files) {
        const auto theirs = peer.entry(file.path);
        if (!theirs) {
            mismatch(file, "ncurses cannot read it");
            continue;
        }
        const auto description = parse_terminfo(testing::read_file(file.path));
        if (!description) {
            mismatch(file, "we cannot read it");
            continue;
        }
        bool same = true;
        if (joined_names(description->names) != theirs->names) {
            mismatch(file, "names " + joined_names(description->names) + " vs " + theirs->names);
            same = false;
        }
        if (plain(description->booleans) != theirs->booleans ||
            plain(description->numbers) != theirs->numbers) {
            mismatch(file, "booleans or numbers differ");
            same = false;
        }
        if (plain(description->strings) != theirs->strings) {
            mismatch(file, "string capabilities differ");
            same = false;
        }

        bool entry_refused = false;
        bool entry_padded = false;
        const auto compare = [&](const char* what, const Expected& expected,
                                 const std::string& ours) {
            if (ours == expected.text) {
                entry_padded = entry_padded || expected.padded;
                return;
            }
            if (known_refusal(expected, ours)) {
                entry_refused = true;
                return;
            }
            mismatch(file, std::string(what) + ": ours " + ours + ", ncurses " + expected.text +
                               " of " + escaped(expected.capability));
            same = false;
        };

        {
            std::string written;
            StringSink sink(written);
            ColorTerminal terminal(sink, *description);
            const auto result = terminal.apply_color(2);
            compare("apply_color(2)", expected_outcome(*theirs, {"setaf"}, true),
                    outcome(result, written));
        }
        {
            std::string written;
            StringSink sink(written);
            ColorTerminal terminal(sink, *description);
            const auto result = terminal.reset_attributes();
            compare("reset_attributes()", expected_outcome(*theirs, {"sgr0", "sgr", "op"}, false),
                    outcome(result, written));
        }
        if (!same) continue;
        ++matched;
        padded += entry_padded ? 1 : 0;
        refused += entry_refused ? 1 : 0;
    }

    std::printf("compared %zu entries (%zu of the database, %zu fixtures): %zu matched, of which "
                "%zu after padding removal and %zu refused by rule\n",
                files.size(), fixture_start, files.size() - fixture_start, matched, padded,
                refused);
    std::string report;
    for (std::size_t i = 0; i < mismatches.size() && i < 40; ++i) report += mismatches[i] + "\n";
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches:\n" << report;
    EXPECT_EQ(matched, files.size());
}

}  // namespace
}  // namespace tarn
