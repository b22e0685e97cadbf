/*
 * Derives all band borders of a stream from its SBR header. The master table comes first; the
 * high-resolution table is its part above the crossover, the low-resolution table thins that out,
 * and the noise table thins it further. ComputePatches then chooses which low subbands are copied
 * where, and the limiter table merges patch and low-resolution borders. A table with n bands holds
 * n + 1 rising subband numbers, and a header that breaks a limit on the way yields no tables at
 * all.
 */
#include "core/aac/sbr/frequency_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "core/syntax/aac/constants.h"

namespace qre::aac::sbr {
namespace {

constexpr int kMaxPatches = 5;

struct RateLimits {
    int startMin;
    int stopMin;
    int maxWidth;  // of k2 - k0
    std::array<int, 16> startOffsets;
};

// By sampling frequency index, from 96 to 16 kHz.
constexpr RateLimits kRates[] = {
    {7, 13, 32, {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24}},
    {7, 15, 32, {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24}},
    {10, 20, 32, {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20}},
    {11, 21, 32, {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20}},
    {12, 23, 35, {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20}},
    {16, 32, kSubbands, {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16}},
    {16, 32, 48, {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16}},
    {17, 35, 48, {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13}},
    {24, 48, 48, {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7}},
};

using Widths = std::vector<int>;

int Round(double value) {
    return static_cast<int>(std::lround(value));
}

double Octaves(int from, int to) {
    return std::log2(static_cast<double>(to) / from);
}

// The widths, in rising order, of `count` bands that divide a range evenly on a logarithmic scale.
Widths LogarithmicWidths(int from, int to, int count) {
    Widths widths;
    for (int band = 1, previous = from; band <= count; ++band) {
        // Rounding each border from the exact curve keeps errors from adding up. From 16 to 64 in
        // 4 bands the borders are 23, 32, 45 and 64, the widths 7, 9, 13 and 19. A count of 0
        // gives no widths and never reaches the division.
        const int border = Round(from * std::exp2(Octaves(from, to) * band / count));
        widths.push_back(border - previous);
        previous = border;
    }
    std::ranges::sort(widths);
    return widths;
}

// k2
int StopSubband(const RateLimits& rate, int stopFrequency, int start) {
    constexpr int kSteps = 13;
    // Values 14 and 15 mean two and three times the start. Lower ones take that many of 13
    // logarithmic steps up from stopMin, so 0 is stopMin itself.
    if (stopFrequency > kSteps) return std::min(kSubbands, (stopFrequency - kSteps + 1) * start);
    const Widths widths = LogarithmicWidths(rate.stopMin, kSubbands, kSteps);
    return std::accumulate(widths.begin(), widths.begin() + stopFrequency, rate.stopMin);
}

Widths LinearMasterWidths(int start, int stop, bool alterScale) {
    const int width = alterScale ? 2 : 1;
    // The count is kept even. A range of 10 with double width gives 6 bands, which is 2 subbands
    // too many, so the first two shrink to 1. A range of 11 with single width gives 10 bands, and
    // the last one grows to 2.
    const int count = 2 * (alterScale ? (stop - start + 2) / 4 : (stop - start) / 2);
    Widths widths(count, width);
    // A range of one subband gives no bands but still misses one, which the loop below would add
    // in front of the list.
    if (count == 0) return widths;
    const int missing = stop - start - count * width;
    for (int i = 0; i < -missing; ++i) --widths[i];
    for (int i = 0; i < missing; ++i) ++widths[count - 1 - i];
    return widths;
}

// The first octave has bands of its own when more than 2.2449 times the start is covered.
Widths LogarithmicMasterWidths(int start, int stop, const BandLayout& layout) {
    // Scales 1, 2 and 3 give 12, 10 and 8 bands per octave.
    const int pairsPerOctave = 7 - layout.frequencyScale;
    const int middle = stop > 2.2449 * start ? 2 * start : stop;
    Widths widths = LogarithmicWidths(start, middle, 2 * Round(pairsPerOctave * Octaves(start, middle)));
    if (middle == stop) return widths;

    const double warp = layout.alterScale ? 1.3 : 1.0;
    Widths upper = LogarithmicWidths(middle, stop, 2 * Round(pairsPerOctave * Octaves(middle, stop) / warp));
    if (!upper.empty() && upper.front() < widths.back()) {
        // The upper part must not begin with a band narrower than the last of the lower part.
        // Width moves from its widest band to its narrowest, but at most half their difference:
        // with 5 below and 2 to 6 above, both become 4. The sum, and so the stop subband, is
        // unchanged.
        const int change = std::min(widths.back() - upper.front(), (upper.back() - upper.front()) / 2);
        upper.front() += change;
        upper.back() -= change;
        std::ranges::sort(upper);
    }
    widths.insert(widths.end(), upper.begin(), upper.end());
    return widths;
}

// Empty when the header gives no band, or one without subbands.
Borders MasterTable(const BandLayout& layout, const RateLimits& rate) {
    const int start = rate.startMin + rate.startOffsets[layout.startFrequency];
    const int stop = StopSubband(rate, layout.stopFrequency, start);
    if (stop <= start || stop - start > rate.maxWidth) return {};

    const Widths widths = layout.frequencyScale == 0 ? LinearMasterWidths(start, stop, layout.alterScale)
                                                     : LogarithmicMasterWidths(start, stop, layout);
    // Rounding can leave bands of zero width when many bands share few subbands.
    if (widths.empty() || std::ranges::min(widths) <= 0) return {};
    Borders master = {start};
    for (const int width : widths) master.push_back(master.back() + width);
    return master;
}

Borders LowResolutionTable(const Borders& high) {
    Borders low = {high.front()};
    // Takes every second border and always the last. With an odd count the first band stands
    // alone: 5 bands give borders 0, 1, 3 and 5, and 4 bands give 0, 2 and 4.
    for (int i = 2 - BandCount(high) % 2; i <= BandCount(high); i += 2) low.push_back(high[i]);
    return low;
}

Borders NoiseTable(const Borders& low, int bandsPerOctave) {
    Borders noise = {low.front()};
    int index = 0;
    for (int left = std::max(1, Round(bandsPerOctave * Octaves(low.front(), low.back()))); left > 0; --left) {
        // Shares the remaining low-resolution bands among the remaining noise bands, so the last
        // border is always reached: 7 bands split into 3 end at 2, 4 and 7.
        index += (BandCount(low) - index) / left;
        noise.push_back(low[index]);
    }
    return noise;
}

// Figure 4.48. Empty when the procedure makes no headway.
std::vector<Patch> ComputePatches(const Borders& master, int firstSubband, int sampleRate) {
    const int start = master.front();
    // At 48000 Hz this is 42.7, rounded to subband 43. Patches end there first and continue to the
    // end of the table later.
    const int goal = Round(2.048e6 / sampleRate);
    auto limit = goal < master.back() ? std::ranges::lower_bound(master, goal) : master.end() - 1;

    std::vector<Patch> patches;
    int sourceReach = start;
    int covered = firstSubband;
    for (int round = 0; covered < master.back(); ++round) {
        // A round may add no patch and only reset the reach, so the number of rounds has to be
        // bounded.
        if (round == kSubbands) return {};
        auto border = limit;
        while (*border > start - 1 + sourceReach - (*border + start) % 2) --border;

        const int width = *border - covered;
        sourceReach = width > 0 ? *border : firstSubband;
        if (width > 0) {
            // The parity term keeps the distance between source and target even, and the search
            // above keeps the source from reaching subband 0. With a start and crossover of 20 and
            // a border of 38, subbands 2 to 19 are copied to 20 to 37.
            patches.push_back({start - (*border + start) % 2 - width, width});
            covered = *border;
        }
        if (*limit - *border < 3) limit = master.end() - 1;
    }
    if (patches.size() > 1 && patches.back().width < 3) patches.pop_back();
    return patches;
}

// Figure 4.40: the low-resolution borders and those of the patches, thinned out.
Borders LimiterTable(const FrequencyTables& tables, int limiterBands) {
    if (limiterBands == 0) return {tables.FirstSubband(), tables.EndSubband()};
    constexpr std::array kBandsPerOctave = {1.2, 2.0, 3.0};

    Borders fixed = {tables.FirstSubband()};
    for (const Patch& patch : tables.patches) fixed.push_back(fixed.back() + patch.width);
    // A narrow last patch may have been dropped, which leaves the sum short of the end.
    fixed.back() = tables.EndSubband();
    const auto isFixed = [&](int border) { return std::ranges::binary_search(fixed, border); };

    Borders candidates;
    std::ranges::set_union(tables.low, fixed, std::back_inserter(candidates));
    Borders limiter;
    for (const int border : candidates) {
        // Two borders are too close below 0.49 of a limiter band. At 2 bands per octave, 20 and 23
        // come to 0.40 and are thinned out, while 20 and 24 come to 0.53 and stay. A patch border
        // is never removed, so of two close borders the other one goes, and two patch borders both
        // stay.
        if (!limiter.empty() && Octaves(limiter.back(), border) * kBandsPerOctave[limiterBands - 1] < 0.49) {
            if (!isFixed(border)) continue;
            if (!isFixed(limiter.back())) limiter.pop_back();
        }
        limiter.push_back(border);
    }
    return limiter;
}

}  // namespace

std::optional<FrequencyTables> ComputeFrequencyTables(const Header& header, int rateIndex) {
    if (rateIndex < 0 || rateIndex >= std::ssize(kRates)) return std::nullopt;
    FrequencyTables tables;
    tables.master = MasterTable(header.layout, kRates[rateIndex]);
    // This also refuses an empty master table.
    if (header.layout.crossoverBand >= BandCount(tables.master)) return std::nullopt;

    tables.high.assign(tables.master.begin() + header.layout.crossoverBand, tables.master.end());
    // The core supplies only kCoreSubbands subbands, so a higher crossover would leave a gap.
    if (tables.FirstSubband() > kCoreSubbands) return std::nullopt;
    tables.low = LowResolutionTable(tables.high);
    tables.noise = NoiseTable(tables.low, header.layout.noiseBands);
    if (BandCount(tables.noise) > kMaxNoiseBands) return std::nullopt;
    tables.patches = ComputePatches(tables.master, tables.FirstSubband(), SamplingFrequency(rateIndex));
    if (tables.patches.empty() || tables.patches.size() > kMaxPatches) return std::nullopt;
    // Last, because it reads the low-resolution table and the patches.
    tables.limiter = LimiterTable(tables, header.limiterBands);
    return tables;
}

}  // namespace qre::aac::sbr
