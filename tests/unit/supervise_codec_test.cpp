// The frames a test process sends: every kind survives the trip through bytes arriving in any
// pieces, and bytes that no sender writes are malformed, with a reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "supervise/event_codec.hpp"

namespace tarn::supervise {
namespace {

// The visit picks the encode overload for the kind the variant holds. The bytes are appended, so
// frames can be joined into one stream by adding strings.
std::string encoded(const Frame& frame) {
    std::string out;
    std::visit([&](const auto& f) { encode(out, f); }, frame);
    return out;
}

// Sets the fields to distinct values, so that one left out or swapped in the encoding makes the
// decoded frame differ.
ResultFrame result_with_everything() {
    ResultFrame frame;
    frame.position = Position{7};
    frame.outcome_kind = 2;
    frame.backtrace_note_shown = true;
    frame.execution_ns = 1234567;
    frame.bench_median_ns = 42;
    frame.bench_deviation_ns = 3;
    frame.message = "panic did not contain expected string";
    // The explicit length of 9 keeps the bytes after the embedded zero, where a plain literal
    // would stop. Output is raw bytes: neither a zero nor an invalid UTF-8 byte may end or alter
    // it.
    frame.captured_output = std::string("out\0put\xff\n", 9);
    return frame;
}

// A test that ran again after failures: its earlier attempts travel in the head.
ResultFrame result_with_attempts() {
    ResultFrame frame = result_with_everything();
    frame.earlier_failures = {{"first message", "first\noutput\n"}, {"", std::string("\0", 1)}};
    return frame;
}

// The negative code and the frame address with all 64 bits set would come back changed if a sign
// or the upper half were lost.
CrashFrame crash_with_everything() {
    CrashFrame frame;
    frame.position = Position{3};
    frame.on_test_thread = true;
    frame.stack_overflow = true;
    frame.signal = 11;
    frame.code = -6;
    frame.address = 0xdeadbeef00ull;
    frame.tid = 4242;
    frame.frames = {0x1000, 0x2000, 0xffffffffffffffffull};
    frame.captured_output = "before the fault\n";
    return frame;
}

// Pairs default frames with filled ones and includes edges: the highest position below
// no_position, an exit without a position or status, and addresses with all bits set. A frame kind
// added later is covered by the round trip only once it is listed here.
const std::vector<Frame> every_kind = {
    StartedFrame{Position{0}},
    StartedFrame{Position{no_position.index - 1}},
    WarningFrame{Position{12}},
    ResultFrame{},
    result_with_everything(),
    result_with_attempts(),
    DoneFrame{},
    CrashFrame{},
    crash_with_everything(),
    ExitFrame{Position{5}, ExitCall::exit, 0, "before exit\n"},
    ExitFrame{no_position, ExitCall::quick_exit, std::nullopt, ""},
    LeftoverFrame{"printf bytes"},
    RunnerFailureFrame{},
    StackTraceFrame{},
    StackTraceFrame{Position{4}, 4343, {0x1000, 0x2000, 0xffffffffffffffffull}},
};

TEST(FrameCodec, EveryKindSurvivesBytesArrivingOneAtATime) {
    std::string stream;
    for (const Frame& frame : every_kind) stream += encoded(frame);
    FrameDecoder decoder;
    std::vector<Frame> decoded;
    for (const char byte : stream) {
        decoder.feed(std::string_view(&byte, 1));
        // Keep asking until NeedMore, since bytes already fed may hold a complete frame that a
        // single call would leave behind.
        for (;;) {
            DecodeStep step = decoder.next();
            ASSERT_FALSE(std::holds_alternative<Malformed>(step)) << std::get<Malformed>(step).reason;
            if (std::holds_alternative<NeedMore>(step)) break;
            decoded.push_back(std::get<Frame>(std::move(step)));
        }
    }
    EXPECT_EQ(decoded, every_kind);
    EXPECT_EQ(decoder.pending(), 0u);
}

TEST(FrameCodec, ACutOffFrameWaitsForTheRest) {
    const std::string whole = encoded(result_with_everything());
    FrameDecoder decoder;
    decoder.feed(std::string_view(whole).substr(0, whole.size() - 1));
    EXPECT_TRUE(std::holds_alternative<NeedMore>(decoder.next()));
    // An incomplete frame gives up none of its bytes: all that was fed still counts as pending,
    // and feeding the last byte alone completes it.
    EXPECT_EQ(decoder.pending(), whole.size() - 1);
    decoder.feed(std::string_view(whole).substr(whole.size() - 1));
    const DecodeStep step = decoder.next();
    ASSERT_TRUE(std::holds_alternative<Frame>(step));
    EXPECT_EQ(std::get<Frame>(step), Frame{result_with_everything()});
}

// A result with megabytes of output is decoded as it arrives instead of being held whole first:
// the decoder counts every byte it has taken in, whichever way it holds them, and the frame
// after it in the stream is found where it starts.
TEST(FrameCodec, ALargeResultDecodesAsItArrivesInPiecesOfAnySize) {
    ResultFrame large = result_with_everything();
    std::string output;
    // Numbered lines make each stretch of the 3 MiB different, so a piece dropped or stored twice
    // cannot go unnoticed. The zero byte in each line checks that lengths, not terminators, bound
    // the output.
    for (int i = 0; output.size() < 3 * 1024 * 1024; ++i) {
        output += "line " + std::to_string(i) + std::string(1, '\0') + "\n";
    }
    large.captured_output = output;
    const std::string stream = encoded(large) + encoded(DoneFrame{});
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16384},
                                    std::size_t{1} << 20, stream.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        FrameDecoder decoder;
        std::vector<Frame> decoded;
        std::size_t fed = 0;
        std::size_t taken = 0;
        while (fed < stream.size()) {
            // substr shortens the last piece to what is left, which is why fed grows by the size
            // of the view and not by piece.
            const std::string_view bytes = std::string_view(stream).substr(fed, piece);
            decoder.feed(bytes);
            fed += bytes.size();
            for (;;) {
                // The drop in pending across a successful next is the size of the frame it handed
                // out.
                const std::size_t before = decoder.pending();
                DecodeStep step = decoder.next();
                ASSERT_FALSE(std::holds_alternative<Malformed>(step));
                if (std::holds_alternative<NeedMore>(step)) break;
                taken += before - decoder.pending();
                decoded.push_back(std::get<Frame>(std::move(step)));
            }
            // Bytes fed are either in frames handed out or still pending. After the first piece of
            // 16384 no frame is complete, so pending must be 16384 even if the decoder has already
            // moved output elsewhere.
            ASSERT_EQ(decoder.pending(), fed - taken);
        }
        ASSERT_EQ(decoded.size(), 2u);
        // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both frames,
        // megabytes of output included.
        EXPECT_TRUE(decoded[0] == Frame{large});
        EXPECT_EQ(decoded[1], Frame{DoneFrame{}});
        EXPECT_EQ(taken, stream.size());
    }
}

