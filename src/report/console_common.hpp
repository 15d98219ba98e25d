// Pieces that the pretty and terse writers share: the texts of names, headers and listing lines,
// the results sections and the summary line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.hpp"

namespace tarn::console {

// The digits of `value` in decimal, whatever the locale says.
[[nodiscard]] std::string decimal(std::uint64_t value);

// "1 {noun}" or "{count} {noun}s" (0 included).
[[nodiscard]] std::string counted(std::uint64_t count, std::string_view noun);

// " <{seconds}s>" with three decimals: how a test's execution time is shown.
[[nodiscard]] std::string execution_time_text(Duration time);

// "test {name} ... " or "test {name} - {mode} ... "; a name marked pad-on-the-right is filled
// with spaces up to `name_width` bytes.
[[nodiscard]] std::string test_name_text(const TestDescriptor& desc, std::size_t name_width);

// "\nrunning {count} test(s)[ (shuffle seed: {seed})]\n"
[[nodiscard]] std::string run_header(std::uint64_t count, std::optional<std::uint64_t> seed);

// "test {name} has been running for over 60 seconds\n"
[[nodiscard]] std::string timeout_line(const TestDescriptor& desc);

// "{name}: {kind_word}\n"
[[nodiscard]] std::string listing_line(const TestDescriptor& desc, std::string_view kind_word);

// Writes the section "\n{kind}:\n", the captured output of every entry that has some (as
// lossy UTF-8), the header again and the entries' names sorted, four spaces in.
[[nodiscard]] IoStatus write_section(ConsoleOutput& out, std::string_view kind,
                                     const std::vector<TestOutput>& entries);

// Writes "\ntest result: ok|FAILED. {counts}; finished in {seconds}s\n\n".
[[nodiscard]] IoStatus write_summary_line(ConsoleOutput& out, const RunTally& tally,
                                          bool colored);

}  // namespace tarn::console
