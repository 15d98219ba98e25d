// The parameterized-string language of terminfo: a small stack machine whose % directives push
// parameters, constants and variables, compute, branch and print.
//
// The result matches the terminal library's own expansion byte for byte, quirks included,
// wherever a string is well formed: numbers are 32-bit and wrap, %c of 0 sends 0200, %i
// increments the first two parameters once, %s of a number prints nothing, and a string without
// any %p gets its parameters pushed in advance as in the older termcap convention. Where that
// library silently guesses, this expansion refuses with a reason instead: a malformed or
// unknown directive, a pop from an empty stack, a value pushed onto a full stack, and a
// division by zero are errors.
#include "terminal/terminal.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tarn {
namespace {

constexpr std::size_t parameter_count = 9;
constexpr std::size_t stack_limit = 20;   // the depth the terminal library keeps
constexpr int format_number_limit = 10000;  // the largest width or precision it accepts
constexpr std::size_t variable_count = 26;
// Termcap-style strings take at most two parameters (a row and a column).
constexpr int termcap_parameter_limit = 2;

enum class TokenKind {
    text,             // literal bytes
    percent_sign,     // %%
    print_number,     // %d %o %x %X %s with their printf-style format
    print_character,  // %c
    push_parameter,   // %p1 .. %p9
    push_constant,    // %'c' and %{nn}
    set_variable,     // %P[a-zA-Z]
    get_variable,     // %g[a-zA-Z]
    string_length,    // %l
    binary,           // %+ %- %* %/ %m %& %| %^ %= %> %< %A %O
    unary,            // %! %~
    increment,        // %i
    if_start,         // %?
    then_part,        // %t
    else_part,        // %e
    if_end,           // %;
};

struct Format {
    bool left = false;       // -
    bool plus = false;       // +
    bool space = false;      // space
    bool alternate = false;  // #
    bool zero = false;       // 0
    int width = 0;
    std::optional<int> precision;
    char conversion = 'd';  // d o x X s
};

struct Token {
    TokenKind kind = TokenKind::text;
    std::string_view source;  // the bytes of the capability this token stands for
    std::int32_t value = 0;   // parameter index, constant or variable index
    char operation = 0;       // for binary and unary
    Format format;
};

[[nodiscard]] Token make_token(TokenKind kind, std::int32_t value = 0, char operation = 0) {
    Token token;
    token.kind = kind;
    token.value = value;
    token.operation = operation;
    return token;
}

// The capability quoted for a message: printable ASCII as it is, everything else escaped.
[[nodiscard]] std::string quoted(std::string_view bytes) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string text = "\"";
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += byte;
        } else if (code >= 0x20 && code < 0x7f) {
            text += byte;
        } else {
            text += "\\x";
            text += hex_digits[code >> 4];
            text += hex_digits[code & 0xf];
        }
    }
    text += '"';
    return text;
}

// Splits a capability into tokens, or says what is malformed.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view capability) : text_(capability) {}

    [[nodiscard]] IoResult<std::vector<Token>> run() {
        std::vector<Token> tokens;
        while (position_ < text_.size()) {
            const std::size_t percent = text_.find('%', position_);
            if (percent != position_) {
                const std::size_t end = percent == std::string_view::npos ? text_.size() : percent;
                Token text = make_token(TokenKind::text);
                text.source = text_.substr(position_, end - position_);
                tokens.push_back(text);
                position_ = end;
                continue;
            }
            start_ = position_++;
            auto token = directive();
            if (!token.ok()) return token.error();
            token.value().source = text_.substr(start_, position_ - start_);
            tokens.push_back(token.value());
        }
        return tokens;
    }

