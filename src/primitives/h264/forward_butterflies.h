// The one-dimensional forward transforms of H.264, for integers and for the compiler's vectors of integers alike.
#pragma once

namespace primitives::h264 {

// Static, so that a version compiled for AVX2 never stands in for a plain one.
template <class Value>
static void ForwardButterflies(Value (&v)[4]) {
    const Value outerSum = v[0] + v[3];
    const Value innerSum = v[1] + v[2];
    const Value outerDifference = v[0] - v[3];
    const Value innerDifference = v[1] - v[2];
    v[0] = outerSum + innerSum;
    v[1] = outerDifference + outerDifference + innerDifference;
    v[2] = outerSum - innerSum;
    v[3] = outerDifference - innerDifference - innerDifference;
}

template <class Value>
static void ForwardButterflies(Value (&v)[8]) {
    const Value sum[4] = {v[0] + v[7], v[1] + v[6], v[2] + v[5], v[3] + v[4]};
    const Value difference[4] = {v[0] - v[7], v[1] - v[6], v[2] - v[5], v[3] - v[4]};
    const Value even[4] = {sum[0] + sum[3], sum[1] + sum[2], sum[0] - sum[3], sum[1] - sum[2]};
    const Value odd[4] = {difference[1] + difference[2] + difference[0] + (difference[0] >> 1),
                          difference[0] - difference[3] - difference[2] - (difference[2] >> 1),
                          difference[0] + difference[3] - difference[1] - (difference[1] >> 1),
                          difference[1] - difference[2] + difference[3] + (difference[3] >> 1)};
    v[0] = even[0] + even[1];
    v[1] = odd[0] + (odd[3] >> 2);
    v[2] = even[2] + (even[3] >> 1);
    v[3] = odd[1] + (odd[2] >> 2);
    v[4] = even[0] - even[1];
    v[5] = odd[2] - (odd[1] >> 2);
    v[6] = (even[2] >> 1) - even[3];
    v[7] = (odd[0] >> 2) - odd[3];
}

}  // namespace primitives::h264
