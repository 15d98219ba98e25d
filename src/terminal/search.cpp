// Finding the entry of the terminal named by TERM in the terminfo directories.
#include "terminal/terminal.hpp"
#include "os/fd.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace tarn {
namespace {

// What an empty part of TERMINFO_DIRS stands for.
constexpr std::string_view default_directory = "/usr/share/terminfo";
constexpr std::array<std::string_view, 4> system_directories = {
    "/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"};
// Compiled entries are at most 32 KiB; a larger file is no entry, and reading stops there.
constexpr std::size_t entry_size_limit = 64 * 1024;

// The first character of valid UTF-8 text, as its bytes and its code point.
struct FirstCharacter {
    std::string_view bytes;
    std::uint32_t code = 0;
};

[[nodiscard]] FirstCharacter first_character(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(text[k]) & 0x3fu);
    }
    return {text.substr(0, length), code};
}

[[nodiscard]] std::string lowercase_hex(std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    return text;
}

[[nodiscard]] std::string join(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

[[nodiscard]] bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// The home directory of the account running the process, from the password database.
[[nodiscard]] std::optional<std::string> account_home_directory() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    while (true) {
        passwd record{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
            return std::nullopt;
        }
        return std::string(found->pw_dir);
    }
}

// The bytes of a regular file of plausible size; none for anything else. Opening does not
// block (a FIFO placed where an entry belongs must not stall the run).
[[nodiscard]] std::optional<std::string> read_entry_file(const std::string& path) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::string bytes;
    std::array<char, 4096> chunk{};
    while (bytes.size() <= entry_size_limit) {
        const ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) return bytes;
        bytes.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return std::nullopt;
}

// The entry of `term` in the first directory that has it; none when no directory has it or
// when the file found is not a usable entry.
[[nodiscard]] std::optional<TerminalDescription> look_up(const std::string& term,
                                                         const EnvironmentLookup& environment) {
    if (term.empty()) return std::nullopt;
    const FirstCharacter first = first_character(term);
    const std::string hex = lowercase_hex(first.code);
    for (const std::string& directory : terminfo_directories(environment)) {
        if (!exists(directory)) continue;
        for (const std::string_view subdirectory : {first.bytes, std::string_view(hex)}) {
            const std::string path = join(join(directory, subdirectory), term);
            if (!exists(path)) continue;
            const auto bytes = read_entry_file(path);
            if (!bytes) return std::nullopt;
            return parse_terminfo(*bytes);
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> terminfo_directories(const EnvironmentLookup& environment) {
    std::vector<std::string> directories;
    if (auto terminfo = environment("TERMINFO")) directories.push_back(std::move(*terminfo));

    const auto dirs = environment("TERMINFO_DIRS");
    if (dirs && is_valid_utf8(*dirs)) {
        std::string_view rest = *dirs;
        while (true) {
            const std::size_t colon = rest.find(':');
            const std::string_view part = rest.substr(0, colon);
            directories.emplace_back(part.empty() ? default_directory : part);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return directories;
    }

    // An empty HOME names no directory; it does not send us to the password database either.
    std::optional<std::string> home = environment("HOME");
    if (!home) home = account_home_directory();
    if (home && !home->empty()) directories.push_back(join(*home, ".terminfo"));
    directories.insert(directories.end(), system_directories.begin(), system_directories.end());
    return directories;
}

std::optional<TerminalDescription> find_terminal_description(
    const EnvironmentLookup& environment) {
    const auto term = environment("TERM");
    if (!term || !is_valid_utf8(*term)) return std::nullopt;
    if (auto description = look_up(*term, environment)) return description;
    if (environment("MSYSCON") == "mintty.exe") return builtin_terminal_description();
    return std::nullopt;
}

}  // namespace tarn
