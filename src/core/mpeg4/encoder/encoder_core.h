// One run of the MPEG-4 Visual encoder: the types and the order of its VOPs, their references and their quantisers.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "core/mpeg4/encoder/vop_encoder.h"

namespace qre::mpeg4 {

class MPEG4EncoderCore {
public:
    struct CodedVop {
        VopType type = VopType::I;
        double time = 0;
    };

    /// `InitFailed` for settings that are out of range.
    static Status Check(const MPEG4CoreParams& params);
    /// What is wrong with `params` that `Check` refuses, in words for the user of the encoder.
    static std::string Refusal(const MPEG4CoreParams& params);
    /// `params` must have passed `Check`.
    explicit MPEG4EncoderCore(const MPEG4CoreParams& params);

    /// The most bytes that one call of `EncodeFrame` writes.
    size_t WorstCaseSize() const;
    /// False, and no change, for less than one bit a picture.
    bool ResetRateControl(int bitRate, double frameRate);

    /// Takes a 4:2:0 picture of the stream's size, or null to drain, and writes one VOP or nothing.
    std::optional<CodedVop> EncodeFrame(const VideoData* picture, double time, BitWriter& bits);
    /// The warping points, in half samples, and the brightness change factor of the static-sprite S-VOPs that follow;
    /// the factor counts only with sprite_brightness_change, and 0, which has no code, is sent as 1. False when a value
    /// lies outside what the syntax codes (-16383 to 16383; -112 to 1648), with the values before it stored.
    bool SetWarpingPoints(std::span<const int32_t> du, std::span<const int32_t> dv, int32_t brightness);
    /// What the last VOP decodes to.
    const Picture& Reconstruction() const { return lastWasB_ ? spare_ : lastWasSprite_ ? warped_ : newest_; }

private:
    struct Input {
        Picture picture;
        int64_t number = 0;
        double time = 0;
    };

    void SetSearchRanges();
    void Accept(const VideoData& picture, double time);
    VopType RepeatSprite(const Input& input, BitWriter& bits);
    VopHeader PlanAnchor(const Input& input);
    VopType EncodeAnchor(const Input& input, BitWriter& bits);
    void WriteGroupHeaders(const Input& input, BitWriter& bits);
    VopHeader MakeHeader(VopType type, const Input& input) const;
    void CodeVop(const VopHeader& vop, const Input& input, Picture& reconstruction, BitWriter& bits);
    int Quant(VopType type) const;

    MPEG4CoreParams params_;
    VideoObjectLayer layer_;
    MotionField motion_;
    std::vector<int> motionCosts_;  // Of the macroblocks of the last estimated picture.
    Picture past_;
    Picture newest_;
    Picture spare_;
    Picture warped_;  // The last static-sprite S-VOP.
    std::vector<uint8_t> partitionSpace_;
    std::optional<FrameRateControl> frameRc_;
    std::optional<MacroblockRateControl> mbRc_;
    std::array<SearchRange, 3> ranges_;  // P, B forward, B backward.
    bool adaptiveRange_ = false;
    SpriteTrajectory trajectory_{};
    SpriteTrajectory spriteTrajectory_{};  // Of static-sprite S-VOPs.
    int32_t spriteBrightness_ = 0;

    std::deque<Input> waiting_;  // In display order.
    std::vector<Picture> unused_;
    int64_t frameCount_ = 0;
    int64_t lastIntraFrame_ = 0;
    int64_t pastNumber_ = 0;
    int64_t newestNumber_ = 0;
    int64_t secondsBase_ = 0;
    int64_t bSecondsBase_ = 0;
    int64_t quantSum_ = 0;
    bool started_ = false;
    bool rounding_ = false;
    bool lastWasB_ = false;
    bool lastWasSprite_ = false;
    bool lastWasCut_ = false;  // The last anchor was coded intra at a scene change, between the intra periods.
};

}  // namespace qre::mpeg4
