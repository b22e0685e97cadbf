#include "core/vc1enc/table_trial.h"

namespace qre::vc1 {

TableTrial::TableTrial(const PictureHeader& picture, Profile profile) {
    headers_.fill(picture);
    for (int table = 0; table < kVectorTables; ++table) headers_[1 + table].vectorTable = table;
    for (int table = 0; table < kPatternTables; ++table) headers_[1 + kVectorTables + table].patternTable = table;
    for (int table = 0; table < kAcTables; ++table) {
        PictureHeader& header = headers_[1 + kVectorTables + kPatternTables + table];
        header.acTable = table;
        header.intraLumaAcTable = table;
    }
    writers_.reserve(headers_.size());
    for (const PictureHeader& header : headers_) writers_.emplace_back(header, profile);
}

void TableTrial::Count(const MacroblockSite& site, const CodedMacroblock& coded) {
    const int given = writers_[0].MacroblockBits(site, coded).bits;
    for (int trial = 0; trial < kTrials; ++trial)
        totals_[trial] += writers_[1 + trial].MacroblockBits(site, coded).bits - given;
}

void TableTrial::ApplyTo(PictureHeader& picture) const {
    const auto cheapest = [&](int first, int count) {
        int best = 0;
        for (int table = 1; table < count; ++table) {
            if (totals_[first + table] <= totals_[first + best]) best = table;
        }
        return best;
    };
    picture.vectorTable = cheapest(0, kVectorTables);
    picture.patternTable = cheapest(kVectorTables, kPatternTables);
    picture.acTable = cheapest(kVectorTables + kPatternTables, kAcTables);
    picture.intraLumaAcTable = picture.acTable;
}

}  // namespace qre::vc1
