// Fuzz target: the event stream from a test process is outside input too, since a dying child
// may send a truncated, corrupted or hostile record. For any bytes, cut into any pieces: the
// decoder never crashes, never holds more than it was fed, stays malformed once it has said so,
// and gives the same frames however the bytes were cut; a truncated stream gives a prefix of
// the frames of the whole one; and every frame it gives encodes back to bytes that decode to
// the same frame. A hostile announced length must not make it reserve memory: the target runs
// with a small allocation limit, and what the frames hold is bounded by the bytes fed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/property.hpp"
#include "supervise/event_codec.hpp"

namespace {

using tarn::fuzzing::require;
namespace supervise = tarn::supervise;

struct Decoded {
    std::vector<supervise::Frame> frames;
    std::size_t consumed = 0;  // bytes of the stream the returned frames took
    bool malformed = false;
};

// The bytes a decoded frame holds beyond its fixed fields.
struct HeldBytes {
    std::size_t operator()(const supervise::ResultFrame& f) const {
        return f.message.size() + f.captured_output.size();
    }
    std::size_t operator()(const supervise::CrashFrame& f) const {
        return 8 * f.frames.size() + f.captured_output.size();
    }
    std::size_t operator()(const supervise::ExitFrame& f) const { return f.captured_output.size(); }
    std::size_t operator()(const supervise::LeftoverFrame& f) const { return f.bytes.size(); }
    std::size_t operator()(const supervise::StackTraceFrame& f) const { return 8 * f.frames.size(); }
    std::size_t operator()(const auto&) const { return 0; }
};

// Feeds `stream` in pieces whose sizes come from `cuts` (cycled), draining after each piece.
Decoded decode_in_pieces(std::string_view stream, std::string_view cuts) {
    supervise::FrameDecoder decoder;
    Decoded decoded;
    std::size_t fed = 0;
    std::size_t cut = 0;
    while (true) {
        // Pieces of 1 to 256 bytes, or everything at once.
        const std::size_t piece =
            cuts.empty() ? stream.size() - fed
                         : 1 + static_cast<std::size_t>(
                                   static_cast<unsigned char>(cuts[cut++ % cuts.size()]));
        const std::string_view bytes = stream.substr(fed, piece);
        decoder.feed(bytes);
        fed += bytes.size();
        for (;;) {
            const std::size_t pending_before = decoder.pending();
            supervise::DecodeStep step = decoder.next();
            if (std::holds_alternative<supervise::NeedMore>(step)) {
                require(decoder.pending() == fed - decoded.consumed,
                        "the decoder holds exactly the bytes no frame has taken");
                break;
            }
            if (std::holds_alternative<supervise::Malformed>(step)) {
                require(!std::get<supervise::Malformed>(step).reason.empty(),
                        "a malformed stream says why");
                decoded.malformed = true;
                require(std::holds_alternative<supervise::Malformed>(decoder.next()),
                        "a malformed stream stays malformed");
                // More bytes, even a whole honest frame, do not bring it back.
                std::string honest;
                supervise::encode(honest, supervise::DoneFrame{});
                decoder.feed(honest);
                require(std::holds_alternative<supervise::Malformed>(decoder.next()),
                        "a malformed stream stays malformed when more bytes arrive");
                return decoded;
            }
            auto& frame = std::get<supervise::Frame>(step);
            const std::size_t taken = pending_before - decoder.pending();
            require(taken >= supervise::frame_header_size, "a frame takes at least its header");
            require(std::visit(HeldBytes{}, frame) <= taken, "a frame holds no more than its bytes");
            decoded.consumed += taken;
            decoded.frames.push_back(std::move(frame));
        }
        if (fed == stream.size()) return decoded;
    }
}

void check_round_trip(const supervise::Frame& frame) {
    std::string bytes;
    std::visit([&bytes](const auto& f) { supervise::encode(bytes, f); }, frame);
    supervise::FrameDecoder decoder;
    decoder.feed(bytes);
    supervise::DecodeStep step = decoder.next();
    require(std::holds_alternative<supervise::Frame>(step), "an encoded frame decodes");
    require(std::get<supervise::Frame>(step) == frame, "an encoded frame decodes to itself");
    require(decoder.pending() == 0, "an encoded frame is consumed whole");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tarn::fuzzing::keep_reports_visible();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte says how many of the next bytes are piece sizes; the rest is the stream.
    if (size == 0) return 0;
    const std::size_t cut_count = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::string_view cuts(reinterpret_cast<const char*>(data + 1), cut_count);
    const std::string_view stream(reinterpret_cast<const char*>(data + 1 + cut_count),
                                  size - 1 - cut_count);

    const Decoded whole = decode_in_pieces(stream, {});
    const Decoded pieces = decode_in_pieces(stream, cuts);
    require(pieces.malformed == whole.malformed, "pieces are malformed as the whole is");
    require(pieces.frames == whole.frames, "pieces give the frames of the whole");
    require(pieces.consumed == whole.consumed, "pieces take the bytes the whole takes");
    for (const supervise::Frame& frame : whole.frames) check_round_trip(frame);

    // A child that dies mid-record: a cut-off stream gives a prefix of the frames, and is
    // malformed only if the whole one is.
    const std::size_t cut_at = cuts.empty() ? stream.size() / 2
                                            : static_cast<unsigned char>(cuts[0]) % (stream.size() + 1);
    const Decoded cut_off = decode_in_pieces(stream.substr(0, cut_at), {});
    require(cut_off.frames.size() <= whole.frames.size(), "a prefix gives no extra frames");
    require(!cut_off.malformed || whole.malformed, "a prefix is malformed only if the whole is");
    for (std::size_t i = 0; i < cut_off.frames.size(); ++i) {
        require(cut_off.frames[i] == whole.frames[i], "a prefix gives the first frames");
    }
    return 0;
}
