/*
 * Splits a granule's quantised values into big-value pairs, quadruples of magnitudes up to 1 and a
 * tail of zeros, then finds cheap codes for them. Counting runs first and leaves its decisions in
 * the granule: number of big values, regions, tables and quadruples. Writing only follows these,
 * so the values must not change in between. Costs of all pair codes are summed together from a
 * table built once, which lets regions be compared or merged without reading the values again.
 */
#include "core/mpegaudio/encoder/layer3_huffman.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "core/mpegaudio/huffman_tables.h"

namespace qre::mpegaudio {
namespace {

// The tables with codes of their own. Lines are counted in all of them at once.
constexpr std::array kCodes = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24};
constexpr size_t kLaneOfTable15 = 12;
// Tables 17 to 23 share the codes of 16, and 25 to 31 those of 24, differing only in linbits.
// Counting the escapes in a lane of their own therefore prices all of them.
constexpr size_t kEscapeLane = kCodes.size();
using Lanes = std::array<uint16_t, kCodes.size() + 1>;

// region0_count and region1_count, by the number of bands with big values.
constexpr uint8_t kRegionDivisions[kLongBands + 1][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1},
                                                         {1, 2}, {2, 2}, {2, 3}, {2, 3}, {3, 4}, {3, 4}, {3, 4}, {4, 5},
                                                         {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7}};

// At 16 x + y: the pair's bits, signs included, in each code that has it, and the number of its escapes.
const std::array<Lanes, 256>& PairCosts() {
    static const auto costs = [] {
        std::array<Lanes, 256> made{};
        for (int pair = 0; pair < 256; ++pair) {
            const int x = pair / 16;
            const int y = pair % 16;
            for (size_t lane = 0; lane < kCodes.size(); ++lane) {
                const PairTable& table = kPairTables[kCodes[lane]];
                // A code without this pair keeps 0 bits here, so a lane's sum means something only
                // if its table is larger than the region's largest value.
                if (std::max(x, y) >= table.size) continue;
                made[pair][lane] = table.words[x * table.size + y].length + std::min(x, 1) + std::min(y, 1);
            }
            made[pair][kEscapeLane] = x / kEscape + y / kEscape;
        }
        return made;
    }();
    return costs;
}

struct RegionCost {
    Lanes bits{};
    int largest = 0;

    void Add(const Lanes& moreBits, int magnitude) {
        for (size_t lane = 0; lane < bits.size(); ++lane) bits[lane] += moreBits[lane];
        largest = std::max(largest, magnitude);
    }
};

RegionCost MeasureRegion(const GranuleWork& granule, int start, int end) {
    const auto& costs = PairCosts();
    RegionCost cost;
    for (int line = start; line < end; line += 2) {
        const int x = std::abs(granule.values[line]);
        const int y = std::abs(granule.values[line + 1]);
        // The lookup caps magnitudes at the escape value, but `largest` keeps the true one, from
        // which the linbits are chosen.
        cost.Add(costs[std::min(x, kEscape) * 16 + std::min(y, kEscape)], std::max(x, y));
    }
    return cost;
}

struct TableChoice {
    int table = 0;
    int bits = 0;
};

// The fast search tries only the smallest tables that hold the region's values.
TableChoice ChooseHuffmanTable(const RegionCost& cost, bool fullSearch) {
    if (cost.largest == 0) return {};
    TableChoice best = {0, INT_MAX};
    const auto consider = [&](int table, size_t lane) {
        const int bits = cost.bits[lane] + cost.bits[kEscapeLane] * kPairTables[table].linbits;
        if (bits < best.bits) best = {table, bits};
    };
    if (cost.largest < kEscape) {
        for (size_t lane = 0; lane <= kLaneOfTable15; ++lane) {
            const int size = kPairTables[kCodes[lane]].size;
            // The tables come in order of size. For a largest value of 3, tables 5 and 6 with size
            // 4 are compared, and table 7 with size 6 ends the fast search.
            if (!fullSearch && best.table != 0 && size > kPairTables[best.table].size) break;
            if (size > cost.largest) consider(kCodes[lane], lane);
        }
        return best;
    }
    for (const size_t lane : {kLaneOfTable15 + (cost.largest == kEscape ? 0 : 1), kLaneOfTable15 + 2}) {
        // The part above 15 must fit in linbits. A value of 20 leaves 5, so the search goes from
        // table 16 (1 bit) past 17 (2 bits) to 18 (3 bits), while 24 with its 4 bits fits at once.
        // Values must not exceed 15 + 8191 = 8206, the most that 13 linbits can hold.
        int table = kCodes[lane];
        while (kEscape + (1 << kPairTables[table].linbits) <= cost.largest) ++table;
        consider(table, lane);
    }
    return best;
}

