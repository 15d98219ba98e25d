// The bytes a test printed while its output was captured.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// Captured bytes as a list of immutable pieces. The capture buffer seals pieces as they fill,
// so bytes are never moved once printed, and copying a CapturedOutput shares the pieces instead
// of the bytes: the writer that keeps a test's output for later and the tally hold one copy.
// Readers go through the pieces in order; a character may be cut across two of them.
class CapturedOutput {
public:
    CapturedOutput() = default;
    CapturedOutput(std::string bytes);        // NOLINT(google-explicit-constructor)
    CapturedOutput(std::string_view bytes);   // NOLINT(google-explicit-constructor)
    CapturedOutput(const char* bytes);        // NOLINT(google-explicit-constructor)

    // Adds `bytes` as a piece of their own; the pieces already there are untouched.
    void append(std::string bytes);

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t piece_count() const { return pieces_.size(); }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // Calls `visit(std::string_view)` for each piece, in order; stops early when it answers
    // false, which is then the answer.
    template <class Visit>
    bool for_each_piece(Visit&& visit) const {
        for (const auto& piece : pieces_) {
            if (!visit(std::string_view(*piece))) return false;
        }
        return true;
    }

    // All bytes as one string (a copy), for callers that need them contiguous.
    [[nodiscard]] std::string str() const;

    friend bool operator==(const CapturedOutput& left, std::string_view right);

private:
    std::vector<std::shared_ptr<const std::string>> pieces_;
    std::size_t size_ = 0;
};

}  // namespace tarn
