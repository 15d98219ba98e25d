/*
 * Computes how many patches an image is cut into: num_patches() squares the whole-number quotient
 * from patches_per_side(), and checked_square() throws rather than return a wrapped count.
 */
#include "lib.hpp"

#include <stdexcept>
#include <string>

#include <tarn/test.hpp>

namespace tarn_models {

std::uint64_t checked_square(std::uint64_t side) {
    std::uint64_t square = 0;
    // Plain unsigned multiplication would wrap silently: a side of 4294967296 would give 0. The
    // builtin returns true on overflow, so 4294967295 is the largest side accepted.
    if (__builtin_mul_overflow(side, side, &square)) {
        throw std::overflow_error("patch count overflows 64 bits: " + std::to_string(side) +
                                  " patches per side");
    }
    return square;
}

std::uint64_t SiglipVisionConfig::num_patches() const { return checked_square(patches_per_side()); }

SiglipVisionConfig reference_vision_config() {
    return SiglipVisionConfig{
        .hidden_size = 1152,
        .image_size = 384,
        .intermediate_size = 4304,
        .layer_norm_eps = 1e-6f,
        .num_attention_heads = 16,
        .num_channels = 3,
        .num_hidden_layers = 27,
        .patch_size = 14,
    };
}

namespace tests {

TARN_TEST(patch_grid_uses_valid_convolution_extent) {
    const SiglipVisionConfig config = reference_vision_config();
    // Integer division drops the remainder: 27 patches of 14 cover 378 of the 384 pixels.
    TARN_ASSERT_EQ(config.image_size / config.patch_size, 27u);
    TARN_ASSERT_EQ(checked_square(config.image_size / config.patch_size), 729u);
}

}  // namespace tests
}  // namespace tarn_models

// The library target is built without the entry, so that other programs can link it.
#ifndef TARN_MODELS_WITHOUT_MAIN
int main() { tarn::runner_main_static(tarn::registered_tests("tarn_models")); }
#endif
