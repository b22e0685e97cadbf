/*
 * Turns an interlaced plane into a progressive one by computing each target row from nearby source
 * rows. DeinterlacePlane checks the height and splits the rows into bands, and MakeRow chooses per
 * row between a filter and a plain copy. Most filters replace just the rows of one field and copy
 * those of the other, while Blend changes both. Filters read source rows above and below the one
 * they make, so source and target must not share memory.
 */
#include "primitives/picture/deinterlace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The row loops are written so that the compiler vectorises them; they run at the speed of memory.
namespace primitives::picture {
namespace {

using enum DeinterlaceMethod;

bool SuitsHeight(DeinterlaceMethod method, int height) {
    switch (method) {
        case Blend: return height >= 3;
        case Median: return height >= 4;
        case MedianWithThreshold: return height >= 2;
        case ContentAdaptive: return height >= 8 && height % 2 == 0;
        default: return true;
    }
}

// The rows around the one that is being made. Beyond the plane, the nearest row of the same field stands in.
struct Neighbourhood {
    // Steps of two keep the parity of the row. With height 8, y = 0 and distance -3 go from -3
    // over -1 to 1, and y = 7 with distance 1 goes from 8 to 6. The final max covers a plane of
    // one row, where no row of the other field exists.
    const uint8_t* Row(int distance) const {
        int at = y + distance;
        while (at < 0) at += 2;
        while (at >= plane.height) at -= 2;
        return plane.Row(std::max(at, 0));
    }

