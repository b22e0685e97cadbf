/*
 * Turns the movement between a picture and its reference into sprite warping points. One point
 * needs only the median of block vectors. Two or three go through a chain: a grid of points is
 * tracked, a random search finds the largest set of tracks that one model explains, and least
 * squares refits the model to that whole set. The picture's corners are then sent through the
 * model, and their displacements, in half samples, form the trajectory.
 */
#include "core/mpeg4/encoder/global_motion.h"

#include <cmath>

#include "core/mpeg4/encoder/feature_tracking.h"

namespace qre::mpeg4 {
namespace {

// A macroblock whose SAD at the zero vector is no greater than this votes for no motion without
// being searched.
constexpr int kStillSad = 256;
constexpr int kMostTries = 100;
// In luma samples, as the sum of the horizontal and vertical errors.
constexpr double kInlierDistance = 8;
// The largest magnitude that 14 bits hold.
constexpr double kLargestWarp = 16383;

// Maps a point of the picture into the reference.
struct Model {
    Point origin;
    Point across;
    Point down;

    Point operator()(Point p) const {
        return {origin.x + p.x * across.x + p.y * down.x, origin.y + p.x * across.y + p.y * down.y};
    }
};

double Distance(Point a, Point b) {
    return std::abs(a.x - b.x) + std::abs(a.y - b.y);
}

WarpingVector MedianVector(const SearchSettings& settings, WarpingVector previous) {
    MPEG4CoreParams params = settings.params;
    params.meAlgorithm &= ~MPEG4CoreParams::kChromaCost;
    // Warping points count in half samples, so quarter-sample vectors would come out at twice
    // their size.
    if (params.mvPrecision == 4) params.mvPrecision = 2;
    MotionSearch search({params, settings.source, settings.reference, settings.range, 0, false, kStillSad});
    const int mbWidth = MacroblocksFor(params.width);
    const int mbHeight = MacroblocksFor(params.height);
    const MotionVector start(previous.du, previous.dv);
    std::vector<int> across;
    std::vector<int> down;
    // Samples every fourth macroblock and leaves out the border where the picture is large enough:
    // 45 columns give 1, 5, up to 41. The bounds let at least one macroblock through even in a
    // picture of one row or column, so the medians below have a value to pick.
    for (int row = std::min(1, mbHeight - 1); row < std::max(mbHeight - 1, 2); row += 4) {
        for (int column = std::min(1, mbWidth - 1); column < std::max(mbWidth - 1, 2); column += 4) {
            search.SelectMacroblock({column, row});
            const int sad = search.ZeroSad();
            const MotionVector vector =
                sad > kStillSad ? search.SearchCandidates({&start, 1}, sad).vector : MotionVector();
            across.push_back(vector.x);
            down.push_back(vector.y);
        }
    }
    std::ranges::sort(across);
    std::ranges::sort(down);
    // Each component has its own median, so the result need not be the vector of a real
    // macroblock. An even count takes the upper of the two middle values.
    return {across[across.size() / 2], down[down.size() / 2]};
}

// About one point for each 1024 samples, between 10 and 10000, each in the middle of its cell.
// 352x288 wants 99 points: the aspect of 1.22 gives 9 rows and 11 columns, the first point at (16,
// 16).
std::vector<Point> FeatureGrid(int width, int height) {
    const int wanted = width * height < 1024 ? 10 : std::min(width * height / 1024, 10000);
    const double aspect = static_cast<double>(width) / height;
    const auto rows = static_cast<int>(std::lround(std::sqrt(wanted / aspect)));
    const auto columns = static_cast<int>(std::lround(rows * aspect));
    std::vector<Point> points;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) points.push_back({width * (i + 0.5) / columns, height * (j + 0.5) / rows});
    }
    return points;
}

// Least squares: an affine model, or else a similarity. About the centroids the normal equations have a closed form.
Model FitMotionModel(std::span<const Track> tracks, bool affine) {
    const auto count = static_cast<double>(tracks.size());
    Track mean;
    for (const auto& [from, to] : tracks) {
        mean = {{mean.from.x + from.x / count, mean.from.y + from.y / count},
                {mean.to.x + to.x / count, mean.to.y + to.y / count}};
    }
    double xx = 0;
    double xy = 0;
    double yy = 0;
    Point byX;
    Point byY;
    for (const auto& [from, to] : tracks) {
        const Point p{from.x - mean.from.x, from.y - mean.from.y};
        const Point q{to.x - mean.to.x, to.y - mean.to.y};
        xx += p.x * p.x;
        xy += p.x * p.y;
        yy += p.y * p.y;
        byX = {byX.x + p.x * q.x, byX.y + p.x * q.y};
        byY = {byY.x + p.y * q.x, byY.y + p.y * q.y};
    }
    // If all points coincide, neither branch below applies and the identity stays, which leaves a
    // pure shift.
    Model model{{}, {1, 0}, {0, 1}};
    // Zero when the points lie on one line. An affine model is then undetermined, and the
    // similarity takes over.
    const double determinant = xx * yy - xy * xy;
    if (affine && determinant > 0) {
        model.across = {(yy * byX.x - xy * byY.x) / determinant, (yy * byX.y - xy * byY.y) / determinant};
        model.down = {(xx * byY.x - xy * byX.x) / determinant, (xx * byY.y - xy * byX.y) / determinant};
    } else if (xx + yy > 0) {
        // A similarity has two unknowns, a and b: `across` is (a, b) and `down` is (-b, a), a
        // rotation with a uniform scale.
        model.across = {(byX.x + byY.y) / (xx + yy), (byX.y - byY.x) / (xx + yy)};
        model.down = {-model.across.y, model.across.x};
    }
    // The origin is still zero here, so this applies only the linear part. The shift that follows
    // makes the mean of the sources land on the mean of the targets.
    const Point centre = model(mean.from);
    model.origin = {mean.to.x - centre.x, mean.to.y - centre.y};
    return model;
}

