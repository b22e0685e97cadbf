/*
 * Chooses the levels of a block by weighing squared error against the bits of run-level codes.
 * Quantize walks the scan and extends a list of partial paths, where a nonzero level starts a new
 * run and CarryZeros lengthens the old ones. The cheapest finished block up to each position is
 * kept in ends_, and a walk back from the last one writes the levels over the coefficients.
 */
#include "core/vc1enc/trellis.h"

#include <cstdlib>
#include <limits>

namespace qre::vc1 {

// The nodes of the position before go on with a zero. With `thin`, one that another beats in both cost and run is
// dropped as the list passes.
void Trellis::CarryZeros(int begin, int end, int64_t distortion, bool thin) {
    const auto carry = [&](int index) {
        const Node& node = nodes_[index];
        nodes_.push_back({0, node.run + 1, node.cost + distortion, index});
    };
    if (!thin) {
        for (int index = begin; index < end; ++index) carry(index);
        return;
    }
    int held = begin;
    bool heldCarried = false;
    for (int index = begin + 1; index < end; ++index) {
        // A carry may reallocate nodes_, so neither reference is used after one.
        const Node& h = nodes_[held];
        const Node& n = nodes_[index];
        if (h.cost <= n.cost && h.run <= n.run) {
            if (!heldCarried) carry(held);
            heldCarried = true;
        } else if (h.cost < n.cost || h.run < n.run) {
            if (!heldCarried) carry(held);
            held = index;
            heldCarried = false;
        } else {
            carry(index);
            held = index;
            heldCarried = true;
        }
    }
    if (!heldCarried) carry(held);
}

void Trellis::Quantize(int16_t* values, Scan scan, int first, int step, int64_t weight, const Costs& costs) {
    constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    const int count = static_cast<int>(scan.size()) - first;
    nodes_.assign(1, Node{});
    starts_.assign(1, 0);
    ends_.assign(1, Node{});
    for (int i = 1; i <= count; ++i) {
        const int c = values[scan[first + i - 1]];
        const int begin = starts_[i - 1];
        const int end = static_cast<int>(nodes_.size());
        starts_.push_back(end);

        // Rounds away from zero at halves, then also tries one level nearer zero: at a step of 10,
        // 27 tries 3 with a distortion of 144 and 2 with 784.
        const int rounded = (c >= 0 ? c + step / 2 : c - step / 2) / step;
        Node bestEnd{.cost = kNone};
        for (int level = rounded, tries = 0; level != 0 && tries < 2; ++tries, level -= level > 0 ? 1 : -1) {
            const int64_t error = c - static_cast<int64_t>(level) * step;
            const int64_t distortion = 16 * error * error;
            Node node{level, 0, kNone, -1};
            for (int index = begin; index < end; ++index) {
                const Node& before = nodes_[index];
                const int64_t cost = costs.RunLevelBits(false, before.run, level) * weight + before.cost + distortion;
                if (cost < node.cost) {
                    node.cost = cost;
                    node.previous = index;
                }
                const int64_t ending = costs.RunLevelBits(true, before.run, level) * weight + before.cost + distortion;
                if (ending < bestEnd.cost) bestEnd = {level, 0, ending, index};
            }
            nodes_.push_back(node);
        }
        const int64_t zero = 16 * static_cast<int64_t>(c) * c;
        // A coefficient that rounds to 2 or more cannot become a zero inside a run; it can only be
        // dropped by ending the block before it.
        if (std::abs(rounded) <= 1) CarryZeros(begin, end, zero, rounded != 0);

        const Node& endBefore = ends_[i - 1];
        if (endBefore.cost + zero < bestEnd.cost) {
            // Here `previous` indexes ends_, not nodes_, and afterEnd tells the walk back which to
            // read.
            ends_.push_back({0, 0, endBefore.cost + zero, i - 1, true});
        } else {
            ends_.push_back(bestEnd);
        }
    }

    // Back along the best path, from the last position's end.
    Node node = ends_[count];
    for (int i = count; i >= 1; --i) {
        values[scan[first + i - 1]] = static_cast<int16_t>(node.level);
        // Position 1 is preceded only by the starting node, which holds no level to write.
        if (i > 1) node = node.afterEnd ? ends_[node.previous] : nodes_[node.previous];
    }
}

}  // namespace qre::vc1
