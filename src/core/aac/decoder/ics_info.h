// ics_info (ISO/IEC 14496-3, Table 4.6): how a channel's frame is cut into windows, groups of windows and bands.
#pragma once

#include <array>
#include <span>

#include "bitstream/bit_reader.h"
#include "core/aac/common/filter_bank.h"
#include "core/syntax/aac/band_tables.h"

namespace qre::aac {

/// What holds for a whole stream.
struct StreamFormat {
    ObjectType objectType = ObjectType::LC;
    int samplingFrequencyIndex = 0;

    const BandTables& Bands() const { return BandTablesOfRate(samplingFrequencyIndex); }
    int SampleRate() const { return SamplingFrequency(samplingFrequencyIndex); }
};

/// Short windows have at most 15 bands, and a long window, with at most 51, is a single group.
inline constexpr int kSlotsPerGroup = 16;

/// A value for each band of each group of windows, indexed by `BandSlot`.
template <class Value>
using PerBand = std::array<Value, kShortWindows * kSlotsPerGroup>;

constexpr int BandSlot(int group, int band) {
    return group * kSlotsPerGroup + band;
}

/// One band of one window.
struct Band {
    int slot;
    int start;  ///< its first line in the `Frame`
    int width;

    template <class Spectrum>
    auto Of(Spectrum& spectrum) const {
        return std::span(spectrum.data() + start, width);
    }
};

struct IcsInfo {
    WindowSequence sequence = WindowSequence::OnlyLong;
    WindowShape shape = WindowShape::Sine;
    int maxSfb = 0;  ///< bands that are coded
    int groupCount = 1;
    std::array<int, kShortWindows> groupLengths{};
    const BandTable* bands = nullptr;

    bool IsShort() const { return sequence == WindowSequence::EightShort; }
    int WindowCount() const { return IsShort() ? kShortWindows : 1; }

    /// Visits the coded bands in the order of the stream: by group, then by band, then by window.
    template <class Visitor>
    void ForEachBand(Visitor visit) const {
        const uint16_t* offsets = bands->offsets.data();
        int firstWindow = 0;
        for (int group = 0; group < groupCount; ++group) {
            const int endWindow = firstWindow + groupLengths[group];
            for (int band = 0; band < maxSfb; ++band) {
                for (int window = firstWindow; window < endWindow; ++window) {
                    visit(Band{BandSlot(group, band), window * kShortWindowLength + offsets[band],
                               offsets[band + 1] - offsets[band]});
                }
            }
            firstWindow = endWindow;
        }
    }
};

/// Reads up to predictor_data_present, which is left to the caller.
[[nodiscard]] bool DecodeIcsInfo(BitReader& bits, const BandTables& tables, IcsInfo& info);

}  // namespace qre::aac
