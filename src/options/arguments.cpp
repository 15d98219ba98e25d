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
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

class ArgumentReader {
public:
    explicit ArgumentReader(const std::vector<std::string>& arguments)
        : arguments_(arguments), given_(build_parser_table()) {}

    [[nodiscard]] std::variant<GivenOptions, CommandLineError> read() {
        while (next_ < arguments_.size()) {
            const std::string& argument = arguments_[next_++];
            std::optional<CommandLineError> error;
            if (argument == "--") {
                while (next_ < arguments_.size()) given_.add_free_argument(arguments_[next_++]);
            } else if (argument.starts_with("--")) {
                error = read_long(std::string_view(argument).substr(2));
            } else if (argument.size() > 1 && argument.front() == '-') {
                error = read_short_group(std::string_view(argument).substr(1));
            } else {
                given_.add_free_argument(argument);
            }
            if (error) return *std::move(error);
        }
        return std::move(given_);
    }

private:
    [[nodiscard]] std::optional<std::size_t> find_short(char name) const {
        const auto& table = given_.table();
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].short_name == name) return i;
        }
        return std::nullopt;
    }

    [[nodiscard]] std::optional<std::size_t> find_long(std::string_view name) const {
        const auto& table = given_.table();
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (!table[i].long_name.empty() && table[i].long_name == name) return i;
        }
        return std::nullopt;
    }

    // The text after "--": a name, and an inline value after the first "=".
    [[nodiscard]] std::optional<CommandLineError> read_long(std::string_view text) {
        const std::size_t equals = text.find('=');
        const std::string_view name = text.substr(0, equals);
        const std::optional<std::string_view> inline_value =
            equals == std::string_view::npos ? std::nullopt
                                             : std::optional(text.substr(equals + 1));
        // A one-byte name is a short name written with two dashes.
        const std::optional<std::size_t> entry =
            name.size() == 1 ? find_short(name.front()) : find_long(name);
        if (!entry) return unrecognized(name);
        if (given_.table()[*entry].kind == OptionKind::flag) {
            if (inline_value) {
                return CommandLineError{"Option '" + std::string(name) +
                                        "' does not take an argument"};
            }
            given_.record(*entry, {});
            return std::nullopt;
        }
        if (inline_value) {
            given_.record(*entry, std::string(*inline_value));
            return std::nullopt;
        }
        return take_next_as_value(*entry, name);
    }

    // The text after a single "-": flags one after the other, until an option that takes a
    // value takes the rest of the text (or the next argument) as that value.
    [[nodiscard]] std::optional<CommandLineError> read_short_group(std::string_view group) {
        std::size_t at = 0;
        while (at < group.size()) {
            const auto lead = static_cast<unsigned char>(group[at]);
            const std::size_t length = std::min(character_length(lead), group.size() - at);
            const std::string_view character = group.substr(at, length);
            at += length;
            const std::optional<std::size_t> entry =
                length == 1 ? find_short(character.front()) : std::nullopt;
            if (!entry) return unrecognized(character);
            if (given_.table()[*entry].kind == OptionKind::flag) {
                given_.record(*entry, {});
                continue;
            }
            if (at < group.size()) {
                given_.record(*entry, std::string(group.substr(at)));
                return std::nullopt;
            }
            return take_next_as_value(*entry, character);
        }
        return std::nullopt;
    }

    // The next argument is the value, whatever it looks like.
    [[nodiscard]] std::optional<CommandLineError> take_next_as_value(std::size_t entry,
                                                                     std::string_view name) {
        if (next_ >= arguments_.size()) return missing_argument(name);
        given_.record(entry, arguments_[next_++]);
        return std::nullopt;
    }

    const std::vector<std::string>& arguments_;
    GivenOptions given_;
    std::size_t next_ = 1;  // the program name is not read
};

}  // namespace

GivenOptions::GivenOptions(std::vector<OptionSpec> table)
    : table_(std::move(table)), occurrences_(table_.size()) {}

void GivenOptions::record(std::size_t entry, std::string value) {
    occurrences_.at(entry).push_back(std::move(value));
}

const std::vector<std::string>& GivenOptions::occurrences(std::string_view key) const {
    for (std::size_t i = 0; i < table_.size(); ++i) {
        if (key_of(table_[i]) == key) return occurrences_[i];
    }
    static const std::vector<std::string> none;
    return none;
}

bool GivenOptions::has(std::string_view key) const { return !occurrences(key).empty(); }

std::optional<std::string> GivenOptions::value(std::string_view key) const {
    const auto& found = occurrences(key);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::vector<std::string> GivenOptions::values(std::string_view key) const {
    return occurrences(key);
}

std::optional<std::string> GivenOptions::first_repeated() const {
    for (std::size_t i = 0; i < table_.size(); ++i) {
        if (table_[i].kind != OptionKind::repeatable_value && occurrences_[i].size() > 1) {
            return key_of(table_[i]);
        }
    }
    return std::nullopt;
}

std::variant<GivenOptions, CommandLineError> read_arguments(
    const std::vector<std::string>& arguments) {
    return ArgumentReader(arguments).read();
}

}  // namespace tarn::options_parts
