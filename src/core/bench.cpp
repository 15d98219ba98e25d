#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/results.hpp"
#include "tarn/test.hpp"

namespace tarn {
namespace {
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `value` (>= 0) rounded to the nearest whole number, halves away from zero. The whole part and
// the fraction of a double are both exact, so no maths library is needed for it.
std::uint64_t rounded(double value) {
    if (!(value >= 0.5)) return 0;
    if (value >= 0x1p64) return UINT64_MAX;
    const auto whole = static_cast<std::uint64_t>(value);
    return value - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
}
}  // namespace

// Finds a batch size that takes about a millisecond, then takes 50 batches: each sample is the
// mean time of one iteration within a batch.
void Bencher::measure(void (*call)(void*), void* closure) {
    std::uint64_t batch = 1;
    for (;;) {
        const auto start = Clock::now();
        for (std::uint64_t i = 0; i < batch; ++i) call(closure);
        if (seconds_since(start) >= 1e-3 || batch >= (1ULL << 30)) break;
        batch *= 2;
    }
    if (samples_ == nullptr) samples_ = new std::vector<double>;
    samples_->clear();
    for (int sample = 0; sample < 50; ++sample) {
        const auto start = Clock::now();
        for (std::uint64_t i = 0; i < batch; ++i) call(closure);
        samples_->push_back(seconds_since(start) * 1e9 / static_cast<double>(batch));
    }
}

Bencher::~Bencher() { delete samples_; }

const std::vector<double>& Bencher::samples() const {
    static const std::vector<double> none;
    return samples_ != nullptr ? *samples_ : none;
}

BenchSummary summarize_samples(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double median =
        n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
    // The spread leaves out the outer twentieth on each side, where scheduling noise lands.
    const std::size_t cut = n / 20;
    const double spread = samples[n - 1 - cut] - samples[cut];
    return {rounded(median), rounded(spread)};
}

}  // namespace tarn
