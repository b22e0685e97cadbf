/*
 * Makes a reference picture fit a picture of another size or shape. ResampleReference computes how
 * far the corners of the picture move, extends that to a virtual frame whose sides are powers of
 * two, and interpolates each target sample from four source samples at the displaced place.
 * UpsampleReferenceLayer is a separate, simpler path with fixed weights for exact doubling. Both
 * go through the three planes one after another and write into a frame that the caller provides.
 */
#include "core/h263/resampling.h"

#include <bit>

namespace qre::h263 {
namespace {

// To the nearest, halves away from zero.
int64_t DivideRounded(int64_t value, int64_t divisor) {
    // Division truncates towards zero, so half the divisor is added with the sign of the value: 5
    // / 2 becomes 12 / 4 = 3, and -5 / 2 becomes -12 / 4 = -3. The divisor must be positive.
    return (2 * value + (value < 0 ? -divisor : divisor)) / (2 * divisor);
}

// P.3: one component of the displacements of the corners of the virtual frame, whose sides are powers of two.
struct Corners {
    // In units of 1/32 sample, 16 times finer than the half samples of the warp's displacements.
    int64_t leftTop = 0;
    int64_t rightTop = 0;
    int64_t leftBottom = 0;
    int64_t rightBottom = 0;
};

Corners VirtualCorners(int Vector::* component, const Warp& warp, Vector from, Vector to, Vector virtualSize) {
    const auto& w = warp.displacements;
    // The difference in size joins the displacement, in half samples. From a width of 176 to one
    // of 352 it is -352, or -176 samples, which puts the right edge of the target on that of the
    // source.
    const Vector across = w[1] + Vector{2 * (from.x - to.x), 0};
    const Vector down = w[2] + Vector{0, 2 * (from.y - to.y)};
    const auto scaled = [&](Vector vector) { return int64_t{16} * (vector.*component); };
    // Extends a line through the values at 0 and at the real width to the virtual width, still
    // multiplied by the real width. With 0 and 352 at a width of 352, a virtual width of 512 gives
    // 512 after the division.
    const auto alongX = [&](int64_t a, int64_t b) { return (to.x - virtualSize.x) * a + virtualSize.x * b; };
    const auto alongY = [&](int64_t a, int64_t b) { return (to.y - virtualSize.y) * a + virtualSize.y * b; };
    const int64_t top = alongX(scaled(w[0]), scaled(w[0] + across));
    const int64_t bottom = alongX(scaled(w[0] + down), scaled(w[0] + across + down + w[3]));
    // The last corner uses the undivided sums and divides once by both sides, so it is rounded
    // only once.
    return {scaled(w[0]), DivideRounded(top, to.x), DivideRounded(alongY(scaled(w[0]), scaled(w[0] + down)), to.y),
            DivideRounded(alongY(top, bottom), int64_t{to.x} * to.y)};
}

// The displacement at `place`, in units of 1 / `accuracy` samples. `span` is twice the plane's virtual size.
int64_t Displacement(const Corners& corners, Vector place, Vector span, int virtualWidth, int accuracy) {
    const auto mix = [](int64_t a, int64_t b, int at, int length) {
        // Weights for the centre of a sample, hence the odd numbers over twice the length.
        return (length - 2 * at - 1) * a + (2 * at + 1) * b;
    };
    const int64_t left = DivideRounded(mix(corners.leftTop, corners.leftBottom, place.y, span.y), span.y);
    const int64_t right = DivideRounded(mix(corners.rightTop, corners.rightBottom, place.y, span.y), span.y);
    const int unit = 64 * virtualWidth / accuracy;
    // The unit is a power of two because the virtual width and the accuracy are, so a shift can
    // divide. A displacement of one half sample all over, at accuracy 16 and virtual width V,
    // gives (32V + 2V) >> log2(4V) = 8 sixteenths.
    return (mix(left, right, place.x, span.x) + unit / 2) >> std::countr_zero(static_cast<unsigned>(unit));
}

// Nothing where the nearest sample of the picture serves.
std::optional<int> FillValue(const Warp& warp, int plane) {
    if (warp.fill == Warp::Fill::Clip) return std::nullopt;
    if (warp.fill == Warp::Fill::Color) return warp.color[plane];
    return warp.fill == Warp::Fill::Black && plane == 0 ? 16 : 128;
}

Vector PlaneSize(const Frame& frame, int plane) {
    return plane == 0 ? frame.Size() : (frame.Size() + Vector{1, 1}) / 2;
}

void WarpPlane(const Frame& source, Frame& target, int plane, const Warp& warp, int rounding) {
    const auto powerOfTwo = [](int value) { return static_cast<int>(std::bit_ceil(static_cast<unsigned>(value))); };
    const Vector virtualSize{powerOfTwo(target.Size().x), powerOfTwo(target.Size().y)};
    const Corners cornersX = VirtualCorners(&Vector::x, warp, source.Size(), target.Size(), virtualSize);
    const Corners cornersY = VirtualCorners(&Vector::y, warp, source.Size(), target.Size(), virtualSize);
    const Vector span = virtualSize * (plane == 0 ? 2 : 1);
    const Vector from = PlaneSize(source, plane);
    const Vector to = PlaneSize(target, plane);
    const std::optional<int> fill = FillValue(warp, plane);
    const int p = warp.accuracy;
    const int shift = std::countr_zero(static_cast<unsigned>(p));

    const auto fetch = [&](int64_t x, int64_t y) -> int {
        const Vector inside{static_cast<int>(std::clamp<int64_t>(x, 0, from.x - 1)),
                            static_cast<int>(std::clamp<int64_t>(y, 0, from.y - 1))};
        return fill && (inside.x != x || inside.y != y) ? *fill : *source.At(plane, inside).data;
    };
    const auto interpolate = [&](Vector place) -> int {
        const Vector inside{std::min(place.x, to.x - 1), std::min(place.y, to.y - 1)};
        // A plane may be larger than the picture. Its excess repeats the picture's edge, which the
        // row by row order of the loops below has already written, or takes the fill value.
        if (inside != place) return fill.value_or(*target.At(plane, inside).data);
        const int64_t x = p * place.x + Displacement(cornersX, place, span, virtualSize.x, p);
        // The virtual width is right for this component too, because the last mix in Displacement
        // runs along x for both.
        const int64_t y = p * place.y + Displacement(cornersY, place, span, virtualSize.x, p);
        // The mask and the shift agree for negative places: -3 at accuracy 16 is sample -1 with
        // phase 13.
        const Vector phase{static_cast<int>(x & (p - 1)), static_cast<int>(y & (p - 1))};
        const auto line = [&](int64_t row) {
            return (p - phase.x) * fetch(x >> shift, row) + phase.x * fetch((x >> shift) + 1, row);
        };
        const int sum = (p - phase.y) * line(y >> shift) + phase.y * line((y >> shift) + 1);
        // The weights add up to p * p. A tie goes up if `rounding` is 1 and down if it is 0: at
        // accuracy 2 a sum of 2 gives 4 >> 2 = 1 or 3 >> 2 = 0.
        return (sum + p * p / 2 - 1 + rounding) >> 2 * shift;
    };
    for (int y = 0; y < target.GetPlane(plane).height; ++y) {
        for (int x = 0; x < target.GetPlane(plane).width; ++x) *target.At(plane, {x, y}).data = interpolate({x, y});
    }
}

}  // namespace

void ResampleReference(const Frame& source, Frame& target, Warp warp, int rounding) {
    // P.5: the filters for a factor of two are the general ones at the finer accuracy.
    const bool factorOfTwo = source.Size() * 2 == target.Size() || source.Size() == target.Size() * 2;
    if (factorOfTwo && warp.displacements == Warp{}.displacements) warp.accuracy = 16;
    for (int plane = 0; plane < 3; ++plane) WarpPlane(source, target, plane, warp, rounding);
    target.Extend();
}

bool UpsampleReferenceLayer(const Frame& source, Frame& target) {
    const bool wider = target.Size().x != source.Size().x;
    const bool higher = target.Size().y != source.Size().y;
    // Each side must be equal or exactly doubled; otherwise `target` stays untouched.
    if (target.Size() != Vector{source.Size().x * (wider ? 2 : 1), source.Size().y * (higher ? 2 : 1)}) return false;

    // The nearer and the farther source sample of a target sample.
    const auto taps = [](int at, bool doubled, int length) {
        if (!doubled) return std::pair(at, at);
        // Target sample 4 takes source samples 2 and 1, sample 5 takes 2 and 3. The clamp makes
        // the outermost samples use the edge twice.
        return std::pair(at / 2, std::clamp(at / 2 + (at % 2 == 0 ? -1 : 1), 0, length - 1));
    };
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < target.GetPlane(plane).height; ++y) {
            const auto [nearY, farY] = taps(y, higher, source.GetPlane(plane).height);
            const uint8_t* near = source.At(plane, {0, nearY}).data;
            const uint8_t* far = source.At(plane, {0, farY}).data;
            uint8_t* row = target.At(plane, {0, y}).data;
            for (int x = 0; x < target.GetPlane(plane).width; ++x) {
                const auto [nearX, farX] = taps(x, wider, source.GetPlane(plane).width);
                // The weights are 3 to 1 in each direction. Where a direction is not doubled, near
                // and far coincide and only the other one is filtered.
                row[x] = (9 * near[nearX] + 3 * near[farX] + 3 * far[nearX] + far[farX] + 8) >> 4;
            }
        }
    }
    return true;
}

}  // namespace qre::h263
