// The quantised spectra of a BSAC frame, which arrive bit plane by bit plane (ISO/IEC 14496-3, 4.6.4.2).
#pragma once

#include "core/aac/decoder/bsac/arithmetic_decoder.h"
#include "core/aac/decoder/bsac/layers.h"
#include "core/aac/decoder/tools/spectrum.h"

namespace qre::aac::bsac {

/// A range of lines in each group of windows.
using LineRanges = std::array<Range, kShortWindows>;

class SlicedSpectra {
public:
    SlicedSpectra(const Header& header, const IcsInfo& info);

    /// Reads the top plane of each coding band that `layer` adds.
    void DecodeBsacBandInfo(ArithmeticDecoder& decoder, const Layer& layer);

    /// Reads what the lines still lack above plane `heldBack`, the highest plane first, until the budget is spent.
    void DecodeBsacSpectralPlanes(ArithmeticDecoder& decoder, const LineRanges& ranges, int heldBack);

    /// Bits that have not arrived count as 0.
    void Export(int channel, CodedSpectrum& coded) const;

private:
    struct Line {
        uint16_t magnitude = 0;
        int8_t sign = 0;    // 0 until read
        uint8_t plane = 0;  // The next to be read; 0 when complete.
    };
    struct Channel {
        std::array<Line, kFrameLength> lines;
        std::array<CodingBand, kFrameLength / kCodingBandLines> bands;

        int ProbabilityOfZero(int index) const;
    };

    void DecodeSlice(ArithmeticDecoder& decoder, Channel& channel, int index) const;

    const Header& header_;
    const IcsInfo& info_;
    std::array<int, kShortWindows> groupStarts_{};
    std::array<Channel, 2> channels_;
};

}  // namespace qre::aac::bsac
