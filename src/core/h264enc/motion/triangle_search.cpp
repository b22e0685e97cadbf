/*
 * Walks a triangle of three measured vectors downhill over a cost function, as a simplex descent
 * on a grid of whole numbers. Each round of `Run` finds the dearest and the cheapest vertex, then
 * pushes the triangle on in a direction that has just paid off, or mirrors the dearest vertex, or
 * shrinks the triangle if mirroring fails. The geometry lies in tables indexed by shape, so the
 * shape number and the three vertices have to change together. The best point is kept apart from
 * the triangle and never gets dearer.
 */
#include "core/h264enc/motion/triangle_search.h"

#include <optional>

namespace qre::h264::enc {
namespace {

// Bounds reflections and pushes together. Shrinking is not counted, as it can happen only twice in
// a row: from large to medium to small.
constexpr int kMaxSteps = 26;

// Shapes 0 to 3 span one sample, 4 to 9 two, and 10 to 15 four.
constexpr int kFirstMediumShape = 4;
constexpr int kFirstLargeShape = 10;

struct Move {
    Point offset;
    int newShape;
};

// clang-format off
// By shape: the vertices, from vertex 0.
constexpr std::array<std::array<Point, 3>, 16> kVertices = {{
    {{{}, {0, 1}, {1, 0}}}, {{{}, {-1, 0}, {0, 1}}},
    {{{}, {0, -1}, {-1, 0}}}, {{{}, {1, 0}, {0, -1}}},
    {{{}, {2, 0}, {1, -2}}}, {{{}, {1, 2}, {2, 0}}},
    {{{}, {-1, 2}, {1, 2}}}, {{{}, {-2, 0}, {-1, 2}}},
    {{{}, {-1, -2}, {-2, 0}}}, {{{}, {1, -2}, {-1, -2}}},
    {{{}, {4, 0}, {2, -4}}}, {{{}, {2, 4}, {4, 0}}},
    {{{}, {-2, 4}, {2, 4}}}, {{{}, {-4, 0}, {-2, 4}}},
    {{{}, {-2, -4}, {-4, 0}}}, {{{}, {2, -4}, {-2, -4}}},
}};

// By shape and worst vertex: its mirror image, from that vertex.
constexpr std::array<std::array<Move, 3>, 16> kReflections = {{
    {{{{1, 1}, 2}, {{0, -2}, 3}, {{-2, 0}, 1}}},
    {{{{-1, 1}, 3}, {{2, 0}, 0}, {{0, -2}, 2}}},
    {{{{-1, -1}, 0}, {{0, 2}, 1}, {{2, 0}, 3}}},
    {{{{1, -1}, 1}, {{-2, 0}, 2}, {{0, 2}, 0}}},
    {{{{3, -2}, 7}, {{-3, -2}, 9}, {{0, 4}, 5}}},
    {{{{3, 2}, 8}, {{0, -4}, 4}, {{-3, 2}, 6}}},
    {{{{0, 4}, 9}, {{3, -2}, 5}, {{-3, -2}, 7}}},
    {{{{-3, 2}, 4}, {{3, 2}, 6}, {{0, -4}, 8}}},
    {{{{-3, -2}, 5}, {{0, 4}, 7}, {{3, -2}, 9}}},
    {{{{0, -4}, 6}, {{-3, 2}, 8}, {{3, 2}, 4}}},
    {{{{6, -4}, 13}, {{-6, -4}, 15}, {{0, 8}, 11}}},
    {{{{6, 4}, 14}, {{0, -8}, 10}, {{-6, 4}, 12}}},
    {{{{0, 8}, 15}, {{6, -4}, 11}, {{-6, -4}, 13}}},
    {{{{-6, 4}, 10}, {{6, 4}, 12}, {{0, -8}, 14}}},
    {{{{-6, -4}, 11}, {{0, 8}, 13}, {{6, -4}, 15}}},
    {{{{0, -8}, 12}, {{-6, 4}, 14}, {{6, 4}, 10}}},
}};

// By shape and worst vertex: a point beyond the mirror image, from vertex 0.
constexpr std::array<std::array<Move, 3>, kFirstLargeShape> kExpansions = {{
    {{{{2, 2}, 8}, {{0, -2}, 6}, {{-2, 0}, 5}}},
    {{{{-2, 2}, 4}, {{2, 0}, 7}, {{0, -2}, 6}}},
    {{{{-2, -2}, 5}, {{0, 2}, 9}, {{2, 0}, 8}}},
    {{{{1, -2}, 7}, {{-2, 0}, 4}, {{0, 2}, 9}}},
    {{{{5, -3}, 13}, {{-3, -3}, 15}, {{1, 4}, 11}}},
    {{{{5, 3}, 14}, {{1, -4}, 10}, {{-3, 3}, 12}}},
    {{{{0, 6}, 15}, {{4, -1}, 11}, {{-4, -1}, 13}}},
    {{{{-5, 3}, 10}, {{3, 3}, 12}, {{-1, -4}, 14}}},
    {{{{-5, -3}, 11}, {{-1, 4}, 13}, {{3, -3}, 15}}},
    {{{{0, -6}, 12}, {{-4, 1}, 14}, {{4, 1}, 10}}},
}};
// clang-format on

// From `kFirstMediumShape` on.
constexpr std::array<int, 12> kShrunkShapes = {3, 0, 0, 1, 2, 2, 4, 5, 6, 7, 8, 9};

// The number that a moved vertex has in the new triangle.
constexpr std::array<int, 3> kPartner = {0, 2, 1};

class TriangleDescent {
public:
    TriangleDescent(const SearchWindow& window, const std::function<Cost(Point)>& measure)
        : window_(window), measure_(measure) {}

