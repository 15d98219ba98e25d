// Report text gathered into large pieces, for output that may be far larger than a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/captured_output.hpp"
#include "report/report.hpp"

namespace tarn {

// Text is appended to text(); once it has grown past piece_bytes it goes out, so a report of
// any size is held in memory a piece at a time and written in few, large writes. Text that
// stays below a piece goes out whole when the caller writes it.
class PieceBuffer {
public:
    static constexpr std::size_t piece_bytes = 1024 * 1024;

    explicit PieceBuffer(ConsoleOutput& out) : out_(&out) {}

    [[nodiscard]] std::string& text() { return text_; }
    // Writes the text gathered so far when it fills a piece.
    [[nodiscard]] IoStatus write_if_full() {
        if (text_.size() < piece_bytes) return {};
        return write();
    }
    // Writes whatever has been gathered.
    [[nodiscard]] IoStatus write() {
        if (text_.empty()) return {};
        IoStatus status = out_->write(text_);
        text_.clear();
        return status;
    }

    // Passes `bytes` through `add(std::string_view slice, std::string& text)` a slice at a
    // time, writing whenever a piece is full; stops at the first output error.
    template <class Add>
    [[nodiscard]] IoStatus add_in_slices(const CapturedOutput& bytes, Add&& add) {
        constexpr std::size_t slice_bytes = 64 * 1024;
        IoStatus status;
        (void)bytes.for_each_piece([&](std::string_view piece) {
            while (!piece.empty()) {
                const std::string_view slice = piece.substr(0, slice_bytes);
                piece.remove_prefix(slice.size());
                add(slice, text_);
                status = write_if_full();
                if (!status.ok()) return false;
            }
            return true;
        });
        return status;
    }

private:
    ConsoleOutput* out_;
    std::string text_;
};

}  // namespace tarn