private:
    [[nodiscard]] bool at_end() const { return position_ >= text_.size(); }
    [[nodiscard]] char peek() const { return text_[position_]; }

    [[nodiscard]] IoError malformed(std::string_view reason) const {
        std::string message(reason);
        message += ' ';
        message += quoted(text_.substr(start_, std::min(position_ + 1, text_.size()) - start_));
        return IoError::invalid_data(std::move(message));
    }

    // One directive, the % already consumed.
    [[nodiscard]] IoResult<Token> directive() {
        if (at_end()) return malformed("unfinished directive");
        const char code = text_[position_++];
        switch (code) {
            case '%': return make_token(TokenKind::percent_sign);
            case 'c': return make_token(TokenKind::print_character);
            case 'p': return parameter();
            case 'P': return variable(TokenKind::set_variable);
            case 'g': return variable(TokenKind::get_variable);
            case '\'': return character_constant();
            case '{': return number_constant();
            case 'l': return make_token(TokenKind::string_length);
            case 'i': return make_token(TokenKind::increment);
            case '?': return make_token(TokenKind::if_start);
            case 't': return make_token(TokenKind::then_part);
            case 'e': return make_token(TokenKind::else_part);
            case ';': return make_token(TokenKind::if_end);
            case '+': case '-': case '*': case '/': case 'm': case '&': case '|': case '^':
            case '=': case '>': case '<': case 'A': case 'O':
                return make_token(TokenKind::binary, 0, code);
            case '!': case '~':
                return make_token(TokenKind::unary, 0, code);
            default:
                --position_;
                return format();
        }
    }

    [[nodiscard]] IoResult<Token> parameter() {
        if (at_end() || peek() < '1' || peek() > '9') {
            return malformed("parameter number other than 1 to 9 in");
        }
        const std::int32_t index = peek() - '1';
        ++position_;
        return make_token(TokenKind::push_parameter, index);
    }

    [[nodiscard]] IoResult<Token> variable(TokenKind kind) {
        if (at_end()) return malformed("unknown variable in");
        const char name = peek();
        std::int32_t index = 0;
        if (name >= 'a' && name <= 'z') {
            index = name - 'a';
        } else if (name >= 'A' && name <= 'Z') {
            index = static_cast<std::int32_t>(variable_count) + (name - 'A');
        } else {
            return malformed("unknown variable in");
        }
        ++position_;
        return make_token(kind, index);
    }

    [[nodiscard]] IoResult<Token> character_constant() {
        if (position_ + 1 >= text_.size() || text_[position_ + 1] != '\'') {
            return malformed("unfinished character constant");
        }
        const auto value = static_cast<unsigned char>(text_[position_]);
        position_ += 2;
        return make_token(TokenKind::push_constant, value);
    }

    [[nodiscard]] IoResult<Token> number_constant() {
        std::int64_t value = 0;
        const std::size_t first_digit = position_;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            value = value * 10 + (peek() - '0');
            if (value > std::numeric_limits<std::int32_t>::max()) {
                return malformed("number constant out of range in");
            }
            ++position_;
        }
        if (position_ == first_digit || at_end() || peek() != '}') {
            return malformed("malformed number constant");
        }
        ++position_;
        return make_token(TokenKind::push_constant, static_cast<std::int32_t>(value));
    }

    // %[[:]flags][width[.precision]][doxXs]. Without the colon, - and + right after the % are
    // the subtraction and addition operators, so only # and space can lead a format there.
    [[nodiscard]] IoResult<Token> format() {
        Format style;
        const bool colon = !at_end() && peek() == ':';
        if (colon) ++position_;
        for (; !at_end(); ++position_) {
            const char flag = peek();
            if (flag == '#') {
                style.alternate = true;
            } else if (flag == ' ') {
                style.space = true;
            } else if (flag == '0') {
                style.zero = true;
            } else if (colon && flag == '-') {
                style.left = true;
            } else if (colon && flag == '+') {
                style.plus = true;
            } else {
                break;
            }
        }
        auto width = digits();
        if (!width) return malformed("width out of range in");
        style.width = *width;
        if (!at_end() && peek() == '.') {
            ++position_;
            auto precision = digits();
            if (!precision) return malformed("precision out of range in");
            style.precision = *precision;
        }
        if (at_end()) return malformed("unfinished directive");
        const char conversion = peek();
        if (conversion != 'd' && conversion != 'o' && conversion != 'x' && conversion != 'X' &&
            conversion != 's') {
            if (position_ == start_ + 1) return malformed("unknown directive");
            return malformed("malformed format");
        }
        ++position_;
        style.conversion = conversion;
        Token token = make_token(TokenKind::print_number);
        token.format = style;
        return token;
    }

    // A run of decimal digits (possibly none, giving 0); none when it exceeds the limit.
    [[nodiscard]] std::optional<int> digits() {
        int value = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            value = value * 10 + (peek() - '0');
            if (value > format_number_limit) return std::nullopt;
            ++position_;
        }
        return value;
    }

    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t start_ = 0;
};

