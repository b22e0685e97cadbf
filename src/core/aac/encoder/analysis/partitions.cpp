/*
 * Divides the spectrum into partitions, narrow at low frequencies and wider above, and gives each
 * its place on the Bark scale and its threshold in quiet. `LongPartitions` and `ShortPartitions`
 * pick the row of widths for a sampling rate, and `MakePartitions` turns it into running offsets
 * and the values at each partition's centre. `BarkOfLine` later reads a position for a single line
 * from these centres.
 */
#include "core/aac/encoder/analysis/partitions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "core/aac/common/filter_bank.h"
#include "core/syntax/perceptual/spreading.h"

namespace qre::aac::encoder {
namespace {

// The lines of each partition; zeros follow the last.
using Widths = std::array<uint8_t, kMaxPartitions>;

// One row for each sampling frequency index, 0 to 11, in that order. The widths of a row add up to
// 1024, the lines of a long window, so a change to one width has to be made up for in another. The
// last width takes what is left and may be small, such as 9 at 11025 Hz. An entry must fit into 8
// bits.
constexpr Widths kLongWidths[] = {
    // 96000 Hz
    {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,   2,  2,
     2,  2,  2,  2,  2,  2,  3,  3,  3,  3,  3,  4,  4,  4,  5,  5,  5,  6,  6,  7,  7,  8,   8,  9,
     10, 10, 11, 12, 13, 14, 15, 16, 18, 19, 21, 24, 26, 30, 34, 39, 45, 53, 64, 78, 98, 127, 113},
    // 88200 Hz
    {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,   2,   2,
     2,  2,  2,  2,  2,  3,  3,  3,  3,  3,  4,  4,  4,  4,  5,  5,  5,  6,  6,  7,  7,  8,   8,   9,
     10, 10, 11, 12, 13, 14, 15, 16, 18, 19, 21, 23, 26, 29, 32, 37, 42, 49, 58, 69, 85, 106, 137, 35},
    // 64000 Hz
    {2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,   2,  3,  3,
     3,  3,  3,  3,  4,  4,  4,  4,  5,  5,  5,  6,  6,  7,  7,  8,  8,  9,  10, 10,  11, 12, 13,
     14, 15, 16, 17, 18, 20, 21, 23, 25, 28, 30, 34, 37, 42, 47, 54, 63, 73, 87, 105, 57},
    // 48000 Hz
    {2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  3,  3,  3,  3,
     3,  3,  3,  3,  4,  4,  4,  4,  4,  5,  5,  5,  6,  6,  7,  7,  8,  8,  9,  10, 10, 11, 12,
     13, 14, 15, 16, 17, 18, 20, 21, 23, 24, 26, 28, 31, 34, 37, 40, 45, 50, 56, 63, 72, 84, 86},
    // 44100 Hz
    {2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  3,  3,  3,  3,  3,  3,
     3,  3,  3,  4,  4,  4,  4,  4,  5,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 11, 12, 13, 14,
     15, 16, 17, 18, 20, 21, 23, 24, 26, 28, 30, 33, 36, 39, 43, 47, 53, 59, 67, 76, 88, 27},
    // 32000 Hz
    {3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  4,  4,  4,
     4,  4,  4,  4,  5,  5,  5,  5,  6,  6,  6,  7,  7,  8,  8,  9,  10, 10, 11, 12, 13, 14,
     15, 16, 17, 19, 20, 22, 23, 25, 27, 29, 31, 33, 35, 38, 41, 45, 48, 53, 58, 64, 71, 62},
    // 24000 Hz
    {3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,
     5,  5,  5,  5,  5,  6,  6,  6,  6,  7,  7,  7,  8,  8,  9,  9,  10, 11, 12, 12, 13, 14,
     15, 17, 18, 19, 21, 22, 24, 26, 28, 30, 32, 34, 37, 39, 42, 45, 49, 53, 57, 62, 67, 34},
    // 22050 Hz
    {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  5,  5,  5,
     5,  5,  5,  6,  6,  6,  6,  7,  7,  7,  8,  8,  9,  9,  10, 10, 11, 12, 13, 14, 15,
     16, 17, 19, 20, 22, 23, 25, 27, 29, 31, 33, 36, 38, 41, 44, 47, 51, 55, 59, 64, 61},
    // 16000 Hz
    {5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  6,  6,  6,  6,  6,
     6,  6,  7,  7,  7,  7,  8,  8,  8,  9,  9,  10, 10, 11, 11, 12, 13, 14, 15, 16,
     17, 18, 19, 21, 22, 24, 26, 28, 30, 33, 35, 38, 41, 44, 47, 50, 54, 58, 62, 58},
    // 12000 Hz
    {6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  7,  7,  7,  7,  7,  7,  7,  8,  8,  8,  8,  8,  9,  9,  9,  10, 10, 11,
     11, 12, 12, 13, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 25, 27, 29, 31, 34, 36, 39, 42, 45, 49, 53, 57, 61, 58},
    // 11025 Hz
    {7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  8,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 11, 11,
     12, 12, 13, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 26, 28, 30, 33, 35, 38, 41, 44, 48, 51, 55, 59, 64, 9},
    // 8000 Hz
    {9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  10, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 13, 13, 14,
     14, 15, 15, 16, 17, 18, 18, 19, 20, 21, 23, 24, 26, 27, 29, 31, 33, 36, 38, 41, 44, 48, 52, 56, 60, 14},
};

// Rows in the same order as the long ones, but each adds up to 128, the lines of one short window.
constexpr Widths kShortWidths[] = {
    // 96000 Hz
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 7, 9, 11, 14, 18, 7},
    // 88200 Hz
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 7, 8, 10, 12, 16, 12},
    // 64000 Hz
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2,  2,  2, 2,
     2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 7, 8, 9, 11, 13, 10},
    // 48000 Hz
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,  2,  2,
     2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 12, 2},
    // 44100 Hz
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,  2,
     2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 12},
    // 32000 Hz
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
     2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6, 7, 8, 8, 9, 8},
    // 24000 Hz
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
     2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8, 9, 1},
    // 22050 Hz
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
     2, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8, 7},
    // 16000 Hz
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
     2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8, 7},
    // 12000 Hz
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
     2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8, 3},
    // 11025 Hz
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
     2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8},
    // 8000 Hz
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
     2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 3},
};

