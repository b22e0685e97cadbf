/*
 * Reads the noise shaping filters of a channel and runs them along the lines of each window.
 * Reflection coefficients are turned into direct-form ones while they are read, and each filter is
 * stored with its place in the frame, so that applying a set needs no band tables. Synthesis and
 * analysis share this set and undo each other, apart from rounding.
 */
#include "core/aac/decoder/tools/tns.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qre::aac {
namespace {

int MaxOrder(ObjectType type, const IcsInfo& info) {
    if (info.IsShort()) return 7;
    return type == ObjectType::Main || type == ObjectType::LTP ? TnsFilter::kMaxOrder : 12;
}

float ReflectionCoefficient(int code, int resolutionBits) {
    // The half step keeps the sine's argument short of a quarter turn, so the coefficient stays
    // between -1 and 1. With 4 bits, code 7 is divided by 7.5 and code -8 by 8.5.
    const double steps = (1 << (resolutionBits - 1)) + (code < 0 ? 0.5 : -0.5);
    return static_cast<float>(std::sin(code / steps * std::numbers::pi / 2));
}

// Raises the filter's order by one with the step-up recursion.
void AddReflection(float reflection, TnsFilter& filter) {
    // The sum pairs coefficients from both ends, so it needs the old values. Adding 0.2 to a
    // filter of 0.5 gives 0.6 and 0.2.
    const auto previous = filter.lpc;
    for (int i = 0; i < filter.order; ++i) filter.lpc[i] += reflection * previous[filter.order - 1 - i];
    filter.lpc[filter.order++] = reflection;
}

void DecodeFilter(BitReader& bits, int codedOrder, int maxOrder, int resolutionBits, TnsFilter& filter) {
    filter.step = bits.ReadFlag() ? -1 : 1;
    // Compression shortens the codes by a bit, but they are still scaled by the full resolution.
    const int codeBits = resolutionBits - static_cast<int>(bits.Read(1));
    for (int i = 0; i < codedOrder; ++i) {
        const int code = bits.ReadSigned(codeBits);
        // Codes above the permitted order are read all the same, to keep the bit position right.
        if (i < maxOrder) AddReflection(ReflectionCoefficient(code, resolutionBits), filter);
    }
}

}  // namespace

void DecodeTnsData(BitReader& bits, const StreamFormat& format, const IcsInfo& info, TnsFilterSet& set) {
    set.count = 0;
    if (!bits.ReadFlag()) return;

    const BandTable& bands = *info.bands;
    const int maxBand =
        std::min(info.maxSfb, format.objectType == ObjectType::SSR ? bands.ssrTnsBands : bands.tnsBands);
    for (int window = 0; window < info.WindowCount(); ++window) {
        const int filterCount = bits.Read(info.IsShort() ? 1 : 2);
        if (filterCount == 0) continue;
        const int resolutionBits = 3 + bits.Read(1);

        int bottom = bands.Count();
        for (int i = 0; i < filterCount; ++i) {
            const int end = bands.offsets[std::min(bottom, maxBand)];
            // Filters are stacked from the top band downwards, each starting where the last ended.
            // The limit applies only to the offsets: with 49 bands, a limit of 40 and a length of
            // 20, the filter covers bands 29 to 39.
            bottom = std::max(bottom - static_cast<int>(bits.Read(info.IsShort() ? 4 : 6)), 0);
            const int start = bands.offsets[std::min(bottom, maxBand)];
            const int order = bits.Read(info.IsShort() ? 3 : 5);
            if (order == 0) continue;

            TnsFilter filter{.size = end - start};
            DecodeFilter(bits, order, MaxOrder(format.objectType, info), resolutionBits, filter);
            filter.first = window * kShortWindowLength + (filter.step > 0 ? start : end - 1);
            // Filters that lie wholly above the limit are dropped only after their bits have been
            // read.
            if (filter.size > 0) set.filters[set.count++] = filter;
        }
    }
}

void ApplyTnsSynthesis(const TnsFilterSet& set, Frame& spectrum) {
    for (const TnsFilter& filter : std::span(set.filters).first(set.count)) {
        for (int n = 0; n < filter.size; ++n) {
            // The oldest line comes first, so that only the last product waits for the previous result.
            float* line = &spectrum[filter.first + n * filter.step];
            float sum = *line;
            // These earlier lines are already filtered, which makes the filter recursive. The
            // first lines have fewer than `order` predecessors, hence the minimum.
            for (int i = std::min(n, filter.order); i > 0; --i) sum -= filter.lpc[i - 1] * line[-i * filter.step];
            *line = sum;
        }
    }
}

void ApplyTnsAnalysisFilter(const TnsFilterSet& set, Frame& spectrum) {
    for (const TnsFilter& filter : std::span(set.filters).first(set.count)) {
        // Going backwards leaves the lines that are still needed unfiltered.
        for (int n = filter.size - 1; n > 0; --n) {
            float* line = &spectrum[filter.first + n * filter.step];
            for (int i = 1; i <= std::min(n, filter.order); ++i) *line += filter.lpc[i - 1] * line[-i * filter.step];
        }
    }
}

}  // namespace qre::aac
