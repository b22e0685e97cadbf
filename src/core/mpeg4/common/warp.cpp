/*
 * Predicts macroblocks from a sprite or a reference picture through a geometric warp. The
 * constructor turns the transmitted trajectory into corner positions and these into affine maps,
 * one for luma and one for chroma. Predict hands the maps to a block kernel, except with four
 * warping points, where MapPerspective places each sample and Resample interpolates it. MeanVector
 * condenses the luma map into one ordinary motion vector for a macroblock. Positions are
 * fixed-point numbers with `accuracy_` fractional bits, and the maps carry `shift` further bits.
 */
#include "core/mpeg4/common/warp.h"

#include <bit>
#include <cmath>

namespace qre::mpeg4 {
namespace {

// The standard's "//": halves go away from zero.
int64_t DivideRounding(int64_t value, int64_t divisor) {
    // Half the divisor is added with the sign of the value: -5 / 2 is (-5 - 1) / 2 = -3. The
    // divisor must be positive.
    return (value + (value < 0 ? -divisor : divisor) / 2) / divisor;
}

int CeilLog2(int64_t value) {
    // For 720 this is the bit width of 719, which is 10, and for 16 it is 4. The value must be at
    // least 1.
    return static_cast<int>(std::bit_width(static_cast<uint64_t>(value - 1)));
}

// The standard's "///", for terms beyond 64 bits.
int64_t RoundQuotient(long double value, long double divisor) {
    constexpr long double kFarOutside = 1e9;
    if (divisor == 0) return 0;
    // Clamping comes before the conversion, as a quotient outside the range of the integer would
    // make it undefined. Halves go upwards here.
    return static_cast<int64_t>(std::floor(std::clamp(value / divisor + 0.5L, -kFarOutside, kFarOutside)));
}

}  // namespace

Warp::Warp(const VideoObjectLayer& layer, const VopHeader& vop)
    : sprite_(layer.sprite),
      width_(layer.width),
      height_(layer.height),
      accuracy_(static_cast<int>(layer.sprite.warpingAccuracy) + 1),
      rounding_(vop.roundingType ? 1 : 0),
      vectorShift_(layer.quarterSample ? 2 : 1),
      vectorLimit_(16 << vop.fcodeForward),
      brightness_(vop.brightnessChangeFactor) {
    // Trajectory values count half samples, so this is half a sample in units of the warping
    // accuracy. With 3 fractional bits it is 4, and a `du` of 3 becomes 12, which is 1.5 samples.
    const int64_t half = 1 << (accuracy_ - 1);
    const auto& [a, b, c, d] = vop.trajectory;
    corners_[0] = {half * a.du, half * a.dv};
    // Later points are sent as differences, so each corner adds those it builds on to its
    // undisplaced place, the doubled size being in half samples too. The fourth corner needs all
    // four.
    corners_[1] = {half * (2 * width_ + a.du + b.du), half * (a.dv + b.dv)};
    corners_[2] = {half * (a.du + c.du), half * (2 * height_ + a.dv + c.dv)};
    corners_[3] = {half * (2 * width_ + a.du + b.du + c.du + d.du), half * (2 * height_ + a.dv + b.dv + c.dv + d.dv)};
    if (sprite_.warpingPoints < 2) {
        SetTranslation();
    } else {
        SetAffine();
    }
}

void Warp::SetTranslation() {
    // The two modes round differently: 7 gives 3 for global motion compensation and 4 otherwise.
    const auto halve = [&](int64_t v) { return sprite_.mode == SpriteMode::Gmc ? (v >> 1) | (v & 1) : (v + 1) >> 1; };
    // One sample across or down in the target is one whole sample in the source, so that just the
    // origin displaces.
    const int64_t step = 1 << accuracy_;
    affine_[0] = {corners_[0], {step, 0}, {0, step}};
    affine_[1] = {{halve(corners_[0].x), halve(corners_[0].y)}, {step, 0}, {0, step}};
}

// 7.8.4: virtual points at distances that are powers of two turn the divisions into shifts.
void Warp::SetAffine() {
    // This converts positions to sixteenths of a sample, whatever the accuracy.
    const int64_t r = 16 >> accuracy_;
    const Point first = corners_[0];
    // Extends the edge between two corners from `size` to the next power of two and returns the
    // displacement over that span, in sixteenths. `identity` is 16 along the edge's own axis and 0
    // across it. Without motion, a width of 720 gives a span of 1024 and a slope of 16 * 1024, or
    // 16 per sample after a shift by 10.
    const auto slope = [&](int64_t from, int64_t to, int64_t size, int64_t identity) {
        const int64_t span = int64_t{1} << CeilLog2(size);
        return identity * span + DivideRounding((size - span) * r * from + span * (r * to - identity * size), size) -
               r * from;
    };
    Point across{slope(first.x, corners_[1].x, width_, 16), slope(first.y, corners_[1].y, width_, 0)};
    // Two points describe shift, rotation and zoom, so the step down is the step across turned by
    // a right angle.
    Point down{-across.y, across.x};
    int scale = CeilLog2(width_);
    if (sprite_.warpingPoints > 2) {
        const int rowScale = CeilLog2(height_);
        // The two slopes rest on different spans, so each is multiplied by the other's to share
        // one scale.
        across = {across.x << rowScale, across.y << rowScale};
        down = {slope(first.x, corners_[2].x, height_, 0) << scale, slope(first.y, corners_[2].y, height_, 16)
                                                                        << scale};
        scale += rowScale;
    }

    // Removes the scale and goes from sixteenths to the warping accuracy: scale 10 and 3
    // fractional bits give 11, and 16 * 1024 >> 11 is 8, one sample.
    const int shift = scale + 4 - accuracy_;
    const int64_t unit = int64_t{1} << shift;
    // Chroma sample i lies at 2 * i + 1/2 in luma, and the mapped place is halved less a quarter
    // sample. In units of 4 * `unit`, that quarter is 16 << scale, and 2 * `unit` rounds the final
    // shift.
    const int64_t chromaOffset = 2 * unit - (int64_t{16} << scale);
    affine_[0] = {{first.x * unit + unit / 2, first.y * unit + unit / 2}, across, down, shift};
    affine_[1].origin = {across.x + down.x + 2 * unit * first.x + chromaOffset,
                         across.y + down.y + 2 * unit * first.y + chromaOffset};
    affine_[1].across = {4 * across.x, 4 * across.y};
    affine_[1].down = {4 * down.x, 4 * down.y};
    affine_[1].shift = shift + 2;
}

Warp::Point Warp::MapPerspective(bool chroma, int i, int j) const {
    const auto& [p0, p1, p2, p3] = corners_;
    // Both skews are zero when the corners form a parallelogram; `g` and `h` then vanish and the
    // divisor is the same for all samples.
    const int64_t skewX = p0.x - p1.x - p2.x + p3.x;
    const int64_t skewY = p0.y - p1.y - p2.y + p3.y;
    const auto g = static_cast<long double>((skewX * (p2.y - p3.y) - skewY * (p2.x - p3.x)) * height_);
    const auto h = static_cast<long double>((skewY * (p1.x - p3.x) - skewX * (p1.y - p3.y)) * width_);
    const auto d = static_cast<long double>((p1.x - p3.x) * (p2.y - p3.y) - (p2.x - p3.x) * (p1.y - p3.y));

    const long double u = chroma ? 2 * i + 0.5L : i;
    const long double v = chroma ? 2 * j + 0.5L : j;
    const long double divisor = g * u + h * v + d * width_ * height_;
    const auto component = [&](int64_t c0, int64_t c1, int64_t c2) {
        const long double sum =
            (d * (c1 - c0) * height_ + g * c1) * u + (d * (c2 - c0) * width_ + h * c2) * v + d * c0 * width_ * height_;
        // For luma sample (0, 0) the quotient is just `c0`. Chroma halves the luma position and
        // takes off a quarter sample, put over one divisor so that rounding happens once.
        return chroma ? RoundQuotient(2 * sum - divisor * (1 << accuracy_), 4 * divisor) : RoundQuotient(sum, divisor);
    };
    return {component(p0.x, p1.x, p2.x), component(p0.y, p1.y, p2.y)};
}

template <class Mapping>
void Warp::Resample(Plane source, bool chroma, const Position& at, Samples target, Mapping map) const {
    const int size = chroma ? 8 : 16;
    const int accuracy = accuracy_;
    const int s = 1 << accuracy;
    // The bilinear weights add up to s * s, so half of that rounds to nearest, less 1 when the
    // rounding type is set: with s = 8 the bias is 32 or 31.
    const int bias = s * s / 2 - rounding_;
    const int left = chroma ? sprite_.left / 2 : sprite_.left;
    const int top = chroma ? sprite_.top / 2 : sprite_.top;
    // Each coordinate is clamped on its own, which repeats the edge samples outwards.
    const auto limit = [](int64_t value, int count) { return std::clamp<int64_t>(value, 0, count - 1); };
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
            const Point point = map(size * at.column + i, size * at.row + j);
            // Shift and mask agree on negative positions: with s = 8, -3 is sample -1 and fraction
            // 5. The sprite's offset comes off afterwards, as it is in whole samples.
            const int64_t x = (point.x >> accuracy) - left;
            const int64_t y = (point.y >> accuracy) - top;
            const auto fractionX = static_cast<int>(point.x & (s - 1));
            const auto fractionY = static_cast<int>(point.y & (s - 1));
            const auto along = [&](int64_t line) {
                const uint8_t* row = source.origin + limit(line, source.height) * source.stride;
                return (s - fractionX) * row[limit(x, source.width)] + fractionX * row[limit(x + 1, source.width)];
            };
            const int sum = (s - fractionY) * along(y) + fractionY * along(y + 1);
            *target.At(i, j).origin = static_cast<uint8_t>((sum + bias) >> (2 * accuracy));
        }
    }
}

