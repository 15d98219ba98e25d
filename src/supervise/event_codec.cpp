/*
 * Turns frames into bytes and back. Each encode overload appends one whole frame to a string;
 * those for crash, exit and stack trace frames go through the fixed-buffer functions, so both
 * routes share one layout. FrameDecoder collects bytes in feed, and next hands out at most one
 * frame per call, passing a complete payload to decode_payload. A large result frame that is still
 * arriving takes another path: its fields are read first, then feed moves its captured bytes into
 * it. Writers and readers must keep the same field order, since the bytes carry no field names.
 */
#include "supervise/event_codec.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarn::supervise {
namespace {

// ---- writing ----------------------------------------------------------------------------

template <class T>
void put(std::string& out, T value) {
    // Writes the low byte first whatever the machine's own byte order: a 32-bit 300, which is
    // 0x12C, becomes 2C 01 00 00. The width on the wire is sizeof(T), so the argument's type is
    // part of the format.
    char bytes[sizeof(T)];
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<char>(bits & 0xFF);
        // A narrow type is promoted to int before the shift, so shifting an 8-bit value by 8 is
        // well defined; the cast brings the result back to its width.
        bits = static_cast<std::make_unsigned_t<T>>(bits >> 8);
    }
    out.append(bytes, sizeof(T));
}

void put(std::string& out, Position position) { put(out, position.index); }

void put_string(std::string& out, std::string_view text) {
    put(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Appends the frame header, leaving the length to be filled in by finish_frame.
std::size_t begin_frame(std::string& out, FrameKind kind) {
    // An offset rather than a pointer, because the string may already hold earlier frames and may
    // move its storage as the payload grows.
    const std::size_t start = out.size();
    out.push_back(static_cast<char>(kind));
    put(out, std::uint32_t{0});
    return start;
}

void finish_frame(std::string& out, std::size_t start) {
    // Counts what was appended after the header. With start 20 and 4 payload bytes the string is
    // 29 long, so 29 - 20 - 5 = 4 goes into offsets 21 to 24.
    auto length = static_cast<std::uint32_t>(out.size() - start - frame_header_size);
    for (std::size_t i = 0; i < 4; ++i) {
        out[start + 1 + i] = static_cast<char>(length & 0xFF);
        length >>= 8;
    }
}

// A fixed-size writer for the signal handler: no allocation, fails softly when full.
class FixedWriter {
public:
    explicit FixedWriter(std::span<char> out) : out_(out) {}

    template <class T>
    void put(T value) {
        auto bits = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            put_byte(static_cast<char>(bits & 0xFF));
            bits = static_cast<std::make_unsigned_t<T>>(bits >> 8);
        }
    }
    // Passes the bare index to the template above, so a position takes the width of its index type
    // and no more.
    void put(Position position) { put(position.index); }
    void put_byte(char byte) {
        if (used_ < out_.size()) {
            out_[used_] = byte;
        } else {
            overflowed_ = true;
        }
        // Counts bytes that did not fit as well; finish therefore checks the overflow flag before
        // it trusts this count.
        ++used_;
    }
    // Writes the payload length of a frame that started at offset 0 and ends `tail` bytes
    // after what has been written so far.
    std::size_t finish(std::size_t tail) {
        // The size check protects the writes to offsets 1 to 4 below. Callers must have written
        // the kind byte and a four-byte placeholder first, or the subtraction would wrap.
        if (overflowed_ || out_.size() < frame_header_size) return 0;
        // The tail counts towards the length but not towards the returned size: a 15-byte exit
        // head with 100 captured bytes gets length 15 - 5 + 100 = 110, and 15 is returned.
        auto length = static_cast<std::uint32_t>(used_ - frame_header_size + tail);
        for (std::size_t i = 0; i < 4; ++i) {
            out_[1 + i] = static_cast<char>(length & 0xFF);
            length >>= 8;
        }
        return used_;
    }

private:
    std::span<char> out_;
    std::size_t used_ = 0;
    bool overflowed_ = false;
};

// ---- reading ----------------------------------------------------------------------------

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    template <class T>
    bool get(T& value) {
        // Checked before anything is read, so a failed get leaves both the value and the remaining
        // bytes as they were.
        if (bytes_.size() < sizeof(T)) return false;
        std::make_unsigned_t<T> bits = 0;
        // Goes from the last byte to the first, as the highest byte is stored last: 2C 01 00 00
        // builds up 0, 0, 1, then 0x12C. The cast to unsigned char keeps a byte above 0x7F from
        // being sign-extended where char is signed.
        for (std::size_t i = sizeof(T); i-- > 0;) {
            bits = static_cast<std::make_unsigned_t<T>>(
                (bits << 8) | static_cast<unsigned char>(bytes_[i]));
        }
        value = static_cast<T>(bits);
        bytes_.remove_prefix(sizeof(T));
        return true;
    }
    bool get(Position& position) { return get(position.index); }
    bool get_string(std::string& text) {
        std::uint32_t length = 0;
        // When the length is there but the text is not, the length has already been consumed, so a
        // later attempt has to start with a fresh Reader, as start_streaming does.
        if (!get(length) || bytes_.size() < length) return false;
        text.assign(bytes_.substr(0, length));
        bytes_.remove_prefix(length);
        return true;
    }
    // Cannot fail: with nothing left the text becomes empty. It has to be the last read of a
    // payload, because no bytes remain after it.
    void take_rest(std::string& text) {
        text.assign(bytes_);
        bytes_ = {};
    }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }

