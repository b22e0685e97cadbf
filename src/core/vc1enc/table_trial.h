// The choice of a P or B picture's code tables: MVTAB, CBPTAB and TRANSACFRM, and in fields MBMODETAB and
// 4MVBPTAB, each by what it would have cost the macroblocks of a trial coding.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/vc1enc/macroblock_writer.h"

namespace qre::vc1 {

class TableTrial {
public:
    /// Copies `picture`, whose tables are the ones the others are measured against.
    TableTrial(const PictureHeader& picture, Profile profile);
    TableTrial(const TableTrial&) = delete;
    TableTrial& operator=(const TableTrial&) = delete;

    /// Adds what each table would cost the current macroblock of `site`, coded as `coded` says.
    void Count(const MacroblockSite& site, const CodedMacroblock& coded);
    /// Gives `picture` the cheapest table of each kind; of equal ones, the last.
    void ApplyTo(PictureHeader& picture) const;

private:
    enum Kind { kModes, kVectors, kPatterns, kFourVectorPatterns, kAc, kKinds };
    static void SetTable(PictureHeader& header, int kind, int table);

    std::array<int, kKinds> counts_{};       // Of the tables of each kind; none of MBMODETAB outside fields.
    std::deque<PictureHeader> headers_;      // The given one first; the writers borrow them.
    std::vector<MacroblockWriter> writers_;  // Of each kind's tables in turn, after the given one.
    std::vector<int64_t> totals_;            // Of each trial, in bits more than with the given tables.
};

}  // namespace qre::vc1
