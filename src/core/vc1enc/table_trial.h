// The choice of a P or B picture's code tables: MVTAB, CBPTAB and TRANSACFRM, each by what it would have cost the
// macroblocks of a trial coding.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/vc1enc/macroblock_writer.h"

namespace qre::vc1 {

class TableTrial {
public:
    static constexpr int kVectorTables = 4;
    static constexpr int kPatternTables = 4;
    static constexpr int kAcTables = 3;

    /// Copies `picture`, whose tables are the ones the others are measured against.
    TableTrial(const PictureHeader& picture, Profile profile);
    TableTrial(const TableTrial&) = delete;
    TableTrial& operator=(const TableTrial&) = delete;

    /// Adds what each table would cost the current macroblock of `site`, coded as `coded` says.
    void Count(const MacroblockSite& site, const CodedMacroblock& coded);
    /// Gives `picture` the cheapest table of each kind; of equal ones, the last.
    void ApplyTo(PictureHeader& picture) const;

private:
    static constexpr int kTrials = kVectorTables + kPatternTables + kAcTables;

    std::array<PictureHeader, 1 + kTrials> headers_;  // The given one first; the writers borrow them.
    std::vector<MacroblockWriter> writers_;
    std::array<int64_t, kTrials> totals_{};  // In bits more than with the given tables.
};

}  // namespace qre::vc1