    // Serves one run per object, since the step count and the push direction are not reset.
    CostedPoint Run(Point start, Cost goodEnough) {
        best_ = {start, measure_(start)};
        // The first triangle adds the points (0, 1) and (1, 0) from the start. If they do not fit
        // in the window, the start itself is the result.
        bool goesOn = Place(0, 0, best_);
        while (goesOn && steps_ < kMaxSteps && best_.cost > goodEnough) {
            const auto costOf = [this](int vertex) { return vertices_[vertex].cost; };
            const int worst = std::ranges::max({0, 1, 2}, {}, costOf);
            // The cheaper of the two vertices that are not the worst: for worst 1 the choice is
            // between 0 and 2.
            const int leader = std::ranges::min({worst == 0 ? 1 : 0, worst == 2 ? 1 : 2}, {}, costOf);
            Keep(vertices_[leader]);
            if (push_) {
                Push(leader);
            } else if (!Reflect(worst)) {
                // A small triangle that cannot be reflected ends the descent. A larger one gives
                // way to the next smaller size, with the leader staying where it is.
                goesOn = shape_ >= kFirstMediumShape &&
                         Place(kShrunkShapes[shape_ - kFirstMediumShape], leader, vertices_[leader]);
            }
        }
        return best_;
    }

private:
    CostedPoint Measure(Point point) const { return {point, window_.Contains(point) ? measure_(point) : kNoCost}; }

    void Keep(CostedPoint candidate) {
        if (candidate.cost < best_.cost) best_ = candidate;
    }

    // Takes the triangle of `shape` whose vertex `index` is `known`, unless it leaves the window.
    bool Place(int shape, int index, CostedPoint known) {
        // Built aside, so that a failure leaves the present triangle untouched. Shape 8 with its
        // vertex 0 known at (2, 2) gets the others at (1, 0) and (0, 2).
        std::array<CostedPoint, 3> vertices;
        for (int i = 0; i < 3; ++i) {
            const Point point = known.point - kVertices[shape][index] + kVertices[shape][i];
            if (!window_.Contains(point)) return false;
            vertices[i] = i == index ? known : Measure(point);
        }
        shape_ = shape;
        vertices_ = vertices;
        return true;
    }

    void Push(int leader) {
        ++steps_;
        const CostedPoint pushed = Measure(vertices_[leader].point + *push_);
        Keep(pushed);
        // The pushed point may already be the best even if the triangle cannot follow it. Dropping
        // the direction makes the next round reflect again.
        if (pushed.cost >= vertices_[leader].cost || !Place(shape_, leader, pushed)) push_.reset();
    }

    bool Reflect(int worst) {
        const Move reflection = kReflections[shape_][worst];
        const CostedPoint reflected = Measure(vertices_[worst].point + reflection.offset);
        // Beating the worst vertex is enough; the new point may still be dearer than the leader.
        if (reflected.cost >= vertices_[worst].cost) return false;
        ++steps_;
        // The size test has to come first, because `kExpansions` has no rows for large shapes.
        if (shape_ < kFirstLargeShape && Expand(worst, reflected)) return true;

        vertices_[worst] = reflected;
        // Mirroring reverses the order of the vertices. Shape 0 at (0, 0) with worst vertex 0
        // becomes shape 2 at (1, 1), whose vertices 1 and 2 are (1, 0) and (0, 1).
        std::swap(vertices_[1], vertices_[2]);
        shape_ = reflection.newShape;
        Keep(reflected);
        return true;
    }

    bool Expand(int worst, CostedPoint reflected) {
        const Move expansion = kExpansions[shape_][worst];
        const CostedPoint expanded = Measure(vertices_[0].point + expansion.offset);
        if (expanded.cost >= reflected.cost) return false;
        Keep(expanded);
        if (!Place(expansion.newShape, shape_ < kFirstMediumShape ? 0 : kPartner[worst], expanded)) return false;
        // Reflecting to (1, 1) and expanding to (2, 2) gives the push (1, 1), which later rounds
        // repeat while it lowers the leader's cost.
        push_ = expanded.point - reflected.point;
        return true;
    }

    const SearchWindow& window_;
    const std::function<Cost(Point)>& measure_;
    std::array<CostedPoint, 3> vertices_;
    int shape_ = 0;
    std::optional<Point> push_;
    int steps_ = 0;
    CostedPoint best_;
};

}  // namespace

CostedPoint DescendByTriangle(Point start, const SearchWindow& window, Cost goodEnough,
                              const std::function<Cost(Point)>& measure) {
    return TriangleDescent(window, measure).Run(start, goodEnough);
}

}  // namespace qre::h264::enc