    const PlaneView& plane;
    int y;
};

void BlendRow(const Neighbourhood& rows, uint8_t* __restrict out, int count) {
    const uint8_t* above = rows.Row(-1);
    const uint8_t* own = rows.Row(0);
    const uint8_t* below = rows.Row(1);
    for (int x = 0; x < count; ++x) out[x] = static_cast<uint8_t>((above[x] + 2 * own[x] + below[x]) >> 2);
}

void MedianRow(const Neighbourhood& rows, int threshold, uint8_t* __restrict out, int count) {
    const uint8_t* above = rows.Row(-1);
    const uint8_t* own = rows.Row(0);
    const uint8_t* below = rows.Row(1);
    // A limit of 0 accepts no difference, so the median is used throughout; 256 accepts every one,
    // so the row stays as it is.
    const auto limit = static_cast<int16_t>(std::clamp(threshold, 0, 256));
    for (int x = 0; x < count; ++x) {
        const int16_t a = above[x];
        const int16_t b = below[x];
        const int16_t value = own[x];
        // The median of three: 10 and 20 around 50 give 20. With a limit of 6 the difference of 30
        // selects the median, whereas an own value of 24 differs by 4 and is kept.
        const int16_t median = std::max(std::min(a, b), std::min(std::max(a, b), value));
        out[x] = static_cast<uint8_t>(static_cast<int16_t>(std::abs(median - value)) < limit ? value : median);
    }
}

void EdgeDirectedRow(const Neighbourhood& rows, uint8_t* __restrict out, int count) {
    const uint8_t* above = rows.Row(-1);
    const uint8_t* below = rows.Row(1);
    // The distance to the same component of the next pixel, so that Cb is not mixed with Cr in
    // interleaved chroma.
    const int step = rows.plane.components;
    const auto mean = [&](int x, int slope) {
        return static_cast<uint8_t>((above[x + slope] + below[x - slope] + 1) >> 1);
    };
    const auto difference = [&](int x, int slope) {
        return static_cast<int16_t>(std::abs(above[x + slope] - below[x - slope]));
    };

    // The first and last pixels lack a diagonal neighbour and take the vertical mean.
    for (int x = 0; x < step; ++x) {
        out[x] = mean(x, 0);
        out[count - 1 - x] = mean(count - 1 - x, 0);
    }
    for (int x = step; x < count - step; ++x) {
        const uint8_t vertical = mean(x, 0);
        const uint8_t rising = mean(x, step);
        const uint8_t falling = mean(x, -step);
        const uint8_t diagonal = difference(x, step) <= difference(x, -step) ? rising : falling;
        // The direction with the smallest difference wins, and vertical wins a tie. With 10, 20,
        // 200 above and 198, 220, 230 below, the middle differs by 200 vertically but by 2 along
        // the rising slope, which gives 199.
        out[x] = difference(x, 0) <= std::min(difference(x, step), difference(x, -step)) ? vertical : diagonal;
    }
}

void ContentAdaptiveRow(const Neighbourhood& rows, int threshold, uint8_t* __restrict out, int count) {
    std::array<const uint8_t*, 7> row{};
    for (int i = 0; i < 7; ++i) row[i] = rows.Row(i - 3);
    for (int x = 0; x < count; ++x) {
        const int above = row[2][x];
        const int below = row[4][x];
        // Compares the own row with the rows two away, which belong to the same field. The factors
        // add up to 0, so a flat area contributes nothing.
        const int temporal = 8 * row[3][x] - 4 * row[1][x] - 4 * row[5][x];
        // The other factors add up to 16, which the shift divides out; 8 rounds.
        const int value = (row[0][x] + 7 * (above + below) + row[6][x] + temporal + 8) >> 4;
        const bool still = std::abs(temporal) < threshold;
        // A small difference confines the result to the range of the two adjacent rows. With 100
        // all around and threshold 17, an own value of 102 gives 16 and so 100, while 110 gives 80
        // and so 105.
        const int low = still ? std::min(above, below) : 0;
        const int high = still ? std::max(above, below) : 255;
        out[x] = static_cast<uint8_t>(std::min(std::max(value, low), high));
    }
}

void MakeRow(const PlaneView& source, int y, const DeinterlaceOptions& options, uint8_t* out) {
    const Neighbourhood rows{source, y};
    const int count = static_cast<int>(source.RowBytes());
    // The kept field is the even rows if the top field comes first, otherwise the odd ones.
    const bool kept = (y % 2 == 0) == options.topFieldFirst;
    const bool border = y == 0 || y == source.height - 1;
    const DeinterlaceMethod method = options.method;

    if (method == Blend && !border) return BlendRow(rows, out, count);
    if (method == Median && !kept && !border) return MedianRow(rows, 0, out, count);
    if (method == MedianWithThreshold && !kept && !border) return MedianRow(rows, options.threshold, out, count);
    if (method == EdgeDirected && !kept) return EdgeDirectedRow(rows, out, count);
    if (method == ContentAdaptive && !kept) return ContentAdaptiveRow(rows, options.threshold, out, count);

    // The partner lies in the kept field. If that is the odd one and the height is 5, row 4 asks
    // for row 5, and Row falls back to row 3.
    const int partner = options.topFieldFirst ? -1 : 1;
    std::memcpy(out, rows.Row(method == LineDoubling && !kept ? partner : 0), count);
}

}  // namespace

int DefaultThreshold(DeinterlaceMethod method) {
    if (method == MedianWithThreshold) return 6;
    return method == ContentAdaptive ? 17 : 0;
}

bool SuitsSamples(DeinterlaceMethod method, const PlaneView& plane) {
    if (method == LineDoubling) return true;
    // The comparisons rely on LineDoubling being the lowest method and ContentAdaptive the
    // highest. LineDoubling passes earlier because it copies whole bytes, whatever the sample
    // size.
    if (method < LineDoubling || method > ContentAdaptive || plane.sampleSize != 1) return false;
    return method == Blend || plane.components <= 2;  // Planar, or NV12's chroma.
}

bool DeinterlacePlane(const PlaneView& source, const PlaneView& target, const DeinterlaceOptions& options) {
    // Refuses before anything is written. The sample layout is not checked here; SuitsSamples
    // answers that for the caller.
    if (!SuitsHeight(options.method, source.height)) return false;
    ForEachBand(source.height, source.RowBytes(), [&](int, int firstRow, int endRow) {
        for (int y = firstRow; y < endRow; ++y) MakeRow(source, y, options, target.Row(y));
    });
    return true;
}

}  // namespace primitives::picture
