// The settings of the H.263 encoder, and what its picture headers make of them.
#pragma once

#include "core/h263/motion.h"
#include "core/syntax/h26x/encoder.h"

namespace qre {

struct H263EncoderParams : h26x::EncoderParams {
    H263EncoderParams() {
        IntraPeriod = 10;
        BitRate = 400'000;
    }
    Status ReadParamFile(std::u16string_view fileName) override;
    /// Replaces the clock by the nearest one to `frameRate`, unless it is near enough already.
    void FitClock(double frameRate);

    int PictureClock = 30000;  ///< Ticks a second.
    int ClockIncrement = 1001;
    int BQP = 0;                   ///< Without effect.
    int PDistance = 1;             ///< Must divide `IntraPeriod`; otherwise without effect.
    int MVPrecision = 2;           ///< 1 for whole samples, 2 for halves.
    int AdvancedPrediction = 0;    ///< Annex F.
    int AdvancedIntraCoding = 0;   ///< Annex I.
    int UMVMode = 0;               ///< Annex D: 1 as in version 1, 2 limited by the picture's size, 3 unlimited.
    int ModifiedQuantization = 0;  ///< Annex T.
    int IntraMBPercent = 50;       ///< A P picture with more intra macroblocks becomes an I picture.
    int GOBHeaders = 0;            ///< 1 for headers, 2 for headers on byte boundaries.
    int PixelAspectWidth = 12;
    int PixelAspectHeight = 11;
};

namespace h263 {

/// Settings that have been checked.
struct EncoderSetup : H263EncoderParams {
    /// Nothing for what the encoder cannot code.
    static std::optional<EncoderSetup> From(const VideoEncoderParams& given);

    VectorCoding Coding() const;
    void WritePictureHeader(BitWriter& bits, int64_t number, bool intra, int quant, int rounding) const;

    uint32_t sourceFormat = 0;
    uint32_t aspectCode = 0;
    bool extended = false;  ///< Pictures have PLUSPTYPE.
    int clockConversion = 1001;
    int clockDivisor = 0;  ///< 0 for the standard clock.
    int trStep = 1;

private:
    bool InRange() const;
    void SettleClock();
    void SettleFormat(bool aspectFromInfo);
    void WriteExtendedType(BitWriter& bits, uint32_t time, bool intra, int rounding) const;
};

}  // namespace h263
}  // namespace qre
