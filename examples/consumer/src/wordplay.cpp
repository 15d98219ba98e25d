/*
 * Trims, splits and examines text one byte at a time. words() builds on trim(), and
 * count_words_in_file() sums words() over the lines. The views that trim() and words() return
 * point into the caller's text, which must outlive them.
 */
#include "wordplay/wordplay.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace wordplay {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    // Trimming before each pass leaves a non-blank first character, so end reaches at least 1 and
    // the loop advances.
    for (text = trim(text); !text.empty(); text = trim(text)) {
        std::size_t end = 0;
        while (end < text.size() && !is_blank(text[end])) ++end;
        found.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return found;
}

bool is_palindrome(std::string_view text) {
    std::string letters;
    for (const char c : text) {
        // Without the cast, a negative char would be undefined behaviour in isalpha.
        if (std::isalpha(static_cast<unsigned char>(c))) {
            letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // Half the letters suffice: an odd count's middle letter is skipped, and no letters gives
    // true.
    return std::equal(letters.begin(), letters.begin() + static_cast<std::ptrdiff_t>(letters.size() / 2),
                      letters.rbegin());
}

std::string shout(std::string_view text) {
    std::string loud(text);
    for (char& c : loud) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return loud;
}

std::size_t count_words_in_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    std::size_t count = 0;
    for (std::string line; std::getline(file, line);) count += words(line).size();
    return count;
}

}  // namespace wordplay
