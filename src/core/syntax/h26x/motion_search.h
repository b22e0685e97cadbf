// The whole-sample motion search of the H.261 and H.263 encoders.
#pragma once

#include "core/syntax/h26x/frame.h"
#include "primitives/block_cost.h"

namespace qre::h26x {

/// The vectors, in whole samples, that a search may try; both corners are included.
struct Window {
    Vector low;
    Vector high;

    bool Contains(Vector v) const { return v.x >= low.x && v.x <= high.x && v.y >= low.y && v.y <= high.y; }
    Vector Nearest(Vector v) const { return {std::clamp(v.x, low.x, high.x), std::clamp(v.y, low.y, high.y)}; }
    /// The part within `range` of `centre`, which lies inside.
    Window Around(Vector centre, Vector range) const { return {Nearest(centre - range), Nearest(centre + range)}; }
};

struct Match {
    Vector vector;
    int sad = 0;
};

/// What a search takes off the SAD of its starting point.
inline constexpr int kStartBonus = 32;

/// Compares one square of the source, of 8 or 16 samples, with the reference.
class BlockMatcher {
public:
    BlockMatcher(const primitives::BlockCostKernels<uint8_t>& costs, Samples source, Samples reference, int size)
        : sad_(costs.sad[primitives::BlockShape(size, size)]), source_(source), reference_(reference) {}

    int Sad(Samples other) const { return sad_(source_.data, source_.stride, other.data, other.stride); }
    int Sad(Vector vector = {}) const { return Sad(reference_.At(vector)); }
    /// Replaces `best` if `vector` is allowed and strictly better.
    void Try(Vector vector, const Window& window, Match& best) const {
        if (!window.Contains(vector)) return;
        if (const int sad = Sad(vector); sad < best.sad) best = {vector, sad};
    }

    /// Tries the whole window, ring by ring.
    Match SpiralSearch(Match start, const Window& window) const;
    /// Follows a large diamond downhill, and ends with a small one.
    Match DiamondSearch(Match start, const Window& window) const;

private:
    primitives::BlockCostKernels<uint8_t>::Cost sad_;
    Samples source_;
    Samples reference_;
};

}  // namespace qre::h26x