TEST(FrameCodec, ALargeResultWithABadHeadIsMalformedBeforeItsOutputArrives) {
    ResultFrame large;
    large.captured_output = std::string(2 * 1024 * 1024, 'x');
    std::string bytes = encoded(large);
    // The payload opens with four bytes of position, so the outcome kind is the byte at offset 4
    // after the header.
    bytes[frame_header_size + 4] = '\x09';  // the outcome kind
    FrameDecoder decoder;
    // 64 KiB of more than 2 MiB is enough to hold the head. The decoder has to refuse it now and
    // not answer NeedMore until the output is complete.
    decoder.feed(std::string_view(bytes).substr(0, 64 * 1024));
    const DecodeStep step = decoder.next();
    ASSERT_TRUE(std::holds_alternative<Malformed>(step));
    EXPECT_EQ(std::get<Malformed>(step).reason, "unknown outcome kind");
    // The refusal is final: the rest of the frame does not bring the decoder back.
    decoder.feed(std::string_view(bytes).substr(64 * 1024));
    EXPECT_TRUE(std::holds_alternative<Malformed>(decoder.next()));
}

// The head functions fill a buffer given by the caller and take the output's length, not the
// output, which is sent after the head. Head plus output must equal what encode writes, so that
// one decoder reads both. Changing a frame's layout means changing both encoders.
TEST(FrameCodec, HeadsForTheSignalHandlerMatchWholeFrames) {
    const CrashFrame crash = crash_with_everything();
    std::vector<char> head(crash_head_size(crash.frames.size()));
    const std::size_t size =
        encode_crash_head(head, crash, crash.frames, crash.captured_output.size());
    ASSERT_EQ(size, head.size());
    EXPECT_EQ(std::string(head.data(), size) + crash.captured_output, encoded(crash));

    const ExitFrame exit{Position{9}, ExitCall::exit, 3, "bytes"};
    char exit_head[exit_head_size];
    // The final 5 is the length of "bytes", which the head announces before they follow.
    ASSERT_EQ(encode_exit_head(exit_head, exit.position, exit.call, exit.status, 5), exit_head_size);
    EXPECT_EQ(std::string(exit_head, exit_head_size) + "bytes", encoded(exit));

    const StackTraceFrame trace{Position{2}, 77, {0x1234, 0x5678}};
    std::vector<char> trace_bytes(stack_trace_frame_size(trace.frames.size()));
    // A stack trace carries no output, so this call writes the whole frame and not just a head.
    ASSERT_EQ(encode_stack_trace(trace_bytes, trace.position, trace.tid, trace.frames),
              trace_bytes.size());
    EXPECT_EQ(std::string(trace_bytes.data(), trace_bytes.size()), encoded(trace));

    char small[8];
    // A buffer that is too small gives 0, not a partial head. The crash head is longer than 8
    // bytes even with no output to announce.
    EXPECT_EQ(encode_crash_head(small, crash, crash.frames, 0), 0u) << "too small a buffer";
    EXPECT_EQ(encode_stack_trace(small, trace.position, trace.tid, trace.frames), 0u)
        << "too small a buffer";
}

