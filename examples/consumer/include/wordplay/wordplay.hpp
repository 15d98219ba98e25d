// A few text functions, small enough to show what testing them with tarn looks like.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wordplay {

// `text` without the spaces and tabs at either end.
[[nodiscard]] std::string_view trim(std::string_view text);

// The words of `text`: the runs of characters between spaces and tabs.
[[nodiscard]] std::vector<std::string_view> words(std::string_view text);

// Whether `text` reads the same backwards, letters only and ignoring ASCII case.
[[nodiscard]] bool is_palindrome(std::string_view text);

// `text` with ASCII letters in upper case.
[[nodiscard]] std::string shout(std::string_view text);

// The number of words in the file at `path`, line by line. Throws std::runtime_error when the
// file cannot be read.
[[nodiscard]] std::size_t count_words_in_file(const std::filesystem::path& path);

}  // namespace wordplay