private:
    std::string_view bytes_;
};

// The same bit means different things in different frames: the first three belong to result
// frames, the next two to crash frames and the last to exit frames. A result with a time and
// failed attempts carries 1 + 4 = 5.
constexpr std::uint8_t flag_has_time = 1;
constexpr std::uint8_t flag_note_shown = 2;
constexpr std::uint8_t flag_has_attempts = 4;
constexpr std::uint8_t flag_on_test_thread = 1;
constexpr std::uint8_t flag_overflow = 2;
constexpr std::uint8_t flag_has_status = 1;
// TestOutcome::Kind has six values, 0 to 5.
constexpr std::uint8_t outcome_kind_count = 6;
// More frames than a trace ever shows mean a corrupt record.
constexpr std::uint32_t max_frames = 4096;

Malformed malformed(const char* reason) { return Malformed{reason}; }

std::variant<Malformed, Frame> decode_position(std::string_view payload, bool warning) {
    Reader in(payload);
    Position position;
    // The payload must be exactly one position; spare bytes are rejected as well as missing ones.
    if (!in.get(position) || !in.empty()) return malformed("position frame of the wrong size");
    if (warning) return Frame{WarningFrame{position}};
    return Frame{StartedFrame{position}};
}

// The fields of a result frame before its captured bytes. `cut_short` tells apart bytes that end
// too soon from fields that are wrong.
std::optional<Malformed> read_result_head(Reader& in, ResultFrame& frame, bool& cut_short) {
    // Two callers depend on this flag's meaning: start_streaming waits for more bytes when it is
    // set, while decode_result has the whole payload and treats a short head as malformed too. On
    // failure the frame may be partly filled and must be dropped.
    cut_short = false;
    auto too_short = [&cut_short] {
        cut_short = true;
        return malformed("result frame cut short");
    };
    std::uint8_t flags = 0;
    if (!in.get(frame.position) || !in.get(frame.outcome_kind) || !in.get(flags)) {
        return too_short();
    }
    // Wrong values are reported as soon as their bytes are there, so a streamed frame with a bad
    // kind fails without waiting for the rest of its head.
    if (frame.outcome_kind >= outcome_kind_count) return malformed("unknown outcome kind");
    // The flags decide which optional fields follow, so an unknown bit could mean that everything
    // after it is misread. Flags of 9 leave 8 after masking and are refused.
    if ((flags & ~(flag_has_time | flag_note_shown | flag_has_attempts)) != 0) {
        return malformed("unknown result flags");
    }
    frame.backtrace_note_shown = (flags & flag_note_shown) != 0;
    // Without the flag no bytes stand for the time, and execution_ns stays empty; a present time
    // of 0 is thus distinct from no time.
    if ((flags & flag_has_time) != 0) {
        std::int64_t ns = 0;
        if (!in.get(ns)) return too_short();
        if (ns < 0) return malformed("negative execution time");
        frame.execution_ns = ns;
    }
    if (!in.get(frame.bench_median_ns) || !in.get(frame.bench_deviation_ns) ||
        !in.get_string(frame.message)) {
        return too_short();
    }
    if ((flags & flag_has_attempts) != 0) {
        std::uint32_t count = 0;
        if (!in.get(count)) return too_short();
        // Read one at a time, so that a count no frame holds allocates nothing.
        for (std::uint32_t i = 0; i < count; ++i) {
            FailedAttempt attempt;
            if (!in.get_string(attempt.message) || !in.get_string(attempt.output)) {
                return too_short();
            }
            frame.earlier_failures.push_back(std::move(attempt));
        }
    }
    return std::nullopt;
}

