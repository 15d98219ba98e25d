// The trace module against this test executable's own code: names for functions the dynamic
// symbol table leaves out, the file and line of each frame, and the frames of inlined calls.
#include "trace/trace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarn::trace::Frame;

// Takes real return addresses from small helper functions and checks that the trace module turns
// them back into function names, files and lines. Each helper notes the line of its own call
// through `__LINE__ + 1`, so the expected number follows when code moves. The tests then pass the
// addresses to `symbolise`, `format_stack_trace` or `source_line_of` and compare the answers with
// those lines. Two made-up addresses cover the case where nothing can be found.
constexpr const char* this_file = "tests/unit/trace_test.cpp";

// The address its caller continues at, as a stack walk would record it.
[[gnu::noinline]] void* return_address() {
    void* address = __builtin_return_address(0);
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
    return address;
}

// Kept out of line so that the address belongs to a function of this name.
[[gnu::noinline]] std::vector<void*> caller_with_line(int& line) {
    // The call must stay on the very next line; anything put between the two, even a comment,
    // makes the noted number wrong.
    line = __LINE__ + 1;
    std::vector<void*> frames{return_address()};
    return frames;
}

// Forced inline, so it has no return address of its own: the single address recorded lies in the
// caller but stands for two source functions.
[[gnu::always_inline]] inline void* inlined_helper(int& line) {
    line = __LINE__ + 1;
    return return_address();
}

[[gnu::noinline]] std::vector<void*> caller_of_inlined(int& helper_line, int& call_line) {
    call_line = __LINE__ + 1;
    std::vector<void*> frames{inlined_helper(helper_line)};
    return frames;
}

bool ends_with(const std::string& text, const std::string& tail) {
    // The size is checked first, because the unsigned subtraction would wrap around for a text
    // shorter than the tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Trace, FrameNamesTheFunctionAndTheLineOfTheCall) {
    ASSERT_TRUE(tarn::trace::debug_info_reader_available()) << "libdw1 is installed";
    int line = 0;
    const std::vector<void*> addresses = caller_with_line(line);
    const std::vector<Frame> frames = tarn::trace::symbolise(addresses);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].function.find("caller_with_line(int&)"), std::string::npos)
        << frames[0].function;
    ASSERT_TRUE(frames[0].source.has_value());
    EXPECT_EQ(frames[0].source->file, this_file) << "paths stay as the build recorded them";
    EXPECT_EQ(frames[0].source->line, static_cast<std::uint32_t>(line));
    // Depends on the name of the test executable, so renaming the build target breaks this check.
    EXPECT_TRUE(ends_with(frames[0].module, "trace_test")) << frames[0].module;
}

TEST(Trace, InlinedCallsGetFramesOfTheirOwn) {
    int helper_line = 0;
    int call_line = 0;
    const std::vector<void*> addresses = caller_of_inlined(helper_line, call_line);
    const std::vector<Frame> frames = tarn::trace::symbolise(addresses);
    // One address gives two frames, the innermost first: the inlined helper with its line, then
    // the function that holds the code with the line of its call.
    ASSERT_EQ(frames.size(), 2u) << tarn::trace::format_frames(frames);
    EXPECT_NE(frames[0].function.find("inlined_helper"), std::string::npos) << frames[0].function;
    ASSERT_TRUE(frames[0].source.has_value());
    EXPECT_EQ(frames[0].source->line, static_cast<std::uint32_t>(helper_line));
    EXPECT_NE(frames[1].function.find("caller_of_inlined"), std::string::npos)
        << frames[1].function;
    ASSERT_TRUE(frames[1].source.has_value());
    EXPECT_EQ(frames[1].source->file, this_file);
    EXPECT_EQ(frames[1].source->line, static_cast<std::uint32_t>(call_line));
}

TEST(Trace, FormatNumbersFramesAndPutsTheSourceBelowTheName) {
    int line = 0;
    const std::vector<void*> addresses = caller_with_line(line);
    const std::string text = tarn::trace::format_stack_trace(addresses);
    const std::string expected_start = "stack backtrace:\n   0: ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind(expected_start, 0), 0u) << text;
    const std::string where =
        "\n             at " + std::string(this_file) + ":" + std::to_string(line) + ":";
    EXPECT_NE(text.find(where), std::string::npos) << text;
}

TEST(Trace, AnAddressOutsideEveryModuleIsUnknown) {
    // Addresses this low are not mapped to any module, so the trace falls back to printing the
    // number.
    void* nowhere = reinterpret_cast<void*>(0x11);
    const std::vector<void*> addresses{nowhere};
    EXPECT_EQ(tarn::trace::format_stack_trace(addresses),
              "stack backtrace:\n   0: <unknown> at 0x11\n");
    EXPECT_FALSE(tarn::trace::source_line_of(nowhere).has_value());
}

// A walk may end on a frame without an address; naming it must not compute one before zero.
TEST(Trace, ANullAddressIsUnknown) {
    const std::vector<void*> addresses{nullptr};
    EXPECT_EQ(tarn::trace::format_stack_trace(addresses),
              "stack backtrace:\n   0: <unknown> at 0x0\n");
}

TEST(Trace, SourceLineOfAnInstructionInThisFile) {
    int line = 0;
    const std::vector<void*> addresses = caller_with_line(line);
    // The call instruction ends just before the return address.
    const auto call = static_cast<const char*>(addresses[0]) - 1;
    const std::optional<tarn::trace::SourceLine> source = tarn::trace::source_line_of(call);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->file, this_file);
    EXPECT_EQ(source->line, static_cast<std::uint32_t>(line));
}

}  // namespace
