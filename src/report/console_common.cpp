/*
 * Builds the fixed texts of the console report and writes its larger parts, the results sections
 * and the closing summary line. The text helpers only return strings, with decimal at the bottom
 * of every count, while the two write functions send their pieces to a ConsoleOutput in order and
 * hand a failed write back to the caller. No state is kept between calls. Captured output passes
 * through a lossy UTF-8 decoder and a piece buffer, so a large one need not be turned into one
 * string first.
 */
#include "report/console_common.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "report/pieces.hpp"
#include "text/text.hpp"

namespace tarn {

namespace console {

std::string decimal(std::uint64_t value) {
    std::array<char, 24> buffer{};
    // The largest 64-bit value has 20 digits, so the buffer always suffices and the result needs
    // no error check. to_chars writes no terminator, hence the string is built from the end
    // pointer.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::string counted(std::uint64_t count, std::string_view noun) {
    std::string text = decimal(count);
    text += ' ';
    text += noun;
    if (count != 1) text += 's';
    return text;
}

std::string execution_time_text(Duration time) {
    return " <" + text::fixed_seconds(time, 3) + "s>";
}

namespace {

// The kind of test a name is shown with; an ignored test shows none.
std::string_view mode_of(const TestDescriptor& desc) {
    // The first match wins: an ignored test shows no mode even if it should panic, and "should
    // panic" hides "compile fail".
    if (desc.ignore) return {};
    if (desc.failure_expectation.kind != FailureExpectation::Kind::no) return "should panic";
    if (desc.compile_fail) return "compile fail";
    if (desc.no_run) return "compile";
    return {};
}

}  // namespace

std::string test_name_text(const TestDescriptor& desc, std::size_t name_width) {
    std::string text = "test " + desc.name;
    // The size test also keeps the unsigned subtraction below from wrapping when a name is longer
    // than the column. Padding comes before the mode, so a 3-byte name in a width of 5 gets two
    // spaces and the modes line up.
    if (desc.name_padding == NamePadding::pad_on_right && desc.name.size() < name_width) {
        text.append(name_width - desc.name.size(), ' ');
    }
    if (const std::string_view mode = mode_of(desc); !mode.empty()) {
        text += " - ";
        text += mode;
    }
    text += " ... ";
    return text;
}

std::string run_header(std::uint64_t count, std::optional<std::uint64_t> seed) {
    std::string text = "\nrunning " + counted(count, "test");
    if (seed) text += " (shuffle seed: " + decimal(*seed) + ")";
    text += '\n';
    return text;
}

std::string timeout_line(const TestDescriptor& desc) {
    return "test " + desc.name + " has been running for over " +
           decimal(LONG_TEST_WARNING_SECONDS) + " seconds\n";
}

std::string listing_line(const TestDescriptor& desc, std::string_view kind_word) {
    std::string line = desc.name;
    line += ": ";
    line += kind_word;
    line += '\n';
    return line;
}

IoStatus write_section(ConsoleOutput& out, std::string_view kind,
                       const std::vector<TestOutput>& entries) {
    std::string header = "\n";
    header.append(kind).append(":\n");
    TARN_TRY(out.write(header));

    // The outputs go out as one block, in large pieces when it is large.
    PieceBuffer block(out);
    bool block_started = false;
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const TestOutput& entry : entries) {
        // Taken before the check for empty output, so a test that printed nothing is still in the
        // list of names. The views point into the entries, which stay unchanged throughout.
        names.emplace_back(entry.desc.name);
        if (entry.output.empty()) continue;
        // One blank line sets the outputs off from the header; it is added once, and not at all
        // when no entry has output.
        if (!block_started) block.text() += '\n';
        block_started = true;
        block.text() += "---- " + entry.desc.name + " stdout ----\n";
        // A slice may end inside a character, so the decoder carries state from one slice to the
        // next. Each entry gets a fresh one, which keeps a cut-off character at the end of one
        // output from running into the next.
        text::LossyUtf8Stream decoder;
        TARN_TRY(block.add_in_slices(entry.output, [&](std::string_view slice, std::string& into) {
            decoder.decode(slice, into);
        }));
        decoder.finish(block.text());
        block.text() += '\n';
    }
    // The block has to go out before the direct writes below, or the second header could overtake
    // buffered output.
    TARN_TRY(block.write());

    TARN_TRY(out.write(header));
    // string_view compares bytes as unsigned char, which is the byte-wise order wanted here.
    std::stable_sort(names.begin(), names.end());
    for (const std::string_view name : names) {
        std::string line = "    ";
        line += name;
        line += '\n';
        TARN_TRY(out.write(line));
    }
    return {};
}

// "1 flaky; " while retries are on; nothing otherwise, so that the line keeps its bytes.
std::string flaky_count(const RunTally& tally) {
    return tally.count_flaky ? decimal(tally.flaky) + " flaky; " : std::string();
}

IoStatus write_summary_line(ConsoleOutput& out, const RunTally& tally, bool colored) {
    TARN_TRY(out.write("\ntest result: "));
    if (tally.succeeded()) {
        TARN_TRY(out.write_colored("ok", Color::green, colored));
    } else {
        TARN_TRY(out.write_colored("FAILED", Color::red, colored));
    }
    // A run without a measured time is reported as taking zero seconds.
    const Duration run_time = tally.execution_time.value_or(Duration::zero());
    return out.write(". " + decimal(tally.passed) + " passed; " + decimal(tally.failed) +
                     " failed; " + decimal(tally.ignored) + " ignored; " +
                     decimal(tally.measured) + " measured; " + decimal(tally.filtered_out) +
                     " filtered out; " + flaky_count(tally) + "finished in " +
                     text::fixed_seconds(run_time, 2) + "s\n\n");
}

}  // namespace console

std::string bench_summary_text(const BenchSummary& summary) {
    // Digits in groups of three, so that large nanosecond counts stay readable.
    const auto grouped = [](std::uint64_t value) {
        const std::string digits = console::decimal(value);
        std::string text;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            // A comma goes before a digit when the number of digits left, itself included, is a
            // multiple of three: 1234567 gets one at positions 1 and 4 and reads 1,234,567.
            // Position 0 is excluded so that 123456 does not start with a comma.
            if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
            text += digits[i];
        }
        return text;
    };
    return grouped(summary.median_ns) + " ns/iter (+/- " + grouped(summary.deviation_ns) + ")";
}

}  // namespace tarn