// Decodes a result whose payload is complete. Whatever follows the head is captured output, so no
// size check is needed after it.
std::variant<Malformed, Frame> decode_result(std::string_view payload) {
    Reader in(payload);
    ResultFrame frame;
    bool cut_short = false;
    if (std::optional<Malformed> bad = read_result_head(in, frame, cut_short)) return *bad;
    std::string captured;
    in.take_rest(captured);
    frame.captured_output = std::move(captured);
    return Frame{std::move(frame)};
}

std::variant<Malformed, Frame> decode_crash(std::string_view payload) {
    Reader in(payload);
    CrashFrame frame;
    std::uint8_t flags = 0;
    std::uint32_t count = 0;
    if (!in.get(frame.position) || !in.get(flags) || !in.get(frame.signal) ||
        !in.get(frame.code) || !in.get(frame.address) || !in.get(frame.tid) || !in.get(count)) {
        return malformed("crash frame cut short");
    }
    if ((flags & ~(flag_on_test_thread | flag_overflow)) != 0) return malformed("unknown crash flags");
    // Runs before the resize, so the count cannot cause a large allocation: 4096 addresses take 32
    // KiB. Dividing rounds down: 20 remaining bytes hold two addresses, so a count of 3 is
    // refused, and with a count of 2 the last 4 bytes are captured output.
    if (count > max_frames || in.size() / 8 < count) return malformed("crash frame cut short");
    frame.on_test_thread = (flags & flag_on_test_thread) != 0;
    frame.stack_overflow = (flags & flag_overflow) != 0;
    frame.frames.resize(count);
    // These reads cannot fail, as the check above has made sure that count times 8 bytes are
    // there.
    for (std::uint64_t& address : frame.frames) (void)in.get(address);
    in.take_rest(frame.captured_output);
    return Frame{std::move(frame)};
}

std::variant<Malformed, Frame> decode_exit(std::string_view payload) {
    Reader in(payload);
    ExitFrame frame;
    std::uint8_t call = 0;
    std::uint8_t flags = 0;
    std::int32_t status = 0;
    if (!in.get(frame.position) || !in.get(call) || !in.get(flags) || !in.get(status)) {
        return malformed("exit frame cut short");
    }
    // Tested as a raw number, so that the cast to ExitCall below yields one of its two named
    // values.
    if (call != static_cast<std::uint8_t>(ExitCall::exit) &&
        call != static_cast<std::uint8_t>(ExitCall::quick_exit)) {
        return malformed("unknown exit call");
    }
    if ((flags & ~flag_has_status) != 0) return malformed("unknown exit flags");
    frame.call = static_cast<ExitCall>(call);
    // The status bytes are present in every exit frame; the flag says whether they mean anything.
    // Without it they are read and ignored, and the frame's status stays empty.
    if ((flags & flag_has_status) != 0) frame.status = status;
    in.take_rest(frame.captured_output);
    return Frame{std::move(frame)};
}

std::variant<Malformed, Frame> decode_stack_trace(std::string_view payload) {
    Reader in(payload);
    StackTraceFrame frame;
    std::uint32_t count = 0;
    if (!in.get(frame.position) || !in.get(frame.tid) || !in.get(count)) {
        return malformed("stack trace frame cut short");
    }
    // An exact match, unlike the crash frame's check, because no captured bytes follow: 3
    // addresses need 24 bytes, neither more nor fewer.
    if (count > max_frames || in.size() != std::size_t{8} * count) {
        return malformed("stack trace frame of the wrong size");
    }
    frame.frames.resize(count);
    for (std::uint64_t& address : frame.frames) (void)in.get(address);
    return Frame{std::move(frame)};
}

}  // namespace

