// The tarn_models library: the vision encoder configuration of a SigLIP model.
#pragma once

#include <cstdint>

namespace tarn_models {

// The dimensions of the vision encoder. A plain value: copied freely, owns nothing.
struct SiglipVisionConfig {
    std::uint64_t hidden_size;
    std::uint64_t image_size;         // side of the square input image, in pixels
    std::uint64_t intermediate_size;
    float layer_norm_eps;
    std::uint64_t num_attention_heads;
    std::uint64_t num_channels;
    std::uint64_t num_hidden_layers;
    std::uint64_t patch_size;         // side of a square patch, in pixels

    // Patches along one side: the positions of a patch_size window moved in steps of
    // patch_size without padding (a valid convolution), so pixels past the last whole patch
    // are not covered.
    [[nodiscard]] std::uint64_t patches_per_side() const { return image_size / patch_size; }

    // Patches in all. Throws std::overflow_error when the square does not fit in 64 bits.
    [[nodiscard]] std::uint64_t num_patches() const;
};

// The reference configuration of the encoder.
[[nodiscard]] SiglipVisionConfig reference_vision_config();

// The square of `side`, or std::overflow_error naming the value when it does not fit.
[[nodiscard]] std::uint64_t checked_square(std::uint64_t side);

}  // namespace tarn_models