// printf's integer and string conversions, for the flags the language allows.
[[nodiscard]] std::string format_value(const Format& style, std::int32_t value) {
    std::string prefix;
    std::string digits;
    if (style.conversion != 's') {
        std::uint32_t magnitude = static_cast<std::uint32_t>(value);
        int base = 10;
        if (style.conversion == 'd') {
            if (value < 0) {
                magnitude = 0u - magnitude;
                prefix = "-";
            } else if (style.plus) {
                prefix = "+";
            } else if (style.space) {
                prefix = " ";
            }
        } else {
            base = style.conversion == 'o' ? 8 : 16;
        }
        std::array<char, 16> buffer{};
        const auto converted = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                             magnitude, base);
        digits.assign(buffer.data(), converted.ptr);
        if (style.conversion == 'X') {
            for (char& digit : digits) {
                if (digit >= 'a' && digit <= 'f') digit = static_cast<char>(digit - 'a' + 'A');
            }
        }
        // A precision is the least number of digits; zero with precision 0 prints no digit.
        if (style.precision) {
            if (*style.precision == 0 && magnitude == 0) digits.clear();
            if (digits.size() < static_cast<std::size_t>(*style.precision)) {
                digits.insert(0, static_cast<std::size_t>(*style.precision) - digits.size(), '0');
            }
        }
        if (style.alternate && style.conversion == 'o' && (digits.empty() || digits[0] != '0')) {
            digits.insert(0, 1, '0');
        }
        if (style.alternate && magnitude != 0 && (style.conversion == 'x' || style.conversion == 'X')) {
            prefix = style.conversion == 'x' ? "0x" : "0X";
        }
    }
    // A number printed with %s is no string: it prints as the empty string, padded.
    const std::size_t length = prefix.size() + digits.size();
    const std::size_t width = static_cast<std::size_t>(style.width);
    if (length >= width) return prefix + digits;
    const std::size_t padding = width - length;
    if (style.left) return prefix + digits + std::string(padding, ' ');
    if (style.zero && !style.precision && style.conversion != 's') {
        return prefix + std::string(padding, '0') + digits;
    }
    return std::string(padding, ' ') + prefix + digits;
}

// How many parameters the termcap convention pushes before a string without %p runs. The count
// is the terminal library's: each printing or operating directive that finds no value pushed by
// the string itself counts one parameter (a binary operator too), two at most; %P and %t count
// nothing, and %s, %l and the unary operators leave a pushed value in place.
[[nodiscard]] int termcap_parameters(const std::vector<Token>& tokens) {
    int depth = 0;
    int count = 0;
    const auto need_one = [&](bool consumes) {
        if (depth > 0) {
            if (consumes) --depth;
        } else if (count < termcap_parameter_limit) {
            ++count;
        }
    };
    for (const Token& token : tokens) {
        switch (token.kind) {
            case TokenKind::push_parameter: return 0;
            case TokenKind::push_constant:
            case TokenKind::get_variable: ++depth; break;
            case TokenKind::print_number: need_one(token.format.conversion != 's'); break;
            case TokenKind::print_character:
            case TokenKind::binary: need_one(true); break;
            case TokenKind::string_length:
            case TokenKind::unary: need_one(false); break;
            default: break;
        }
    }
    return count;
}

