// The encoder's rate control: one quantiser for each picture, a budget for each group, and a model of the video
// buffering verifier (ISO/IEC 13818-2, Annex C).
#pragma once

#include "core/mpeg2video/encoder/sequence_setup.h"

namespace qre::mpeg2 {

/// The place of a picture type in a `PerType` array.
constexpr int TypeIndex(PictureCodingType type) {
    return static_cast<int>(type) - 1;
}

struct Quantiser {
    int scale = -1;
    int code = 0;
    bool nonLinear = false;
    int dcPrecision = 0;
};

/// Where a picture is a field, so are its bits.
class RateControl {
public:
    /// Starts the model afresh. Settles the rate mode and the buffer size of `setup`; a rate of 0 fixes the quantisers.
    void SetBitRate(int64_t bitRate, SequenceSetup& setup);

    /// Before each attempt at a picture. A `recoding` keeps the quantiser and the limits. `headerBits` run from the
    /// picture's first header to the end of its picture_start_code; `picturesBeforeIntra` are the pictures, this one
    /// among them, that come before the next I picture in coding order, and keep room for it.
    void StartPicture(PictureCodingType type, int headerBits, bool startsSequence, bool recoding,
                      int picturesBeforeIntra);
    /// Moves to the next quantiser up (1) or down (-1); false if there is none.
    bool StepQuantiser(int direction);
    /// `intraAcBits` are those of the AC coefficients of its intra blocks.
    void EndPicture(int64_t bits, int64_t intraAcBits);

    const Quantiser& Current() const { return quantiser_; }
    int64_t BitRate() const { return bitRate_; }
    double BitsPerFrame() const { return bitsPerFrame_; }
    int VbvDelay() const { return vbvDelay_; }
    int64_t MinBits() const { return minBits_; }
    /// The most bits that leave the next I picture room as large as the last: a picture beyond it is quantised more
    /// coarsely.
    int64_t MaxBits() const { return maxBits_; }
    /// The most bits that the buffer can give the picture and still hold the next I picture at the coarsest
    /// quantiser (Annex C): a picture beyond it at the coarsest quantiser keeps its prediction, or its DC, alone.
    int64_t MostBits() const { return mostBits_; }
    /// Whether the picture has more than twice its target.
    bool IsFarAboveTarget(int64_t bits) const { return !IsFixed() && bits > 2 * (FrameTarget() >> fieldShift_); }
    /// In percent.
    int Quality() const { return 100 - (scales_[0] + scales_[1] + scales_[2]) * 100 / 336; }

private:
    using Mode = MPEG2EncoderParams::RateMode;
    static constexpr int kUnspecifiedDelay = 0xFFFF;

    bool IsFixed() const { return mode_ == Mode::FixedQuantisers; }
    double Arrival() const { return bitsPerFrame_ / (1 << fieldShift_); }
    int64_t FrameTarget() const;
    double RoomBeforeIntra(int picturesBeforeIntra, double intraBits) const;
    double LeastIntraBits() const;
    void PlanGroup(const SequenceSetup& setup);
    int ChooseScale() const;
    int SetQuantiser(int wanted);
    void KeepScalesInOrder(int scale);

    Mode mode_ = Mode::Constant;
    bool mpeg1_ = false;
    bool highProfile_ = false;
    int fieldShift_ = 0;
    int64_t bitRate_ = 0;
    double bitsPerFrame_ = 0;
    double bufferBits_ = 0;
    double fullness_ = 0;   ///< Before the current picture is removed.
    double deviation_ = 0;  ///< Bits spent above the targets.
    int vbvDelay_ = 0;
    int64_t minBits_ = 0;
    int64_t maxBits_ = 0;
    int64_t mostBits_ = 0;
    double leastPictureBits_ = 0;  ///< Of a picture whose macroblocks are all skipped or carry no residual.

    int type_ = 0;
    Quantiser quantiser_;
    std::array<double, 3> targets_{};
    std::array<int, 3> fixedScales_{};
    std::array<int, 3> scales_{};
    std::array<int, 3> lastScales_{};
    std::array<int64_t, 3> lastBits_{};
    int64_t lastIntraAcBits_ = 0;  ///< Of the last I picture.
};

}  // namespace qre::mpeg2