void encode(std::string& out, const StartedFrame& frame) {
    const std::size_t start = begin_frame(out, FrameKind::started);
    put(out, frame.position);
    finish_frame(out, start);
}

void encode(std::string& out, const WarningFrame& frame) {
    const std::size_t start = begin_frame(out, FrameKind::warning);
    put(out, frame.position);
    finish_frame(out, start);
}

// The order of the writes must match read_result_head. A new field has to be added in both places,
// before the captured bytes, which have no length of their own.
void encode(std::string& out, const ResultFrame& frame) {
    const std::size_t start = begin_frame(out, FrameKind::result);
    put(out, frame.position);
    put(out, frame.outcome_kind);
    std::uint8_t flags = 0;
    if (frame.execution_ns) flags |= flag_has_time;
    if (frame.backtrace_note_shown) flags |= flag_note_shown;
    // The attempt count and the attempts are written under the same condition as this flag; if the
    // two differed, the reader would take captured output for attempts or the reverse.
    if (!frame.earlier_failures.empty()) flags |= flag_has_attempts;
    put(out, flags);
    if (frame.execution_ns) put(out, *frame.execution_ns);
    put(out, frame.bench_median_ns);
    put(out, frame.bench_deviation_ns);
    put_string(out, frame.message);
    if (!frame.earlier_failures.empty()) {
        put(out, static_cast<std::uint32_t>(frame.earlier_failures.size()));
        for (const FailedAttempt& attempt : frame.earlier_failures) {
            put_string(out, attempt.message);
            put_string(out, attempt.output);
        }
    }
    (void)frame.captured_output.for_each_piece([&out](std::string_view piece) {
        // Pieces are joined without any separator or length, so how the output was split is not
        // part of the format.
        out.append(piece);
        return true;
    });
    finish_frame(out, start);
}

// The header is the whole frame: kind byte 4 followed by four zero bytes of length.
void encode(std::string& out, const DoneFrame&) {
    finish_frame(out, begin_frame(out, FrameKind::done));
}

void encode(std::string& out, const CrashFrame& frame) {
    // Sized to the exact head, so the fixed writer has room for everything: 3 addresses need 5 +
    // 33 + 24 = 62 bytes. The captured size is passed along because the length is written before
    // those bytes are appended.
    std::string head(crash_head_size(frame.frames.size()), '\0');
    head.resize(encode_crash_head(head, frame, frame.frames, frame.captured_output.size()));
    out.append(head);
    out.append(frame.captured_output);
}

void encode(std::string& out, const ExitFrame& frame) {
    char head[exit_head_size];
    const std::size_t size =
        encode_exit_head(head, frame.position, frame.call, frame.status, frame.captured_output.size());
    out.append(head, size);
    out.append(frame.captured_output);
}

// The bytes are the entire payload, without a length prefix, and an empty string makes a valid
// frame.
void encode(std::string& out, const LeftoverFrame& frame) {
    const std::size_t start = begin_frame(out, FrameKind::leftover);
    out.append(frame.bytes);
    finish_frame(out, start);
}

void encode(std::string& out, const RunnerFailureFrame&) {
    finish_frame(out, begin_frame(out, FrameKind::runner_failure));
}

void encode(std::string& out, const StackTraceFrame& frame) {
    std::string bytes(stack_trace_frame_size(frame.frames.size()), '\0');
    bytes.resize(encode_stack_trace(bytes, frame.position, frame.tid, frame.frames));
    out.append(bytes);
}

