// How a BSAC frame is divided into layers (ISO/IEC 14496-3, 4.5.2.6.2): which lines each adds, and where its bits lie.
#pragma once

#include <vector>

#include "core/aac/decoder/ics_info.h"

namespace qre::aac::bsac {

inline constexpr int kCodingBandLines = 32;

/// bsac_header
struct Header {
    struct Channel {
        int maxScaleFactor = 0;
        int bandInfoType = 0;
        int baseScaleFactorModel = 0;
        int enhancementScaleFactorModel = 0;
        int maxScaleFactorBits = 0;  ///< for the side information of one band
    };

    int frameBits = 0;
    bool segmented = false;  ///< sba_mode: the arithmetic code restarts after some layers
    int enhancementLayers = 0;
    int basePlanesHeldBack = 0;  ///< base_snf_thr
    int baseBand = 0;
    int channelCount = 1;
    std::array<Channel, 2> channels;
};

struct Range {
    int begin = 0;
    int end = 0;
};

/// What a layer adds to its group of windows, whose lines are numbered four from each window in turn.
struct Layer {
    int group = 0;
    bool isBase = false;
    Range lines;
    Range codingBands;
    Range scaleFactorBands;
    bool endsSegment = false;
    Range bits;  ///< from the frame's start
};

/// The base layers, then the enhancement layers. `headerBits` is where the first begins.
std::vector<Layer> ComputeBsacLayers(const Header& header, const IcsInfo& info, int sampleRate, int headerBits);

}  // namespace qre::aac::bsac