// Whether `next` lies apart from the tracks chosen so far and, as the third, off their line.
bool Complements(std::span<const Track> chosen, const Track& next, double spacing) {
    // Both ends are tested, since points well apart in one picture may fall together in the other.
    // A track drawn twice has distance 0 and is refused.
    for (const auto end : {&Track::from, &Track::to}) {
        const Point c = next.*end;
        if (std::ranges::any_of(chosen, [&](const Track& track) { return Distance(track.*end, c) < spacing; }))
            return false;
        if (chosen.size() < 2) continue;
        const Point a = chosen[0].*end;
        const Point b = chosen[1].*end;
        // Twice the area of the triangle a, b, c.
        if (std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) < 1) return false;
    }
    return true;
}

// RANSAC: the largest set of tracks that a model through three of them explains.
std::vector<Track> FindInliers(const std::vector<Track>& tracks, double spacing, bool affine) {
    // A fixed seed makes the same tracks give the same result on every run. The upper half of the
    // state is the carry of the next multiplication.
    uint64_t state = UINT64_MAX;
    const auto draw = [&] {
        state = (state & UINT32_MAX) * 1554115554 + (state >> 32);
        return tracks[(state & UINT32_MAX) % tracks.size()];
    };
    std::vector<Track> best;
    for (int iteration = 0; iteration < kMostTries && best.size() < tracks.size(); ++iteration) {
        std::vector<Track> sample;
        for (int tries = 0; sample.size() < 3 && tries < kMostTries; ++tries) {
            const Track next = draw();
            if (!Complements(sample, next, spacing)) continue;
            sample.push_back(next);
            // The loop's increment makes this 0, so each accepted track grants the next one a full
            // set of tries.
            tries = -1;
        }
        if (sample.size() < 3) continue;
        const Model model = FitMotionModel(sample, affine);
        std::vector<Track> inliers = tracks;
        std::erase_if(inliers,
                      [&](const Track& track) { return Distance(model(track.from), track.to) >= kInlierDistance; });
        if (inliers.size() >= best.size()) best = std::move(inliers);
    }
    return best;
}

}  // namespace

std::optional<SpriteTrajectory> EstimateGlobalMotion(const SearchSettings& settings, const SpriteTrajectory& previous) {
    const MPEG4CoreParams& params = settings.params;
    const int pointCount = params.no_of_sprite_warping_points;
    if (pointCount == 0) return SpriteTrajectory{};
    if (pointCount == 1) return SpriteTrajectory{MedianVector(settings, previous[0])};

    const std::vector<Point> grid = FeatureGrid(params.width, params.height);
    const auto tracks = TrackFeatures(settings.source.GetPlane(0), settings.reference.GetPlane(0), grid);
    const auto inliers =
        FindInliers(tracks, std::min({20.0, 0.1 * params.width, 0.1 * params.height}), pointCount == 3);
    // More than a fifth of the grid must agree, counting points that could not be tracked: of 99
    // points, 19 are too few and 20 are enough. This also keeps an empty set from the fit below.
    if (5 * inliers.size() <= grid.size()) return std::nullopt;

    const Model model = FitMotionModel(inliers, pointCount == 3);
    const Point corners[] = {{0, 0}, {static_cast<double>(params.width), 0}, {0, static_cast<double>(params.height)}};
    SpriteTrajectory trajectory{};
    for (int i = 0; i < pointCount; ++i) {
        const Point moved = model(corners[i]);
        // The first point is absolute, as `trajectory[0]` is still zero then, and later ones are
        // relative to it. If the corner at 352 moves to 354 and the first `du` is 2, this gives
        // 708 - 704 - 2 = 2.
        const double du = std::trunc(2 * moved.x) - 2 * corners[i].x - trajectory[0].du;
        const double dv = std::trunc(2 * moved.y) - 2 * corners[i].y - trajectory[0].dv;
        // Checked while still in floating point, because converting a value that does not fit the
        // integer is undefined.
        if (std::abs(du) > kLargestWarp || std::abs(dv) > kLargestWarp) return std::nullopt;
        trajectory[i] = {static_cast<int32_t>(du), static_cast<int32_t>(dv)};
    }
    return trajectory;
}

}  // namespace qre::mpeg4