void Warp::Predict(const Picture& source, const Position& at, const MacroblockSamples& target) const {
    for (int index = 0; index < 3; ++index) {
        const bool chroma = index > 0;
        Plane plane = source.GetPlane(index);
        if (sprite_.mode == SpriteMode::Static) {
            // The picture is made of whole macroblocks, but the edge to repeat is that of the
            // sprite itself. An odd size rounds up for chroma.
            plane.width = static_cast<int>(chroma ? (sprite_.width + 1) / 2 : sprite_.width);
            plane.height = static_cast<int>(chroma ? (sprite_.height + 1) / 2 : sprite_.height);
        }
        if (sprite_.warpingPoints == 4) {
            Resample(plane, chroma, at, target.planes[index],
                     [&](int i, int j) { return MapPerspective(chroma, i, j); });
            continue;
        }
        // 7.8.5: the affine map of the macroblock's first sample, then steps across and down.
        const Affine& map = affine_[chroma ? 1 : 0];
        const int size = chroma ? 8 : 16;
        // The map is evaluated in 64 bits at the macroblock's place in the plane, so no error
        // builds up from one macroblock to the next.
        const int64_t i = size * at.column;
        const int64_t j = size * at.row;
        const primitives::AffineWarpBlock block{.originX = map.origin.x + i * map.across.x + j * map.down.x,
                                                .originY = map.origin.y + i * map.across.y + j * map.down.y,
                                                .acrossX = map.across.x,
                                                .acrossY = map.across.y,
                                                .downX = map.down.x,
                                                .downY = map.down.y,
                                                .shift = map.shift,
                                                .accuracy = accuracy_,
                                                .rounding = rounding_,
                                                .left = chroma ? sprite_.left / 2 : sprite_.left,
                                                .top = chroma ? sprite_.top / 2 : sprite_.top,
                                                .size = size};
        const Samples to = target.planes[index];
        warp_(to.origin, to.stride, {plane.origin, plane.stride, plane.width, plane.height}, block);
    }
    // The factor is a change in percent and applies to luma alone: 20 turns a sample of 100 into
    // 120. The rounding and clamping come after interpolation.
    for (int i = 0; brightness_ != 0 && i < 256; ++i) {
        uint8_t& sample = *target.planes[0].At(i % 16, i / 16).origin;
        sample = static_cast<uint8_t>(std::clamp<int64_t>(DivideRounding(sample * (brightness_ + 100), 100), 0, 255));
    }
}

// Averages how far the map moves each of the 256 luma samples. It reads the affine map whatever
// the number of warping points.
MotionVector Warp::MeanVector(const Position& at) const {
    const Affine& map = affine_[0];
    Point sum;
    for (int j = 16 * at.row; j < 16 * (at.row + 1); ++j) {
        for (int i = 16 * at.column; i < 16 * (at.column + 1); ++i) {
            sum.x += ((map.origin.x + i * map.across.x + j * map.down.x) >> map.shift) - (i << accuracy_);
            sum.y += ((map.origin.y + i * map.across.y + j * map.down.y) >> map.shift) - (j << accuracy_);
        }
    }
    const auto mean = [&](int64_t total) {
        // Numerator and divisor bring the sum to vector units: with 3 fractional bits, a shift by
        // one sample sums to 2048, and 2048 * 4 / 2048 gives 4 quarter samples. Clamping then
        // keeps the vector in the range of the forward fcode.
        const int64_t vector = DivideRounding(total << vectorShift_, 256 << accuracy_);
        return static_cast<int>(std::clamp<int64_t>(vector, -vectorLimit_, vectorLimit_ - 1));
    };
    return {mean(sum.x), mean(sum.y)};
}

}  // namespace qre::mpeg4
