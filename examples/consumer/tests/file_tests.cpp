// Tests that read real files: a fixture gives each test a file of its own and removes it after.
#include <tarn/test.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "wordplay/wordplay.hpp"

namespace tests::files {

// Set-up (the constructor) creates an empty file in the temporary directory; tear-down (the
// destructor) removes it, also after a failed test.
struct TextFile {
    TextFile() { write(""); }
    ~TextFile() { std::filesystem::remove(path); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    void write(std::string_view text) const {
        std::ofstream file(path);
        file << text;
        TARN_ASSERT(file.good(), "cannot write ", path.string());
    }

    // Tests run in parallel, so each file gets a name of its own.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("wordplay-" + std::to_string(std::random_device{}()) + ".txt");
};

TARN_TEST_FIXTURE(TextFile, a_file_that_is_gone_cannot_be_read,
                  tarn::kind(tarn::TestKind::integration)) {
    std::filesystem::remove(fixture.path);
    TARN_CHECK_THROWS(wordplay::count_words_in_file(fixture.path), std::runtime_error);
}

struct Text {
    std::string_view content;
    std::size_t words;
};

// One fresh file per case.
TARN_TEST_FIXTURE_CASES(TextFile, words_are_counted_on_every_line, const Text& text,
                        tarn::named("empty", Text{"", 0}),
                        tarn::named("one_line", Text{"one two", 2}),
                        tarn::named("blank_lines", Text{"one\n\n  two\tthree\n", 3}),
                        tarn::kind(tarn::TestKind::integration)) {
    fixture.write(text.content);
    TARN_CHECK_EQ(wordplay::count_words_in_file(fixture.path), text.words);
}

}  // namespace tests::files