// Builds a frame by hand: one kind byte, the payload length in four bytes with the lowest first,
// then the payload. A payload of 300 bytes gets the length bytes 2c 01 00 00. The kind and payload
// go in unchecked, which allows frames that encode would not produce.
std::string frame_bytes(std::uint8_t kind, std::string payload) {
    std::string out(1, static_cast<char>(kind));
    auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>(length & 0xFF);
        length >>= 8;
    }
    return out + payload;
}

// The name labels a failure in the trace; the reason must match the decoder's text exactly.
struct MalformedCase {
    std::string name;
    std::string bytes;
    std::string reason;
};

TEST(FrameCodec, BytesNoSenderWritesAreMalformed) {
    // Position 0 as it appears in a payload, put in front so that the decoder gets past it to the
    // field under test.
    const std::string four(4, '\0');
    // Lengths are written out wherever a literal contains a zero byte. The crash with too many
    // frames announces two addresses but brings 8 bytes, enough for one; the oversized stack trace
    // announces one and brings 9. Eight 0xff bytes read as a signed number are -1, hence the
    // negative time. The last case has a length of 0xffffffff and no payload: it must be refused
    // on the length alone, since waiting for the rest would mean holding up to 4 GiB.
    const std::vector<MalformedCase> cases = {
        {"unknown kind", frame_bytes(0, ""), "unknown frame kind"},
        {"kind past the last", frame_bytes(10, ""), "unknown frame kind"},
        {"runner failure with payload", frame_bytes(8, "x"), "runner failure frame with a payload"},
        {"short position", frame_bytes(1, "\1\2"), "position frame of the wrong size"},
        {"long position", frame_bytes(2, four + "x"), "position frame of the wrong size"},
        {"result without flags", frame_bytes(3, four + "\1"), "result frame cut short"},
        {"unknown outcome", frame_bytes(3, four + std::string("\6\0", 2)), "unknown outcome kind"},
        {"unknown result flag", frame_bytes(3, four + std::string("\0\x08", 2)), "unknown result flags"},
        {"negative time", frame_bytes(3, four + std::string("\0\1", 2) + std::string(8, '\xff')),
         "negative execution time"},
        {"done with payload", frame_bytes(4, "x"), "done frame with a payload"},
        {"crash cut short", frame_bytes(5, four), "crash frame cut short"},
        {"more frames than bytes",
         frame_bytes(5, four + std::string(1, '\0') + std::string(24, '\0') + "\2" +
                            std::string(3, '\0') + std::string(8, '\0')),
         "crash frame cut short"},
        {"unknown exit call", frame_bytes(6, four + "\3" + std::string(5, '\0')), "unknown exit call"},
        {"stack trace cut short", frame_bytes(9, four + std::string(8, '\0')),
         "stack trace frame cut short"},
        {"stack trace with a byte too many",
         frame_bytes(9, four + std::string(8, '\0') + "\1" + std::string(3, '\0') +
                            std::string(9, '\0')),
         "stack trace frame of the wrong size"},
        {"longer than any frame", std::string("\1\xff\xff\xff\xff", 5), "frame longer than any honest one"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh decoder for each case, because one that has met malformed bytes stays that way
        // and would fail the cases after it.
        FrameDecoder decoder;
        decoder.feed(c.bytes);
        const DecodeStep step = decoder.next();
        ASSERT_TRUE(std::holds_alternative<Malformed>(step));
        EXPECT_EQ(std::get<Malformed>(step).reason, c.reason);
        // Nothing that follows is believed.
        decoder.feed(encoded(DoneFrame{}));
        EXPECT_TRUE(std::holds_alternative<Malformed>(decoder.next()));
    }
}

}  // namespace
}  // namespace tarn::supervise