// Centres that lie higher on the scale are all placed here.
constexpr double kHighestBark = 24;

// The energy of one line of a long window. The ear's curve is flattened where it is most sensitive, and capped at both
// ends, since the level at which the sound will be played is unknown.
double QuietLineEnergy(double hertz) {
    constexpr double kFlatEnergy = 169.03;
    constexpr double kFlatDecibels = 7.5;
    // The cap is in decibels above the flat part, and lower for the bass, where the curve climbs
    // steeply.
    const double cap = hertz < 1000 ? 15 : 35.5;
    // Up to 7.5 dB the result stays at 169.03. A threshold of 27.5 dB lies 20 dB above that and
    // gives 16903 from 1000 Hz up; below 1000 Hz the cap of 15 dB holds it to about 5345.
    return kFlatEnergy * std::pow(10, std::clamp(perceptual::ThresholdInQuiet(hertz) - kFlatDecibels, 0.0, cap) / 10);
}

// `lines` is the number of lines in one window, and the widths must add up to it. The offsets
// begin with 0 and so hold one entry more than `barks` and `quiet`: partition p runs from
// `offsets[p]` up to, but not including, `offsets[p + 1]`.
Partitions MakePartitions(const Widths& widths, int lines, int sampleRate) {
    Partitions partitions = {.offsets = {0}};
    for (const int width : widths) {
        // A width of 0 is the filling after a shorter row, so the row ends here.
        if (width == 0) break;
        const int start = partitions.offsets.back();
        // A line spans `sampleRate / (2 * lines)` hertz, 23.4 at 48000 Hz with 1024 lines. The
        // first partition there has 2 lines, so its centre lies at 23.4 Hz. `width / 2.0` keeps
        // the whole product in floating point; with integers, odd widths would lose their half
        // line.
        const double hertz = (start + width / 2.0) * sampleRate / (2 * lines);
        partitions.offsets.push_back(start + width);
        partitions.barks.push_back(static_cast<float>(std::min(perceptual::Bark(hertz), kHighestBark)));
        // The energy of one line times the number of lines, scaled to the window: a short window
        // has 128 of 1024 lines, so its lines count an eighth. The product is a double from the
        // left on, so `lines / kFrameLength` is not cut to 0.
        partitions.quiet.push_back(static_cast<float>(QuietLineEnergy(hertz) * width * lines / kFrameLength));
    }
    return partitions;
}

}  // namespace

// Interpolates between the centres of two neighbouring partitions, so at least two must exist.
double Partitions::BarkOfLine(int line) const {
    const auto centre = [&](int partition) { return (offsets[partition] + offsets[partition + 1] - 1) / 2.0; };
    int below = 0;
    while (below + 2 < Count() && centre(below + 1) < line) ++below;
    const double fraction = (line - centre(below)) / (centre(below + 1) - centre(below));
    return barks[below] + fraction * (barks[below + 1] - barks[below]);
}

// `rateIndex` must be from 0 to 11, as the table is read without a check.
Partitions LongPartitions(int rateIndex) {
    return MakePartitions(kLongWidths[rateIndex], kFrameLength, SamplingFrequency(rateIndex));
}

// The same precondition holds here. Passing the short window's length makes each line span eight
// times as many hertz as in a long window.
Partitions ShortPartitions(int rateIndex) {
    return MakePartitions(kShortWidths[rateIndex], kShortWindowLength, SamplingFrequency(rateIndex));
}

}  // namespace qre::aac::encoder
