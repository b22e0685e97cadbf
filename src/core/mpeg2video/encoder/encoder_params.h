// The settings of the MPEG-1 and MPEG-2 video encoder.
#pragma once

#include <string>

#include "core/base/video_encoder.h"
#include "core/syntax/mpeg2video/tables.h"

namespace qre {

/// The aspect ratio in `info` is that of the display. Any stream type but `Mpeg1` means MPEG-2.
struct MPEG2EncoderParams : VideoEncoderParams {
    enum class RateMode { Constant = 1, FixedQuantisers = 2, Variable = 3 };
    /// Horizontal and vertical, in samples.
    using Range = std::array<int, 2>;
    /// For I, P and B pictures.
    template <class Value>
    using PerType = std::array<Value, 3>;

    static constexpr int kMaxGopSize = 132;
    static constexpr int kHighProfile = 1;
    static constexpr int kMainProfile = 4;
    static constexpr int kSimpleProfile = 5;
    static constexpr int kHighLevel = 4;
    static constexpr int kHigh1440Level = 6;
    static constexpr int kMainLevel = 8;
    static constexpr int kLowLevel = 10;

    MPEG2EncoderParams();

    /// Loads each matrix from a text file of 64 weights in raster order; an empty name, or one that begins with "-",
    /// restores the default.
    Status ReadQuantMatrices(std::u16string_view intraFile, std::u16string_view nonIntraFile);

    bool choosePictureTypes = true;  ///< Otherwise the pictures come in coding order, with their types.
    int ipDistance = 3;
    int gopSize = 15;  ///< A multiple of `ipDistance`, plus 1 for closed groups.
    bool closedGop = false;
    bool fieldPictures = false;
    int vbvBufferSize = 0;  ///< In units of 16384 bits; 0 to derive it.

    Range pRange{24, 12};
    Range bNearRange{12, 6};
    Range bFarRange{12, 6};
    /// 9: full search; 2: large steps; 3: large steps in every eighth macroblock; else small steps. 19 is 9 in whole
    /// samples only.
    int searchMethod = 3;
    bool adaptiveSearchRange = true;

    PerType<bool> framePredFrameDct{true, true, true};
    PerType<bool> intraVlcFormat{true, true, true};
    PerType<bool> alternateScan{};
    bool loadIntraMatrix = false;
    bool loadNonIntraMatrix = false;
    QuantMatrix intraMatrix = mpeg2::kDefaultIntraMatrix;
    QuantMatrix nonIntraMatrix = mpeg2::kDefaultNonIntraMatrix;

    RateMode rateMode = RateMode::Constant;
    PerType<int> fixedQuantisers{};  ///< Values of quantiser_scale; 0 to derive one.

    int videoFormat = 5;
    std::u16string userText;             ///< Its low bytes follow every sequence header.
    bool constrainedParameters = false;  ///< Derived.
};

}  // namespace qre
