// The compact binary form in which a test process tells the runner's process what happens.
//
// A stream is a sequence of frames: one kind byte, a 32-bit little-endian payload length, the
// payload. Numbers inside payloads are little-endian and of fixed width; a byte string is a
// 32-bit length and the bytes, except the last string of a frame, which takes the rest of the
// payload. Encoding appends to a buffer; decoding is a pure step over the bytes received so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/captured_output.hpp"
#include "core/results.hpp"
#include "core/test_numbers.hpp"

namespace tarn::supervise {

enum class FrameKind : std::uint8_t {
    started = 1,  // a test is about to start
    warning = 2,  // a test has run for longer than the long-test warning age
    result = 3,   // a test ended
    done = 4,     // the test process finished everything it was given
    crash = 5,    // a fatal signal, sent by the signal handler
    exit = 6,     // exit or quick_exit called while tests ran
    leftover = 7,  // what the tests left in the test process's standard output buffer
    runner_failure = 8,  // the runner's own code in the test process cannot go on
    stack_trace = 9,  // the stack of a test's thread, taken when the runner asked for it
};

inline constexpr std::size_t frame_header_size = 5;
// Longer payloads are malformed: no honest frame comes near this.
inline constexpr std::uint32_t max_payload = 1u << 30;

struct StartedFrame {
    Position position;
    friend bool operator==(const StartedFrame&, const StartedFrame&) = default;
};

struct WarningFrame {
    Position position;
    friend bool operator==(const WarningFrame&, const WarningFrame&) = default;
};

struct ResultFrame {
    Position position;
    std::uint8_t outcome_kind = 0;   // TestOutcome::Kind
    bool backtrace_note_shown = false;  // the test process has written the backtrace note
    std::optional<std::int64_t> execution_ns;
    std::uint64_t bench_median_ns = 0;
    std::uint64_t bench_deviation_ns = 0;
    std::string message;
    std::vector<FailedAttempt> earlier_failures;  // with retries: the attempts that failed
    CapturedOutput captured_output;
    friend bool operator==(const ResultFrame& a, const ResultFrame& b) {
        return a.position == b.position && a.outcome_kind == b.outcome_kind &&
               a.backtrace_note_shown == b.backtrace_note_shown &&
               a.execution_ns == b.execution_ns && a.bench_median_ns == b.bench_median_ns &&
               a.bench_deviation_ns == b.bench_deviation_ns && a.message == b.message &&
               a.earlier_failures == b.earlier_failures &&
               a.captured_output == std::string_view(b.captured_output.str());
    }
};

struct DoneFrame {
    friend bool operator==(const DoneFrame&, const DoneFrame&) = default;
};

struct CrashFrame {
    Position position = no_position;  // the crashing thread's test
    bool on_test_thread = false;           // the test's own thread, not one it started
    bool stack_overflow = false;           // the fault lies in the thread's guard region
    std::int32_t signal = 0;
    std::int32_t code = 0;
    std::uint64_t address = 0;
    std::int64_t tid = 0;
    std::vector<std::uint64_t> frames;  // innermost first
    std::string captured_output;
    friend bool operator==(const CrashFrame&, const CrashFrame&) = default;
};

enum class ExitCall : std::uint8_t { exit = 1, quick_exit = 2 };

struct ExitFrame {
    Position position = no_position;
    ExitCall call = ExitCall::exit;
    std::optional<std::int32_t> status;  // known for exit, not for quick_exit
    std::string captured_output;
    friend bool operator==(const ExitFrame&, const ExitFrame&) = default;
};

struct LeftoverFrame {
    std::string bytes;
    friend bool operator==(const LeftoverFrame&, const LeftoverFrame&) = default;
};

struct RunnerFailureFrame {
    friend bool operator==(const RunnerFailureFrame&, const RunnerFailureFrame&) = default;
};

// Where a test's own thread stood when the runner asked (its time limit had passed).
struct StackTraceFrame {
    Position position = no_position;  // the test whose thread answered
    std::int64_t tid = 0;
    std::vector<std::uint64_t> frames;  // innermost first: the interrupted instruction
    friend bool operator==(const StackTraceFrame&, const StackTraceFrame&) = default;
};

using Frame = std::variant<StartedFrame, WarningFrame, ResultFrame, DoneFrame, CrashFrame,
                           ExitFrame, LeftoverFrame, RunnerFailureFrame, StackTraceFrame>;

void encode(std::string& out, const StartedFrame& frame);
void encode(std::string& out, const WarningFrame& frame);
void encode(std::string& out, const ResultFrame& frame);
void encode(std::string& out, const DoneFrame& frame);
void encode(std::string& out, const CrashFrame& frame);
void encode(std::string& out, const ExitFrame& frame);
void encode(std::string& out, const LeftoverFrame& frame);
void encode(std::string& out, const RunnerFailureFrame& frame);
void encode(std::string& out, const StackTraceFrame& frame);

// The bytes of a crash or exit frame that come before its captured output, written into `out`
// without allocating, so that a signal handler can send them followed by the captured bytes
// straight from the capture buffer. Returns the byte count, or 0 when `out` is too small.
// The head sizes: a crash head with `frame_count` frames, and an exit head.
[[nodiscard]] constexpr std::size_t crash_head_size(std::size_t frame_count) {
    return frame_header_size + 33 + 8 * frame_count;
}
inline constexpr std::size_t exit_head_size = frame_header_size + 10;
[[nodiscard]] std::size_t encode_crash_head(std::span<char> out, const CrashFrame& frame,
                                            std::span<const std::uint64_t> frames,
                                            std::size_t captured_size);
[[nodiscard]] std::size_t encode_exit_head(std::span<char> out, Position position,
                                           ExitCall call, std::optional<std::int32_t> status,
                                           std::size_t captured_size);
// A whole stack trace frame, written the same way; its size with `frame_count` frames.
[[nodiscard]] constexpr std::size_t stack_trace_frame_size(std::size_t frame_count) {
    return frame_header_size + 16 + 8 * frame_count;
}
[[nodiscard]] std::size_t encode_stack_trace(std::span<char> out, Position position,
                                             std::int64_t tid,
                                             std::span<const std::uint64_t> frames);

struct NeedMore {
    friend bool operator==(const NeedMore&, const NeedMore&) = default;
};
struct Malformed {
    std::string reason;
    friend bool operator==(const Malformed&, const Malformed&) = default;
};
using DecodeStep = std::variant<NeedMore, Malformed, Frame>;

// Decodes the frames of one stream as its bytes arrive. After Malformed it stays malformed.
// A large result frame is not held whole before it is decoded: once its fields have arrived,
// its captured bytes go straight into the frame as they come.
class FrameDecoder {
public:
    void feed(std::string_view bytes);
    // The next whole frame, NeedMore when its bytes have not all arrived, or Malformed.
    [[nodiscard]] DecodeStep next();
    // Bytes received that no returned frame has consumed yet (a cut-off frame at the end).
    [[nodiscard]] std::size_t pending() const {
        return buffer_.size() - consumed_ + (streaming_ ? streaming_->received : 0);
    }

private:
    // Result payloads longer than this are decoded as they arrive.
    static constexpr std::uint32_t streamed_payload = 1u << 20;

    struct Streaming {
        ResultFrame frame;
        std::string piece;          // the captured bytes after the frame's sealed pieces
        std::size_t remaining = 0;  // captured bytes still to come
        std::size_t received = 0;   // bytes of the frame so far, its header included
    };
    // Takes what of `bytes` belongs to the streamed frame; returns the rest.
    std::string_view take_streamed(std::string_view bytes);

    DecodeStep start_streaming(std::string_view arrived, std::uint32_t length);

    std::string buffer_;
    std::size_t consumed_ = 0;
    std::optional<Malformed> malformed_;
    std::optional<Streaming> streaming_;
};

// Decodes one frame's payload; a pure function, so the fuzzer can call it directly.
[[nodiscard]] std::variant<Malformed, Frame> decode_payload(std::uint8_t kind,
                                                            std::string_view payload);

}  // namespace tarn::supervise
