// The hybrid filter bank (ISO/IEC 14496-3, 8.6.4.3), which splits the lowest QMF subbands further.
#pragma once

#include <vector>

#include "core/aac/sbr/ps/tables.h"
#include "core/aac/sbr/qmf.h"

namespace qre::aac::ps {

/// Room for the 91 subbands of the 34-band configuration.
inline constexpr int kMaxSubbands = 96;

using HybridRow = sbr::ComplexRow<kMaxSubbands>;
using HybridFrame = std::array<HybridRow, sbr::kSlots>;

class HybridAnalysis {
public:
    HybridAnalysis();

    /// Reads six rows beyond the frame, which makes up for the delay of the filters.
    void Analyze(const PsBandConfig& config, const sbr::Row* rows, HybridFrame& out);

private:
    static constexpr int kMaxSplitBands = 5;
    static constexpr int kHistory = kHybridTaps - 1;
    using Filter = sbr::ComplexRow<kHybridTaps>;

    static std::vector<Filter> MakeFilters(const PsBandConfig& config);

    std::vector<Filter> filters20_;
    std::vector<Filter> filters34_;
    std::array<sbr::ComplexRow<kHistory + sbr::kSlots>, kMaxSplitBands> signals_;
};

void HybridSynthesis(const PsBandConfig& config, const HybridFrame& in, sbr::Row* rows);

}  // namespace qre::aac::ps
