/*
 * Pins the reference vision configuration and the patch arithmetic built on it. The grid tests
 * start from that configuration, replace the image and patch sizes, and compare the patches per
 * side and their square with worked values. The squaring helper is also tested alone at the edge
 * of 64 bits, where it must throw instead of wrapping.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <stdexcept>

#include "lib.hpp"

namespace tarn_models {
namespace {

TEST(SiglipVisionConfig, ReferenceValues) {
    const SiglipVisionConfig config = reference_vision_config();
    EXPECT_EQ(config.hidden_size, 1152u);
    EXPECT_EQ(config.image_size, 384u);
    EXPECT_EQ(config.intermediate_size, 4304u);
    // Comparing the bit pattern demands exactly this float, with no rounding tolerance.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(config.layer_norm_eps), 0x358637BDu);
    EXPECT_EQ(config.num_attention_heads, 16u);
    EXPECT_EQ(config.num_channels, 3u);
    EXPECT_EQ(config.num_hidden_layers, 27u);
    EXPECT_EQ(config.patch_size, 14u);
}

TEST(SiglipVisionConfig, FieldsStandInAlphabeticalOrderWithTheirTypes) {
    // A changed field type stops the build here instead of failing at run time.
    static_assert(std::is_same_v<decltype(SiglipVisionConfig::layer_norm_eps), float>);
    static_assert(std::is_same_v<decltype(SiglipVisionConfig::patch_size), std::uint64_t>);
    // Each check compares two neighbours, so together they fix the order of the whole chain.
    EXPECT_LT(offsetof(SiglipVisionConfig, hidden_size), offsetof(SiglipVisionConfig, image_size));
    EXPECT_LT(offsetof(SiglipVisionConfig, image_size),
              offsetof(SiglipVisionConfig, intermediate_size));
    EXPECT_LT(offsetof(SiglipVisionConfig, intermediate_size),
              offsetof(SiglipVisionConfig, layer_norm_eps));
    EXPECT_LT(offsetof(SiglipVisionConfig, layer_norm_eps),
              offsetof(SiglipVisionConfig, num_attention_heads));
    EXPECT_LT(offsetof(SiglipVisionConfig, num_attention_heads),
              offsetof(SiglipVisionConfig, num_channels));
    EXPECT_LT(offsetof(SiglipVisionConfig, num_channels),
              offsetof(SiglipVisionConfig, num_hidden_layers));
    EXPECT_LT(offsetof(SiglipVisionConfig, num_hidden_layers),
              offsetof(SiglipVisionConfig, patch_size));
}

TEST(PatchGrid, FollowsTheValidConvolutionExtent) {
    struct Case {
        const char* reason;
        std::uint64_t image, patch, per_side, total;
    };
    // The count per side is (image - patch) / patch + 1, rounded down: (384 - 14) / 14 + 1 = 27,
    // covering 378 of 384 pixels. A patch larger than the image must give 0, although the unsigned
    // subtraction would wrap.
    const Case cases[] = {
        {"reference: the last 6 pixels are not covered (a padded grid would be 28 and 784)", 384,
         14, 27, 729},
        {"exact multiple leaves nothing uncovered", 384, 16, 24, 576},
        {"patch larger than the image", 10, 14, 0, 0},
        {"one pixel short of another patch", 27, 14, 1, 1},
    };
    for (const Case& c : cases) {
        SiglipVisionConfig config = reference_vision_config();
        config.image_size = c.image;
        config.patch_size = c.patch;
        EXPECT_EQ(config.patches_per_side(), c.per_side) << c.reason;
        EXPECT_EQ(config.num_patches(), c.total) << c.reason;
    }
}

TEST(PatchGrid, OverflowingSquareIsRefusedWithTheValue) {
    // This is the largest root whose square fits: (2^32 - 1)^2 = 2^64 - 2^33 + 1. The next root
    // squares to exactly 2^64, which would wrap to 0.
    EXPECT_EQ(checked_square(4294967295u), 18446744065119617025u);
    try {
        (void)checked_square(4294967296u);
        // Reached only when the call returns normally; the message check below needs the
        // exception.
        FAIL() << "no overflow reported";
    } catch (const std::overflow_error& error) {
        EXPECT_STREQ(error.what(), "patch count overflows 64 bits: 4294967296 patches per side");
    }
}

}  // namespace
}  // namespace tarn_models
