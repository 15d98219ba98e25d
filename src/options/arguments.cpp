// Reading the argument list: options, their values and free arguments.
#include "options/parts.hpp"

#include <algorithm>

namespace tarn::options_parts {
namespace {

CommandLineError unrecognized(std::string_view name) {
    return {"Unrecognized option: '" + shown_in_message(name) + "'"};
}

CommandLineError missing_argument(std::string_view name) {
    return {"Argument to option '" + shown_in_message(name) + "' missing"};
}

// The number of bytes of the character that starts with `lead`. The arguments have been
// checked for UTF-8 already, so this only keeps a character of a short group in one piece.
std::size_t character_length(unsigned char lead) {
    // The ranges are tested from the top down: 0xE2 fails the test for 4 and gives 3, and 0xC3
    // falls through to 2.
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// One pass over the list with a shared cursor: read() takes the argument at next_, and
// take_next_as_value may take one more, so the loop does not see a consumed value again. The
// helpers return an error or nothing and put their results in given_. An object is good for one
// read(), which moves given_ out on success.
class ArgumentReader {
public:
    explicit ArgumentReader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    [[nodiscard]] std::variant<GivenOptions, CommandLineError> read() {
        // An empty list gives no options rather than an error, because next_ starts at 1 and the
        // loop is not entered.
        while (next_ < arguments_.size()) {
            const std::string& argument = arguments_[next_++];
            std::optional<CommandLineError> error;
            // The exact match has to come first, since "--" also passes the prefix test below.
            // What follows it is free, even text such as "--list".
            if (argument == "--") {
                while (next_ < arguments_.size()) given_.add_free_argument(arguments_[next_++]);
            } else if (argument.starts_with("--")) {
                error = read_long(std::string_view(argument).substr(2));
            } else if (argument.size() > 1 && argument.front() == '-') {
                // The size test in the condition leaves a lone "-" to the free arguments.
                error = read_short_group(std::string_view(argument).substr(1));
            } else {
                given_.add_free_argument(argument);
            }
            if (error) return *std::move(error);
        }
        return std::move(given_);
    }

private:
    [[nodiscard]] static std::optional<std::size_t> find_short(char name) {
        for (std::size_t i = 0; i < option_count; ++i) {
            if (option_entries[i].short_name == name) return i;
        }
        return std::nullopt;
    }

    [[nodiscard]] static std::optional<std::size_t> find_long(std::string_view name) {
        for (std::size_t i = 0; i < option_count; ++i) {
            // Without the empty test, "--=x", whose name is empty, would match the first entry
            // that has just a short name.
            if (!option_entries[i].long_name.empty() && option_entries[i].long_name == name) {
                return i;
            }
        }
        return std::nullopt;
    }

    // The text after "--": a name, and an inline value after the first "=".
    [[nodiscard]] std::optional<CommandLineError> read_long(std::string_view text) {
        // The first '=' splits, so "skip=a=b" has the name "skip" and the value "a=b". With no
        // '=', find gives npos and substr(0, npos) is the whole text.
        const std::size_t equals = text.find('=');
        const std::string_view name = text.substr(0, equals);
        const std::optional<std::string_view> inline_value =
            equals == std::string_view::npos ? std::nullopt
                                             : std::optional(text.substr(equals + 1));
        // A one-byte name is a short name written with two dashes.
        const std::optional<std::size_t> entry =
            name.size() == 1 ? find_short(name.front()) : find_long(name);
        if (!entry) return unrecognized(name);
        if (option_entries[*entry].kind == OptionKind::flag) {
            // Presence counts, not content: a flag written "--name=" has an empty inline value and
            // is refused too.
            if (inline_value) {
                return CommandLineError{"Option '" + std::string(name) +
                                        "' does not take an argument"};
            }
            given_.record(*entry, {});
            return std::nullopt;
        }
        if (inline_value) {
            given_.record(*entry, *inline_value);
            return std::nullopt;
        }
        return take_next_as_value(*entry, name);
    }

    // The text after a single "-": flags one after the other, until an option that takes a
    // value takes the rest of the text (or the next argument) as that value.
    [[nodiscard]] std::optional<CommandLineError> read_short_group(std::string_view group) {
        // If a is a flag and b takes a value, "-abc" records a, then b with the value "c", while
        // "-ab" sends b to the next argument. No '=' is split off here: "-b=c" gives b the value
        // "=c".
        std::size_t at = 0;
        while (at < group.size()) {
            const auto lead = static_cast<unsigned char>(group[at]);
            const std::size_t length = std::min(character_length(lead), group.size() - at);
            const std::string_view character = group.substr(at, length);
            at += length;
            const std::optional<std::size_t> entry =
                length == 1 ? find_short(character.front()) : std::nullopt;
            if (!entry) return unrecognized(character);
            if (option_entries[*entry].kind == OptionKind::flag) {
                given_.record(*entry, {});
                continue;
            }
            if (at < group.size()) {
                given_.record(*entry, group.substr(at));
                return std::nullopt;
            }
            return take_next_as_value(*entry, character);
        }
        return std::nullopt;
    }

    // The next argument is the value, whatever it looks like.
    [[nodiscard]] std::optional<CommandLineError> take_next_as_value(std::size_t entry,
                                                                     std::string_view name) {
        // read() has already moved next_ past the option, so this holds when the option came last.
        if (next_ >= arguments_.size()) return missing_argument(name);
        given_.record(entry, arguments_[next_++]);
        return std::nullopt;
    }

    const std::vector<std::string>& arguments_;
    GivenOptions given_;
    std::size_t next_ = 1;  // the program name is not read
};

}  // namespace

// at() throws on an index outside counts_ before the occurrence is stored, so the count and the
// list stay in step.
void GivenOptions::record(std::size_t entry, std::string_view value) {
    ++counts_.at(entry);
    occurrences_.push_back({entry, value});
}

// The first occurrence wins. An option given with an empty value yields an empty string, which
// callers can tell from nullopt, the answer for an option not given.
std::optional<std::string> GivenOptions::value(OptionKey key) const {
    if (!has(key)) return std::nullopt;
    for (const Occurrence& occurrence : occurrences_) {
        if (occurrence.entry == key.entry()) return std::string(occurrence.value);
    }
    return std::nullopt;
}

std::vector<std::string> GivenOptions::values(OptionKey key) const {
    std::vector<std::string> found;
    if (!has(key)) return found;
    for (const Occurrence& occurrence : occurrences_) {
        if (occurrence.entry == key.entry()) found.emplace_back(occurrence.value);
    }
    return found;
}

std::vector<std::string> GivenOptions::free_arguments() const {
    return {free_arguments_.begin(), free_arguments_.end()};
}

// The scan follows the table, not the command line: with two options repeated, the one earlier in
// option_entries is named. The short and long spelling of an option share one index, so mixing
// them counts as repeating.
std::optional<std::string_view> GivenOptions::first_repeated() const {
    for (std::size_t i = 0; i < option_count; ++i) {
        if (option_entries[i].kind != OptionKind::repeatable_value && counts_[i] > 1) {
            return key_of(option_entries[i]);
        }
    }
    return std::nullopt;
}

std::variant<GivenOptions, CommandLineError> read_arguments(
    const std::vector<std::string>& arguments) {
    return ArgumentReader(arguments).read();
}

}  // namespace tarn::options_parts