// Takes the addresses from the separate span and the captured length from captured_size; the
// vector and the string inside the frame are not read. That lets a caller fill in the plain fields
// and keep the rest in its own memory. The caller must send exactly captured_size bytes after the
// head.
std::size_t encode_crash_head(std::span<char> out, const CrashFrame& frame,
                              std::span<const std::uint64_t> frames, std::size_t captured_size) {
    FixedWriter writer(out);
    writer.put_byte(static_cast<char>(FrameKind::crash));
    writer.put(std::uint32_t{0});
    writer.put(frame.position);
    std::uint8_t flags = 0;
    if (frame.on_test_thread) flags |= flag_on_test_thread;
    if (frame.stack_overflow) flags |= flag_overflow;
    writer.put(flags);
    writer.put(frame.signal);
    writer.put(frame.code);
    writer.put(frame.address);
    writer.put(frame.tid);
    writer.put(static_cast<std::uint32_t>(frames.size()));
    for (const std::uint64_t address : frames) writer.put(address);
    return writer.finish(captured_size);
}

std::size_t encode_exit_head(std::span<char> out, Position position, ExitCall call,
                             std::optional<std::int32_t> status, std::size_t captured_size) {
    FixedWriter writer(out);
    writer.put_byte(static_cast<char>(FrameKind::exit));
    writer.put(std::uint32_t{0});
    writer.put(position);
    writer.put(static_cast<std::uint8_t>(call));
    // The conditional expression has type int, and without the cast put would write four bytes
    // instead of one.
    writer.put(static_cast<std::uint8_t>(status ? flag_has_status : 0));
    // A missing status is still written, as 0, which keeps the head at the fixed exit_head_size.
    writer.put(status.value_or(0));
    return writer.finish(captured_size);
}

// Nothing follows this frame, so its tail is 0 and the returned size covers the complete frame.
std::size_t encode_stack_trace(std::span<char> out, Position position, std::int64_t tid,
                               std::span<const std::uint64_t> frames) {
    FixedWriter writer(out);
    writer.put_byte(static_cast<char>(FrameKind::stack_trace));
    writer.put(std::uint32_t{0});
    writer.put(position);
    writer.put(tid);
    writer.put(static_cast<std::uint32_t>(frames.size()));
    for (const std::uint64_t address : frames) writer.put(address);
    return writer.finish(0);
}

// The kind arrives as a raw byte. Values outside the enumeration, such as 0 or 10, match no case
// and reach the last return.
std::variant<Malformed, Frame> decode_payload(std::uint8_t kind, std::string_view payload) {
    switch (static_cast<FrameKind>(kind)) {
        case FrameKind::started: return decode_position(payload, false);
        case FrameKind::warning: return decode_position(payload, true);
        case FrameKind::result: return decode_result(payload);
        case FrameKind::done:
            if (!payload.empty()) return malformed("done frame with a payload");
            return Frame{DoneFrame{}};
        case FrameKind::crash: return decode_crash(payload);
        case FrameKind::exit: return decode_exit(payload);
        case FrameKind::leftover: return Frame{LeftoverFrame{std::string(payload)}};
        case FrameKind::runner_failure:
            if (!payload.empty()) return malformed("runner failure frame with a payload");
            return Frame{RunnerFailureFrame{}};
        case FrameKind::stack_trace: return decode_stack_trace(payload);
    }
    return malformed("unknown frame kind");
}

namespace {

// Streamed captured bytes are kept in pieces of this size: memory follows the bytes that have
// arrived, never the length a frame announces, and no piece moves once full.
constexpr std::size_t streamed_piece = 1u << 20;

}  // namespace

// May be called just while streaming_ is set. Stops at the end of the frame, so what it returns is
// the start of whatever follows in the stream.
std::string_view FrameDecoder::take_streamed(std::string_view bytes) {
    Streaming& s = *streaming_;
    while (!bytes.empty() && s.remaining > 0) {
        // Reserving up front keeps appends from moving a piece. The smaller bound avoids a
        // full-size piece for a short tail.
        if (s.piece.empty()) s.piece.reserve(std::min(streamed_piece, s.remaining));
        const std::size_t room = s.piece.capacity() - s.piece.size();
        // At least 1 on every pass, since a full piece is replaced below before the loop comes
        // round; otherwise the loop would not end.
        const std::size_t take = std::min({bytes.size(), room, s.remaining});
        s.piece.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        s.remaining -= take;
        s.received += take;
        if (s.piece.size() == s.piece.capacity() || s.remaining == 0) {
            s.frame.captured_output.append(std::move(s.piece));
            // A moved-from string has unspecified contents, while the next pass relies on the
            // piece being empty to reserve again.
            s.piece = std::string();
        }
    }
    return bytes;
}

