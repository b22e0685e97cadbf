// Rate-distortion quantisation of a block's coefficients: of the levels that round a coefficient or lie one step nearer
// zero, the path through the scan whose squared error plus weighted bits is least.
#pragma once

#include <cstdint>
#include <vector>

#include "core/syntax/vc1/scans.h"

namespace qre::vc1 {

class Trellis {
public:
    /// What a pair of run and level costs in bits, `last` if it ends its sub-block.
    struct Costs {
        virtual int RunLevelBits(bool last, int run, int level) const = 0;

    protected:
        ~Costs() = default;
    };

    /// Replaces the coefficients of `values` that `scan` names from `first` on, which are of the scale that levels
    /// times `step` reconstruct, by levels. `weight` is what a bit costs in 16ths of a squared coefficient.
    void Quantize(int16_t* values, Scan scan, int first, int step, int64_t weight, const Costs& costs);

private:
    struct Node {
        int level = 0;
        int run = 0;  // Zeros since the last level that is not.
        int64_t cost = 0;
        int previous = -1;      // The node of the position before, or of the ends if `afterEnd`.
        bool afterEnd = false;  // An end node that adds a zero to the end before it.
    };

    void CarryZeros(int begin, int end, int64_t distortion, bool thin);

    std::vector<Node> nodes_;  // Of all positions, one after the other.
    std::vector<int> starts_;  // Of each position's nodes.
    std::vector<Node> ends_;   // By position: the best path whose last level lies at or before it.
};

}  // namespace qre::vc1
