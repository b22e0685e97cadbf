/*
 * Finds the cheapest code tables by pricing the same macroblocks under many headers, each with one
 * kind of table changed from the given header. The constructor lays out headers, writers and
 * totals in one shared order, Count adds up the differences in bits, and ApplyTo walks the totals
 * in that order again.
 */
#include "core/vc1enc/table_trial.h"

namespace qre::vc1 {
namespace {

constexpr int kFrameTables = 4;
constexpr int kFieldTables = 8;
constexpr int kOneReferenceVectorTables = 4;
constexpr int kFourVectorPatternTables = 4;
constexpr int kAcTables = 3;

}  // namespace

void TableTrial::SetTable(PictureHeader& header, int kind, int table) {
    switch (kind) {
        case kModes: header.modeTable = table; break;
        case kVectors: header.vectorTable = table; break;
        case kPatterns: header.patternTable = table; break;
        case kFourVectorPatterns: header.fourVectorTable = table; break;
        default:
            header.acTable = table;
            header.intraLumaAcTable = table;
            break;
    }
}

TableTrial::TableTrial(const PictureHeader& picture, Profile profile) {
    // 10.3.5: fields have eight tables of MBMODE and CBPCY, those with one reference four of MVDATA, and mixed ones
    // four of 4MVBP.
    const bool field = picture.IsField();
    const bool mixed = field && picture.vectorMode == VectorMode::Mixed;
    counts_ = {field ? kFieldTables : 0, field && picture.twoReferences ? kFieldTables : kOneReferenceVectorTables,
               field ? kFieldTables : kFrameTables, mixed ? kFourVectorPatternTables : 0, kAcTables};
    headers_.push_back(picture);
    // Outside fields the counts are 0, 4, 4, 0 and 3, so there are eleven trials: totals 0 to 3
    // for vectors, 4 to 7 for patterns, 8 to 10 for AC.
    for (int kind = 0; kind < kKinds; ++kind) {
        for (int table = 0; table < counts_[kind]; ++table) SetTable(headers_.emplace_back(picture), kind, table);
    }
    // The writers borrow the headers, which a deque does not move when it grows at its end.
    writers_.reserve(headers_.size());
    for (const PictureHeader& header : headers_) writers_.emplace_back(header, profile);
    totals_.resize(headers_.size() - 1);
}

void TableTrial::Count(const MacroblockSite& site, const CodedMacroblock& coded) {
    const int given = writers_[0].MacroblockBits(site, coded).bits;
    for (size_t trial = 0; trial < totals_.size(); ++trial)
        totals_[trial] += writers_[1 + trial].MacroblockBits(site, coded).bits - given;
}

void TableTrial::ApplyTo(PictureHeader& picture) const {
    int first = 0;
    for (int kind = 0; kind < kKinds; ++kind) {
        // A kind without tables has no totals, and `picture` keeps its setting.
        if (counts_[kind] == 0) continue;
        int best = 0;
        for (int table = 1; table < counts_[kind]; ++table) {
            if (totals_[first + table] <= totals_[first + best]) best = table;
        }
        SetTable(picture, kind, best);
        first += counts_[kind];
    }
}

}  // namespace qre::vc1
