/*
 * Follows points from one plane to another by the Lucas-Kanade method on pyramids of halved
 * images. TrackFeatures starts each point at the coarsest level and doubles the shift on the way
 * down, while Refine corrects it at each level by matching a small window. Large movements are
 * thus found coarsely first.
 */
#include "core/mpeg4/encoder/feature_tracking.h"

#include <algorithm>
#include <cmath>

namespace qre::mpeg4 {
namespace {

// Levels below full size; the coarsest is an eighth as wide and high.
constexpr int kReducedLevels = 3;
constexpr int kWindow = 11;
constexpr int kMostIterations = 20;
constexpr double kConverged = 0.1;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> samples;

    // Coordinates outside the image take the nearest edge sample, so windows and filters may reach
    // over the border.
    int At(int x, int y) const { return samples[std::clamp(y, 0, height - 1) * width + std::clamp(x, 0, width - 1)]; }

    double Interpolate(double x, double y) const {
        // floor, unlike a plain cast, also rounds negative positions down: -0.25 lies between -1
        // and 0, with a weight of 0.75 for the latter.
        const auto left = static_cast<int>(std::floor(x));
        const auto top = static_cast<int>(std::floor(y));
        const auto along = [&](int row) { return At(left, row) + (x - left) * (At(left + 1, row) - At(left, row)); };
        return along(top) + (y - top) * (along(top + 1) - along(top));
    }
};

Image Reduce(const Image& image) {
    constexpr int kTaps[] = {1, 4, 6, 4, 1};
    Image half{(image.width + 1) / 2, (image.height + 1) / 2, {}};
    for (int y = 0; y < image.height; y += 2) {
        for (int x = 0; x < image.width; x += 2) {
            // The 25 weights add up to 16 * 16 = 256, and 128 rounds to nearest, so the result
            // stays within 255.
            int sum = 128;
            for (int k = 0; k < 25; ++k) sum += kTaps[k % 5] * kTaps[k / 5] * image.At(x + k % 5 - 2, y + k / 5 - 2);
            half.samples.push_back(static_cast<uint8_t>(sum / 256));
        }
    }
    return half;
}

std::vector<Image> BuildPyramid(const Plane& plane) {
    std::vector<Image> levels = {{plane.width, plane.height, {}}};
    for (int y = 0; y < plane.height; ++y) {
        std::copy_n(plane.origin + y * plane.stride, plane.width, std::back_inserter(levels[0].samples));
    }
    for (int level = 0; level < kReducedLevels; ++level) levels.push_back(Reduce(levels.back()));
    return levels;
}

// Improves `shift` at one level; false, and no change, if the point cannot be followed there.
bool Refine(const Image& from, const Image& to, Point centre, Point& shift) {
    struct Sample {
        double x, y, value, slopeX, slopeY;
    };
    std::array<Sample, size_t{kWindow} * kWindow> window;
    double xx = 0;
    double xy = 0;
    double yy = 0;
    for (int i = 0; i < kWindow * kWindow; ++i) {
        const int across = i % kWindow - kWindow / 2;
        const int down = i / kWindow - kWindow / 2;
        const double x = centre.x + across;
        const double y = centre.y + down;
        // Slopes come from the first image only, so they and the sums below hold for every
        // iteration.
        window[i] = {x, y, from.Interpolate(x, y), (from.Interpolate(x + 1, y) - from.Interpolate(x - 1, y)) / 2,
                     (from.Interpolate(x, y + 1) - from.Interpolate(x, y - 1)) / 2};
        xx += window[i].slopeX * window[i].slopeX;
        xy += window[i].slopeX * window[i].slopeY;
        yy += window[i].slopeY * window[i].slopeY;
    }
    const double determinant = xx * yy - xy * xy;
    // A flat window, or one whose slopes all point one way, gives a determinant of about 0 and no
    // unique shift.
    if (determinant < 1) return false;

    Point found = shift;
    for (int iteration = 0; iteration < kMostIterations; ++iteration) {
        Point pull;
        for (const Sample& sample : window) {
            const double error = sample.value - to.Interpolate(sample.x + found.x, sample.y + found.y);
            pull = {pull.x + error * sample.slopeX, pull.y + error * sample.slopeY};
        }
        // Solves the two linear equations for the step that best cancels the remaining error.
        const Point step{(yy * pull.x - xy * pull.y) / determinant, (xx * pull.y - xy * pull.x) / determinant};
        found = {found.x + step.x, found.y + step.y};
        const Point end{centre.x + found.x, centre.y + found.y};
        if (end.x < 0 || end.x > to.width || end.y < 0 || end.y > to.height) return false;
        // If the steps never get this small, the shift after the last iteration is still accepted.
        if (std::hypot(step.x, step.y) < kConverged) break;
    }
    shift = found;
    return true;
}

}  // namespace

std::vector<Track> TrackFeatures(const Plane& from, const Plane& to, std::span<const Point> points) {
    const std::vector<Image> first = BuildPyramid(from);
    const std::vector<Image> second = BuildPyramid(to);
    std::vector<Track> tracks;
    for (const Point point : points) {
        Point shift;
        bool followed = false;
        for (int level = kReducedLevels; level >= 0; --level) {
            // A shift of 1.5 found at level 3 has grown to 12 on reaching level 0.
            shift = {2 * shift.x, 2 * shift.y};
            // Only the result at full size decides. A failure at a coarser level leaves the shift
            // as it was, and the next level carries on from it.
            followed = Refine(first[level], second[level], {point.x / (1 << level), point.y / (1 << level)}, shift);
        }
        // Lost points are left out, so the result can be shorter than `points`; each track
        // therefore carries its own start.
        if (followed) tracks.push_back({point, {point.x + shift.x, point.y + shift.y}});
    }
    return tracks;
}

}  // namespace qre::mpeg4