[[nodiscard]] IoResult<std::int32_t> apply_binary(char operation, std::int32_t x, std::int32_t y) {
    // Arithmetic wraps at 32 bits, as the terminal library's int does on every machine we run.
    const auto ux = static_cast<std::uint32_t>(x);
    const auto uy = static_cast<std::uint32_t>(y);
    switch (operation) {
        case '+': return static_cast<std::int32_t>(ux + uy);
        case '-': return static_cast<std::int32_t>(ux - uy);
        case '*': return static_cast<std::int32_t>(ux * uy);
        case '/':
        case 'm':
            if (y == 0) return IoError::invalid_data("division by zero");
            if (x == std::numeric_limits<std::int32_t>::min() && y == -1) {
                return operation == '/' ? x : 0;
            }
            return operation == '/' ? x / y : x % y;
        case '&': return x & y;
        case '|': return x | y;
        case '^': return x ^ y;
        case '=': return x == y ? 1 : 0;
        case '>': return x > y ? 1 : 0;
        case '<': return x < y ? 1 : 0;
        case 'A': return x != 0 && y != 0 ? 1 : 0;
        default: return x != 0 || y != 0 ? 1 : 0;  // 'O'
    }
}

// Runs the tokens of one capability. Variables of both kinds live for this one expansion:
// static variables that outlived a call would make a colour's bytes depend on what was written
// before, and no capability we write relies on them surviving.
class Machine {
public:
    Machine(const std::vector<Token>& tokens, const std::array<std::int32_t, parameter_count>& params)
        : tokens_(tokens), params_(params) {}

    [[nodiscard]] IoResult<std::string> run() {
        const int termcap_count = termcap_parameters(tokens_);
        termcap_ = termcap_count > 0;
        for (int i = termcap_count - 1; i >= 0; --i) {
            stack_.push_back(params_[static_cast<std::size_t>(i)]);
        }
        for (std::size_t index = 0; index < tokens_.size(); ++index) {
            const Token& token = tokens_[index];
            auto step = execute(token, index);
            if (!step.ok()) {
                IoError error = step.error();
                error.message += " at " + quoted(token.source);
                return error;
            }
        }
        // The output is a C string to the terminal library: a %c that printed a NUL ends it.
        if (const std::size_t nul = output_.find('\0'); nul != std::string::npos) {
            output_.resize(nul);
        }
        return std::move(output_);
    }

private:
    [[nodiscard]] IoStatus push(std::int32_t value) {
        if (stack_.size() >= stack_limit) {
            return IoError::invalid_data("stack overflow (more than 20 values)");
        }
        stack_.push_back(value);
        return {};
    }

    [[nodiscard]] IoResult<std::int32_t> pop() {
        if (stack_.empty()) return IoError::invalid_data("pop from an empty stack");
        const std::int32_t value = stack_.back();
        stack_.pop_back();
        return value;
    }

