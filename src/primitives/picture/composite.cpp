/*
 * Blends one BGRA32 plane onto another in 8-bit integer arithmetic, and scales alpha beforehand
 * where an opacity is wanted. For each pixel, Composite weights both colours by their own alphas,
 * takes the two shares of the operator and adds the results into the background. Rows do not
 * depend on each other, so they can be worked on in separate bands.
 */
#include "primitives/picture/composite.h"

#include <algorithm>

namespace primitives::picture {
namespace {

constexpr int kAlpha = 3;
constexpr int kOpaque = 255;

// a times b, both being fractions of 255.
int Multiply(int a, int b) {
    // Divides by 255 without a division, rounding down: a product of 254 gives 0 and 255 gives 1.
    // Multiplying by 255 returns the other value unchanged.
    const int product = a * b;
    return (product + (product >> 8) + 1) >> 8;
}

// How much of each side the operator lets through.
struct Shares {
    int foreground;
    int background;
};

Shares SharesOf(CompositeMode mode, int foregroundAlpha, int backgroundAlpha) {
    switch (mode) {
        case CompositeMode::In: return {backgroundAlpha, 0};
        case CompositeMode::Out: return {kOpaque - backgroundAlpha, 0};
        case CompositeMode::Atop: return {backgroundAlpha, kOpaque - foregroundAlpha};
        case CompositeMode::Xor: return {kOpaque - backgroundAlpha, kOpaque - foregroundAlpha};
        case CompositeMode::Plus: return {kOpaque, kOpaque};
        default: return {kOpaque, kOpaque - foregroundAlpha};
    }
}

}  // namespace

void ApplyOpacity(const PlaneView& plane, double opacity, bool hasAlpha) {
    // A table spares a floating-point multiplication per pixel. Fractions are cut off: 255 at
    // opacity 0.5 becomes 127. An opacity outside 0 to 1 would not fit the byte.
    std::array<uint8_t, 256> scaled{};
    for (int alpha = 0; alpha <= kOpaque; ++alpha)
        scaled[alpha] = static_cast<uint8_t>((hasAlpha ? alpha : kOpaque) * opacity);
    for (int y = 0; y < plane.height; ++y) {
        uint8_t* pixel = plane.Row(y);
        for (int x = 0; x < plane.width; ++x, pixel += 4) pixel[kAlpha] = scaled[pixel[kAlpha]];
    }
}

void Composite(const PlaneView& foreground, const PlaneView& background, CompositeMode mode) {
    // The background sets the size, so the foreground must be at least as large.
    ForEachBand(background.height, 4 * background.RowBytes(), [&](int, int firstRow, int endRow) {
        for (int y = firstRow; y < endRow; ++y) {
            const uint8_t* front = foreground.Row(y);
            uint8_t* back = background.Row(y);
            for (int x = 0; x < background.width; ++x, front += 4, back += 4) {
                const Shares shares = SharesOf(mode, front[kAlpha], back[kAlpha]);
                const auto mix = [&](int a, int b) {
                    // The limit matters for Plus, whose shares are both 255.
                    return static_cast<uint8_t>(
                        std::min(Multiply(a, shares.foreground) + Multiply(b, shares.background), kOpaque));
                };
                // Colours come before alpha, because they still need the old back[kAlpha]. With
                // Over, colour 200 at alpha 128 on an opaque 100 gives 100 + 49 = 149, and alpha
                // 128 + 127 = 255.
                for (int c = 0; c < kAlpha; ++c)
                    back[c] = mix(Multiply(front[c], front[kAlpha]), Multiply(back[c], back[kAlpha]));
                back[kAlpha] = mix(front[kAlpha], back[kAlpha]);
            }
        }
    });
}

}  // namespace primitives::picture
