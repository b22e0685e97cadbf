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
    void EndPicture(int64_t bits);

    const Quantiser& Current() const { return quantiser_; }
    int64_t BitRate() const { return bitRate_; }
    double BitsPerFrame() const { return bitsPerFrame_; }
    int VbvDelay() const { return vbvDelay_; }
    int64_t MinBits() const { return minBits_; }
    int64_t MaxBits() const { return maxBits_; }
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
    double RoomBeforeIntra(int picturesBeforeIntra) const;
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
    double leastPictureBits_ = 0;  ///< Of a picture whose macroblocks are all skipped or carry no residual.

    int type_ = 0;
    Quantiser quantiser_;
    std::array<double, 3> targets_{};
    std::array<int, 3> fixedScales_{};
    std::array<int, 3> scales_{};
    std::array<int, 3> lastScales_{};
    std::array<int64_t, 3> lastBits_{};
};

}  // namespace qre::mpeg2