void FrameDecoder::feed(std::string_view bytes) {
    // The captured bytes of a large result go straight into its frame.
    if (streaming_) bytes = take_streamed(bytes);
    // Consumed bytes are dropped once they are the larger part, so the buffer stays small
    // without moving the tail on every frame.
    if (consumed_ > 0 && consumed_ >= buffer_.size() / 2) {
        // With 100 bytes buffered, 50 consumed ones are dropped here but 49 are left in place
        // until a later call.
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    // While a frame is being streamed, these are the bytes beyond its end, which next will read as
    // a new header once that frame is handed out.
    buffer_.append(bytes);
}

// Returns one frame at a time, so a caller repeats it until NeedMore; a single feed can complete
// several frames. A streamed frame is dealt with before the buffer, because any buffered bytes
// come after it in the stream.
DecodeStep FrameDecoder::next() {
    if (malformed_) return *malformed_;
    if (streaming_) {
        if (streaming_->remaining > 0) return NeedMore{};
        Frame frame{std::move(streaming_->frame)};
        streaming_.reset();
        return frame;
    }
    const std::string_view rest = std::string_view(buffer_).substr(consumed_);
    if (rest.size() < frame_header_size) return NeedMore{};
    std::uint32_t length = 0;
    // Byte 0 is the kind, so the length lies in bytes 1 to 4 and is built from the highest down:
    // 01 04 00 00 00 is a started frame with 4 payload bytes.
    for (std::size_t i = 4; i >= 1; --i) {
        length = (length << 8) | static_cast<unsigned char>(rest[i]);
    }
    // Refused from the header alone; waiting for such a payload could fill the buffer with up to 4
    // GiB.
    if (length > max_payload) {
        malformed_ = malformed("frame longer than any honest one");
        return *malformed_;
    }
    const auto kind = static_cast<std::uint8_t>(rest[0]);
    const std::size_t arrived = rest.size() - frame_header_size;
    if (arrived < length) {
        // Streaming begins just for a result that is still incomplete. One that is already here in
        // full, or is exactly 1 MiB or less, is decoded from the buffer.
        if (kind == static_cast<std::uint8_t>(FrameKind::result) && length > streamed_payload) {
            return start_streaming(rest.substr(frame_header_size), length);
        }
        return NeedMore{};
    }
    auto decoded = decode_payload(kind, rest.substr(frame_header_size, length));
    if (auto* bad = std::get_if<Malformed>(&decoded)) {
        malformed_ = std::move(*bad);
        return *malformed_;
    }
    // Moves past the frame after it has decoded well; the bytes of a malformed one therefore still
    // count as pending.
    consumed_ += frame_header_size + length;
    return std::move(std::get<Frame>(decoded));
}

// Each call reads the head again from its first byte, because nothing is kept from a failed try. A
// string length that runs past the payload looks like a short head here and is reported once the
// whole payload has arrived.
DecodeStep FrameDecoder::start_streaming(std::string_view arrived, std::uint32_t length) {
    Reader in(arrived);
    ResultFrame frame;
    bool cut_short = false;
    if (std::optional<Malformed> bad = read_result_head(in, frame, cut_short)) {
        if (cut_short) return NeedMore{};  // the head itself is still on its way
        malformed_ = std::move(*bad);
        return *malformed_;
    }
    // What the reader has used up. With length 3,000,000, 1,000 bytes arrived and a head of 200,
    // remaining starts at 2,999,800 and received at 205; taking the other 800 bytes makes them
    // 2,999,000 and 1,005.
    const std::size_t head = arrived.size() - in.size();
    Streaming streaming;
    streaming.remaining = length - head;
    streaming.received = frame_header_size + head;
    streaming.frame = std::move(frame);
    streaming_ = std::move(streaming);
    (void)take_streamed(arrived.substr(head));  // all of it: the frame is not complete yet
    // Marks the buffered part as used, since received now counts it and pending would otherwise
    // count it twice. The next feed then clears the buffer.
    consumed_ = buffer_.size();
    return NeedMore{};
}

}  // namespace tarn::supervise