// Tries every division of the first `bands` long bands into regions.
void SearchRegionDivision(const BandLayout& layout, int bands, GranuleWork& granule) {
    const auto& boundaries = layout.Boundaries().longBands;
    std::array<RegionCost, kLongBands> costs{};
    for (int band = 0; band < bands; ++band) {
        // The last band may reach beyond the big values, whose rest belongs to the quadruples or
        // zeros.
        const int end = std::min<int>(boundaries[band + 1], 2 * granule.info.bigValues);
        costs[band] = MeasureRegion(granule, boundaries[band], end);
    }
    const auto extend = [&](RegionCost& region, int band) {
        region.Add(costs[band].bits, costs[band].largest);
        return ChooseHuffmanTable(region, true).bits;
    };
    std::array<int, kLongBands + 1> lastRegionBits{};
    RegionCost last;
    // Going down from the top, each entry becomes the cost of a third region that starts at that
    // band. The entry at `bands` stays 0 for an empty one.
    for (int band = bands - 1; band >= 0; --band) lastRegionBits[band] = extend(last, band);

    int best = INT_MAX;
    RegionCost first;
    // Both counts are stored less one and have 4 and 3 bits, hence the limits of 16 and 8. With 5
    // bands, counts 1 and 0 give bands 0 to 1, band 2, and bands 3 to 4. With fewer than two bands
    // nothing is tried, and the preset division stands.
    for (int count0 = 0; count0 < std::min(16, bands); ++count0) {
        const int firstBits = extend(first, count0);
        RegionCost second;
        for (int count1 = 0; count1 < 8 && count0 + count1 + 2 <= bands; ++count1) {
            const int bits = firstBits + extend(second, count0 + count1 + 1) + lastRegionBits[count0 + count1 + 2];
            if (bits >= best) continue;
            best = bits;
            granule.info.region0Count = count0;
            granule.info.region1Count = count1;
        }
    }
}

uint32_t QuadrupleAt(const GranuleWork& granule, int line) {
    uint32_t index = 0;
    // The lowest bit is the magnitude for -1, 0 and 1, so 1, 0, -1, 1 gives binary 1011, or 11.
    for (int i = 0; i < 4; ++i) index = index << 1 | (granule.values[line + i] & 1);
    return index;
}

// Finds the end of the big values, too.
int CountQuadrupleBits(GranuleWork& granule) {
    const auto& values = granule.values;
    // The end moves by 2 and then by 4, so it stays even and the big values are whole pairs.
    int end = kGranuleLines;
    while (end > 0 && (values[end - 1] | values[end - 2]) == 0) end -= 2;

    const auto magnitude = [&](int back) { return std::abs(values[end - back]); };
    std::array<int, 2> bits{};
    granule.quadruples = 0;
    // The OR of the magnitudes is at most 1 exactly when each of them is. The first larger value
    // stops the walk, and everything below it counts as big values, even small ones.
    for (; end > 3 && (magnitude(1) | magnitude(2) | magnitude(3) | magnitude(4)) <= 1; end -= 4) {
        const uint32_t index = QuadrupleAt(granule, end - 4);
        const int signs = magnitude(1) + magnitude(2) + magnitude(3) + magnitude(4);
        for (size_t table = 0; table < bits.size(); ++table)
            bits[table] += kQuadrupleCodes[table][index].length + signs;
        ++granule.quadruples;
    }
    granule.info.bigValues = end / 2;
    granule.info.count1Table = bits[0] < bits[1] ? 0 : 1;
    return bits[granule.info.count1Table];
}

void WriteSign(int value, BitWriter& bits) {
    bits.Write(value < 0 ? 1 : 0, value != 0 ? 1 : 0);
}

void WritePair(const PairTable& table, int x, int y, BitWriter& bits) {
    const CodeWord word = table.words[std::min(std::abs(x), kEscape) * table.size + std::min(std::abs(y), kEscape)];
    bits.Write(word.bits, word.length);
    // Each value's linbits and sign follow the code word, x before y: -18 is coded as 15, then 3
    // in linbits, then sign bit 1.
    for (const int value : {x, y}) {
        if (std::abs(value) >= kEscape) bits.Write(std::abs(value) - kEscape, table.linbits);
        WriteSign(value, bits);
    }
}

}  // namespace

int CountHuffmanBits(const Layer3Setup& setup, GranuleWork& granule) {
    GranuleInfo& info = granule.info;
    // Has to come first, because it sets the number of big values that the regions divide.
    int bits = CountQuadrupleBits(granule);
    if (info.blockType == BlockType::Normal) {
        const auto& boundaries = setup.layout.Boundaries().longBands;
        const auto bands =
            static_cast<int>(std::ranges::lower_bound(boundaries, 2 * info.bigValues) - boundaries.begin());
        // With 14 bands the counts are 3 and 4, so the regions get 4, 5 and the remaining 5 bands.
        info.region0Count = kRegionDivisions[bands][0];
        info.region1Count = kRegionDivisions[bands][1];
        if (setup.fullHuffmanSearch) SearchRegionDivision(setup.layout, bands, granule);
    }

    const auto ends = setup.layout.RegionEnds(info);
    for (int region = 0, start = 0; region < 3; start = ends[region++]) {
        const auto choice = ChooseHuffmanTable(MeasureRegion(granule, start, ends[region]), setup.fullHuffmanSearch);
        info.tableSelect[region] = choice.table;
        bits += choice.bits;
    }
    return bits;
}

void WriteHuffmanGranule(const BandLayout& layout, const GranuleWork& granule, BitWriter& bits) {
    const auto ends = layout.RegionEnds(granule.info);
    int line = 0;
    for (int region = 0; region < 3; ++region) {
        const PairTable& table = kPairTables[granule.info.tableSelect[region]];
        // Table 0 has no code words: its region is all zeros and takes no bits, but the line must
        // still move on.
        if (table.words.empty()) line = ends[region];
        for (; line < ends[region]; line += 2) WritePair(table, granule.values[line], granule.values[line + 1], bits);
    }
    for (int i = 0; i < granule.quadruples; ++i, line += 4) {
        const CodeWord word = kQuadrupleCodes[granule.info.count1Table][QuadrupleAt(granule, line)];
        bits.Write(word.bits, word.length);
        for (const int value : std::span(granule.values).subspan(line, 4)) WriteSign(value, bits);
    }
}

}  // namespace qre::mpegaudio