    // Executes one token; `index` moves on to the token before the next one to run.
    [[nodiscard]] IoStatus execute(const Token& token, std::size_t& index) {
        switch (token.kind) {
            case TokenKind::text: output_ += token.source; break;
            case TokenKind::percent_sign: output_ += '%'; break;
            case TokenKind::print_number: {
                auto value = pop();
                if (!value.ok()) return value.error();
                output_ += format_value(token.format, value.value());
                break;
            }
            case TokenKind::print_character: {
                auto value = pop();
                if (!value.ok()) return value.error();
                // NUL would end the string, so the terminal library sends 0200 for 0.
                output_ += value.value() == 0 ? '\x80' : static_cast<char>(value.value() & 0xff);
                break;
            }
            case TokenKind::push_parameter:
                return push(params_[static_cast<std::size_t>(token.value)]);
            case TokenKind::push_constant: return push(token.value);
            case TokenKind::set_variable: {
                auto value = pop();
                if (!value.ok()) return value.error();
                variables_[static_cast<std::size_t>(token.value)] = value.value();
                break;
            }
            case TokenKind::get_variable:
                return push(variables_[static_cast<std::size_t>(token.value)]);
            case TokenKind::string_length: {
                // The stack holds only numbers, whose string is empty.
                auto value = pop();
                if (!value.ok()) return value.error();
                return push(0);
            }
            case TokenKind::binary: {
                auto y = pop();
                if (!y.ok()) return y.error();
                auto x = pop();
                if (!x.ok()) return x.error();
                auto result = apply_binary(token.operation, x.value(), y.value());
                if (!result.ok()) return result.error();
                return push(result.value());
            }
            case TokenKind::unary: {
                auto x = pop();
                if (!x.ok()) return x.error();
                const std::int32_t value = x.value();
                return push(token.operation == '!' ? (value == 0 ? 1 : 0) : ~value);
            }
            case TokenKind::increment: increment_first_two(); break;
            case TokenKind::then_part: {
                auto condition = pop();
                if (!condition.ok()) return condition.error();
                if (condition.value() == 0) index = skip_past(index, true);
                break;
            }
            case TokenKind::else_part: index = skip_past(index, false); break;
            case TokenKind::if_start:
            case TokenKind::if_end: break;
        }
        return {};
    }

    // %i adds one to the first two parameters, once per expansion. Under the termcap
    // convention the terminal library also stores them into the two bottom stack slots (which
    // hold the parameters in reverse order, so the two swap places); we do the same.
    void increment_first_two() {
        if (incremented_) return;
        incremented_ = true;
        for (std::size_t i = 0; i < 2; ++i) {
            params_[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(params_[i]) + 1u);
            if (termcap_ && i < stack_.size()) stack_[i] = params_[i];
        }
    }

    // From a false %t: the index of the %e or %; at this nesting level (execution goes on
    // after it). From %e: the index of the %; that ends it. The end of the string when missing.
    [[nodiscard]] std::size_t skip_past(std::size_t index, bool stop_at_else) const {
        int level = 0;
        for (++index; index < tokens_.size(); ++index) {
            const TokenKind kind = tokens_[index].kind;
            if (kind == TokenKind::if_start) {
                ++level;
            } else if (kind == TokenKind::if_end) {
                if (level == 0) return index;
                --level;
            } else if (kind == TokenKind::else_part && stop_at_else && level == 0) {
                return index;
            }
        }
        return index;
    }

    const std::vector<Token>& tokens_;
    std::array<std::int32_t, parameter_count> params_;
    std::vector<std::int32_t> stack_;
    std::array<std::int32_t, 2 * variable_count> variables_{};  // a-z, then A-Z
    std::string output_;
    bool termcap_ = false;
    bool incremented_ = false;
};

}  // namespace

IoResult<std::string> expand_capability(std::string_view capability,
                                        const std::vector<std::int64_t>& params) {
    // A capability is a C string to the terminal library: it ends at its first NUL.
    capability = capability.substr(0, capability.find('\0'));
    const auto fail = [&](const IoError& error) {
        return IoError::invalid_data("cannot expand terminal capability " + quoted(capability) +
                                     ": " + error.message);
    };
    if (params.size() > parameter_count) {
        return fail(IoError::invalid_data("more than nine parameters"));
    }
    std::array<std::int32_t, parameter_count> numbers{};
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Parameters are C ints to the terminal library; larger values keep their low 32 bits.
        numbers[i] = static_cast<std::int32_t>(static_cast<std::uint64_t>(params[i]));
    }
    auto tokens = Tokenizer(capability).run();
    if (!tokens.ok()) return fail(tokens.error());
    auto expanded = Machine(tokens.value(), numbers).run();
    if (!expanded.ok()) return fail(expanded.error());
    return expanded;
}

}  // namespace tarn
