/*
 * Turns pictures in display order into at most one coded VOP per call, holding back those that
 * become B-VOPs until the anchor after them is coded. Settings should pass Check; the constructor
 * then normalizes them and builds the other members from the result. EncodeFrame queues a picture,
 * picks one from the queue and codes it as a B-VOP, a repeated sprite or an anchor. An anchor also
 * rotates the two reference pictures and moves the time bases and the rounding on, so later
 * headers depend on the order of coding. A rate control, where there is one, is told the bit
 * position after each VOP.
 */
#include "core/mpeg4/encoder/encoder_core.h"

#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "core/mpeg4/encoder/global_motion.h"
#include "core/mpeg4/encoder/headers.h"
#include "core/mpeg4/encoder/motion_estimation.h"

namespace qre::mpeg4 {
namespace {

// One step of the short header's time in ticks. IsValid demands 30000 ticks a second there, which
// makes about 29.97 steps a second.
constexpr int kShortHeaderTicks = 1001;
// 384 escaped coefficients of 30 bits, and a packet header, a marker, four vectors and six DCs.
constexpr size_t kWorstMacroblockBytes = 1440 + 64;
constexpr size_t kWorstHeaderBytes = 256;

bool Within(int value, int least, int most) {
    return value >= least && value <= most;
}

double FrameRateOf(const MPEG4CoreParams& params) {
    return static_cast<double>(params.timeResolution) / params.frameTicks;
}

// Called only for a nonzero sprite_enable. Mode 2 has no sprite size or corner to check and
// returns early with at most 3 points; the other mode allows 4. Corner coordinates must be even,
// so -4096 passes and 4095 does not.
bool IsValidSprite(const MPEG4CoreParams& p) {
    if (!Within(p.sprite_warping_accuracy, 0, 3)) return false;
    if (p.sprite_enable == 2) return Within(p.no_of_sprite_warping_points, 0, 3);
    const auto isCoordinate = [](int value) { return Within(value, -4096, 4095) && value % 2 == 0; };
    return Within(p.no_of_sprite_warping_points, 0, 4) && Within(p.sprite_width, 1, 8191) &&
           Within(p.sprite_height, 1, 8191) && isCoordinate(p.sprite_left_coordinate) &&
           isCoordinate(p.sprite_top_coordinate);
}

// The tests depend on their order: frameTicks is known to be at least 1 before FrameRateOf divides
// by it.
bool IsValid(const MPEG4CoreParams& p) {
    const auto isSize = [](int size) { return Within(size, 1, 8191) && size % 2 == 0; };
    // An empty matrix passes, and so does one with fewer than 64 values. A zero is refused because
    // in the bitstream it ends the list.
    const auto isMatrix = [](const auto& values) { return values.size() <= 64 && std::ranges::count(values, 0) == 0; };
    if (!isSize(p.width) || !isSize(p.height) || p.intraPeriod < 1 || p.intraRefreshPercent < 0) return false;
    if (!Within(p.edgeFill, 0, 2) || !Within(p.rateControl, 0, 2) || p.frameTicks < 1) return false;
    if (!Within(p.sprite_enable, 0, 2)) return false;
    if (p.sprite_enable != 0 && !IsValidSprite(p)) return false;
    if (p.rateControl == MPEG4CoreParams::kFixedQuantisers) {
        if (!Within(p.quantI, 1, 31) || !Within(p.quantP, 1, 31) || !Within(p.quantB, 1, 31)) return false;
    } else if (p.bitRate < FrameRateOf(p)) {
        return false;
    }
    // The short header returns here, so B-frames, matrices and packets go unchecked; Normalized
    // sets bFrames to 0 for it.
    if (p.short_video_header != 0) {
        return p.timeResolution == 30000 && p.frameTicks % kShortHeaderTicks == 0 &&
               p.frameTicks <= 256 * kShortHeaderTicks && SourceFormatOf(p.width, p.height) != 0;
    }
    return Within(p.timeResolution, 1, 65535) && p.frameTicks <= 65536 && p.bFrames >= 0 && isMatrix(p.intraMatrix) &&
           isMatrix(p.nonIntraMatrix) && (p.resyncEnable == 0 || p.videoPacketLength >= 1) &&
           (p.data_partitioned == 0 || p.interlaced == 0);
}

// Turns off what other settings rule out, and makes the intra period a whole number of groups.
MPEG4CoreParams Normalized(MPEG4CoreParams params) {
    if (params.short_video_header != 0) {
        params.bFrames = params.fourMv = params.interlaced = 0;
        params.roundingAlternation = params.govEnable = params.repeatHeaders = 0;
        if (params.mvPrecision == 4) params.mvPrecision = 2;
    }
    if (params.sprite_enable == 1) {
        params.bFrames = params.govEnable = 0;
        params.rateControl = MPEG4CoreParams::kFixedQuantisers;
        // IsValid looks at the quantisers only if they were asked to be fixed, so quantI can still
        // be out of range when the rate control is overridden here.
        params.quantI = std::clamp(params.quantI, 1, h263::kMaxQuant);
    }
    if (params.rateControl == MPEG4CoreParams::kMacroblockLevel) params.fourMv = 0;
    params.bFrames = std::min(params.bFrames, params.intraPeriod - 1);
    const int64_t group = int64_t{params.bFrames} + 1;
    // Rounds up to a multiple of the group, because only every group-th picture arrives as an
    // anchor. With 2 B-frames and a period of 10 the group is 3 and the period becomes 12. The sum
    // is formed in 64 bits, as it could overflow an int near the upper limit.
    params.intraPeriod =
        static_cast<int>(std::min<int64_t>((params.intraPeriod + group - 1) / group * group, INT32_MAX));
    return params;
}

// Copies a plane into one that may be larger. With edgeFill 0 the last column and the last row are
// repeated to the right and below; 1 fills with 128 and 2 with 0.
void CopyAndFillEdges(const PlaneInfo& from, const Plane& to, int edgeFill) {
    const int fill = edgeFill == 1 ? 128 : 0;
    for (int y = 0; y < to.height; ++y) {
        uint8_t* row = to.origin + y * to.stride;
        // Rows below the source copy nothing unless edges are repeated, and are then filled over
        // their whole width. With edgeFill 0 at least one sample is copied, which row[copied - 1]
        // relies on. A row of 170 samples in a plane of 176 gets 6 filled ones.
        const int copied = y < from.height || edgeFill == 0 ? std::min(from.width, to.width) : 0;
        std::memcpy(row, from.Row(std::min(y, from.height - 1)), copied);
        std::memset(row + copied, edgeFill == 0 ? row[copied - 1] : fill, to.width - copied);
    }
}

}  // namespace

Status MPEG4EncoderCore::Check(const MPEG4CoreParams& params) {
    return IsValid(params) ? Status::Ok : Status::InitFailed;
}

// Tests frameTicks before it calls FrameRateOf, since the settings here may be the very ones that
// Check refused.
std::string MPEG4EncoderCore::Refusal(const MPEG4CoreParams& params) {
    // The rate control spends at least one bit on each picture (rate_control.cpp).
    if (params.rateControl != MPEG4CoreParams::kFixedQuantisers && params.frameTicks >= 1 &&
        params.bitRate < FrameRateOf(params)) {
        char rate[32];
        // Six significant digits turn 30000 / 1001 into 29.97. to_chars writes no terminating
        // zero, so the string is built up to written.ptr.
        const auto written =
            std::to_chars(rate, rate + sizeof rate, FrameRateOf(params), std::chars_format::general, 6);
        return "A bit rate of " + std::to_string(params.bitRate) + " bit/s is less than a bit for each of the " +
               std::string(rate, written.ptr) + " pictures a second; MPEG-4 Visual needs more.";
    }
    return "The encoder's settings do not go together: a picture of " + std::to_string(params.width) + "x" +
           std::to_string(params.height) + " at " + std::to_string(params.timeResolution) + "/" +
           std::to_string(params.frameTicks) + " pictures a second, rate control " +
           std::to_string(params.rateControl) + ".";
}

MPEG4EncoderCore::MPEG4EncoderCore(const MPEG4CoreParams& params)
    : params_(Normalized(params)),
      layer_(DescribeLayer(params_)),
      motion_(MacroblocksFor(layer_.sprite.mode == SpriteMode::Static ? layer_.sprite.width : layer_.width),
              MacroblocksFor(layer_.sprite.mode == SpriteMode::Static ? layer_.sprite.height : layer_.height)),
      past_(motion_.mbWidth, motion_.mbHeight),
      newest_(past_),
      spare_(params_.bFrames > 0 ? past_ : Picture()),
      warped_(layer_.sprite.mode == SpriteMode::Static
                  ? Picture(MacroblocksFor(layer_.width), MacroblocksFor(layer_.height))
                  : Picture()),
      partitionSpace_(layer_.dataPartitioned ? 2 * WorstCaseSize() : 0),
      lastIntraFrame_(-params_.intraPeriod) {
    // The initializers above run in the order of declaration: WorstCaseSize, which sizes
    // partitionSpace_, reads params_ and motion_ and needs both complete. A static sprite sizes
    // the motion field and the references by the sprite, and only warped_ by the shown picture.
    // lastIntraFrame_ starts one period before picture 0, which makes that picture an I-VOP.
    SetSearchRanges();
    ResetRateControl(params_.bitRate, FrameRateOf(params_));
}

void MPEG4EncoderCore::SetSearchRanges() {
    // Without B-frames only the first pair of ranges counts in deciding between the adaptive and
    // the still mode.
    const auto asked = std::span(params_.searchRange).first(params_.bFrames > 0 ? 6 : 2);
    const int unit = layer_.quarterSample ? 4 : 2;
    const bool shortHeader = params_.short_video_header != 0;
    const int longest = shortHeader ? 15 : 2048 / unit - 1;
    // One negative range makes all three adaptive; they then start at 31, and EncodeAnchor adjusts
    // them. Failing that, one zero sets them all to 0. The short header never adapts and takes a
    // negative range as the longest, 15.
    adaptiveRange_ = !shortHeader && std::ranges::min(asked) < 0;
    const bool still = !adaptiveRange_ && std::ranges::count(asked, 0) > 0;
    const auto limit = [&](int range, int size) {
        if (adaptiveRange_ || still) return still ? 0 : 31;
        return std::min({range < 0 ? longest : range, size, longest});
    };
    for (size_t i = 0; i < ranges_.size(); ++i) {
        SearchRange& range = ranges_[i];
        range = {limit(params_.searchRange[2 * i], params_.width),
                 limit(params_.searchRange[2 * i + 1], params_.height)};
        while (16 << range.fcode <= unit * std::max(range.x, range.y)) ++range.fcode;
    }
}

size_t MPEG4EncoderCore::WorstCaseSize() const {
    // The header spends one bit on each whole second since its time base, so a low picture rate
    // makes it longer. The seconds between two anchors, divided by 8, give the bytes.
    const size_t moduloTimeBytes = static_cast<size_t>((params_.bFrames + 1.0) / FrameRateOf(params_)) / 8;
    return motion_.records.size() * kWorstMacroblockBytes + kWorstHeaderBytes + moduloTimeBytes;
}

// Does nothing and succeeds with fixed quantisers. Otherwise it builds the rate control anew, so
// whatever the old one had gathered is lost.
bool MPEG4EncoderCore::ResetRateControl(int bitRate, double frameRate) {
    if (params_.rateControl == MPEG4CoreParams::kFixedQuantisers) return true;
    // Written as a negation so that a NaN is refused too.
    if (!(frameRate > 0) || bitRate < frameRate) return false;
    // Must be set before the rate control is built, which takes its settings from params_.
    params_.bitRate = bitRate;
    if (params_.rateControl == MPEG4CoreParams::kFrameLevel) {
        frameRc_.emplace(params_, frameRate);
    } else {
        mbRc_.emplace(params_, frameRate, motion_.Count());
    }
    return true;
}

int MPEG4EncoderCore::Quant(VopType type) const {
    if (frameRc_) return frameRc_->GetQuant(type);
    if (mbRc_) return mbRc_->GetQuant();
    // Indexed by the VOP type. The fourth entry, for S-VOPs, shares the quantiser of P-VOPs.
    return std::array{params_.quantI, params_.quantP, params_.quantB, params_.quantP}[static_cast<size_t>(type)];
}

void MPEG4EncoderCore::Accept(const VideoData& picture, double time) {
    // Pictures circulate: EncodeFrame gives each back to unused_ once it is coded, so a new one is
    // allocated only when none is free.
    if (unused_.empty()) unused_.emplace_back(motion_.mbWidth, motion_.mbHeight);
    const Input& input = waiting_.emplace_back(Input{std::move(unused_.back()), frameCount_++, time});
    unused_.pop_back();
    for (int index = 0; index < 3; ++index) {
        CopyAndFillEdges(picture.Planes()[index], input.picture.GetPlane(index), params_.edgeFill);
    }
}

std::optional<MPEG4EncoderCore::CodedVop> MPEG4EncoderCore::EncodeFrame(const VideoData* picture, double time,
                                                                        BitWriter& bits) {
    // The stream headers go out once, before the first VOP; the short header has none.
    if (!started_ && params_.short_video_header == 0) WriteStreamHeaders(bits, params_, layer_);
    started_ = true;
    if (picture != nullptr) Accept(*picture, time);
    if (waiting_.empty()) return std::nullopt;

    // An anchor is coded as it arrives. What still waits for one at the end becomes an anchor itself.
    const bool anchorArrived = picture != nullptr && waiting_.back().number % (params_.bFrames + 1) == 0;
    // With 2 B-frames, picture 0 is coded at once, 1 and 2 wait, and 3 is coded as it arrives. The
    // call that brings 4 then codes 1, and the call that brings 5 codes 2. The coded order is 0,
    // 3, 1, 2.
    const auto input = anchorArrived ? waiting_.end() - 1 : waiting_.begin();
    // A picture older than the newest anchor has references on both sides. One that is not must
    // wait for its anchor, or, when draining, becomes an anchor.
    const bool isB = input->number < newestNumber_;
    if (picture != nullptr && !anchorArrived && !isB) return std::nullopt;

    CodedVop coded{VopType::B, input->time};
    quantSum_ = 0;
    lastWasB_ = isB;
    lastWasSprite_ = false;
    if (isB) {
        CodeVop(MakeHeader(VopType::B, *input), *input, spare_, bits);
    } else if (layer_.sprite.mode == SpriteMode::Static && input->number > 0) {
        coded.type = RepeatSprite(*input, bits);
    } else {
        coded.type = EncodeAnchor(*input, bits);
    }
    // Only an anchor can be a cut: lastWasCut_ still describes the last anchor while B-VOPs are
    // coded.
    if (frameRc_) frameRc_->Update(coded.type, static_cast<int64_t>(bits.Position()), !isB && lastWasCut_);
    if (mbRc_) mbRc_->EndVop(static_cast<int64_t>(bits.Position()), quantSum_);
    // The picture must be moved out before erase destroys the queue's entry.
    unused_.push_back(std::move(input->picture));
    waiting_.erase(input);
    return coded;
}

VopHeader MPEG4EncoderCore::MakeHeader(VopType type, const Input& input) const {
    // The product is formed in 64 bits, as number is an int64_t.
    const int64_t ticks = input.number * params_.frameTicks;
    VopHeader vop;
    vop.type = type;
    // Whole seconds since a base: B-VOPs count from that of the anchor before them, others from
    // the latest. At 30000 ticks a second and 1001 a picture, picture 30 lies at tick 30030, which
    // is second 1 and increment 30.
    vop.moduloTimeBase =
        static_cast<uint32_t>(ticks / params_.timeResolution - (type == VopType::B ? bSecondsBase_ : secondsBase_));
    vop.timeIncrement = static_cast<uint32_t>(params_.short_video_header != 0 ? ticks / kShortHeaderTicks
                                                                              : ticks % params_.timeResolution);
    vop.coded = true;
    // An S-VOP that PlanAnchor makes out of a P header keeps this value.
    vop.roundingType = type == VopType::P && rounding_;
    vop.topFieldFirst = layer_.interlaced && params_.top_field_first != 0;
    vop.alternateVerticalScan = layer_.interlaced && params_.alternate_vertical_scan_flag != 0;
    vop.quant = Quant(type);
    vop.fcodeForward = ranges_[type == VopType::B ? 1 : 0].fcode;
    vop.fcodeBackward = ranges_[2].fcode;
    return vop;
}

void MPEG4EncoderCore::WriteGroupHeaders(const Input& input, BitWriter& bits) {
    // Picture 0 is left out because EncodeFrame has just written these headers.
    if (params_.repeatHeaders != 0 && input.number > 0) WriteStreamHeaders(bits, params_, layer_);
    if (params_.govEnable == 0) return;
    // The front of the queue is the earliest picture still to be coded. B-VOPs shown before this
    // I-VOP are coded after it, and counting from the I-VOP's own second could make their distance
    // negative.
    secondsBase_ = waiting_.front().number * params_.frameTicks / params_.timeResolution;
    WriteGOVHeader(bits, secondsBase_, params_.bFrames == 0);
}

// The sprite itself is not shown, so the first S-VOP has the time 0.
bool MPEG4EncoderCore::SetWarpingPoints(std::span<const int32_t> du, std::span<const int32_t> dv, int32_t brightness) {
    constexpr int32_t kLongestWarp = 16383;
    const auto codes = [](int32_t value) { return value >= -kLongestWarp && value <= kLongestWarp; };
    // A span shorter than the number of points fails at the first value it lacks; surplus values
    // are ignored.
    for (size_t i = 0; i < layer_.sprite.warpingPoints; ++i) {
        if (i >= du.size() || !codes(du[i])) return false;
        spriteTrajectory_[i].du = du[i];
        if (i >= dv.size() || !codes(dv[i])) return false;
        spriteTrajectory_[i].dv = dv[i];
    }
    if (!layer_.sprite.brightnessChange) return true;
    if (brightness < -112 || brightness > 1648) return false;
    spriteBrightness_ = brightness;
    return true;
}

VopType MPEG4EncoderCore::RepeatSprite(const Input& input, BitWriter& bits) {
    // Only the number of the input matters here; its samples are not coded.
    VopHeader vop = MakeHeader(VopType::S, {.picture = {}, .number = input.number - 1});
    vop.trajectory = spriteTrajectory_;
    if (layer_.sprite.brightnessChange) vop.brightnessChangeFactor = spriteBrightness_ != 0 ? spriteBrightness_ : 1;
    secondsBase_ += vop.moduloTimeBase;
    WriteVOPHeader(bits, layer_, vop);

    // 7.8: the VOP is the sprite seen through the warp, as a decoder forms it.
    const Warp warp(layer_, vop);
    // newest_ still holds the sprite, since in this mode only picture 0 is coded as an anchor. The
    // warp is formed over the macroblocks of the shown picture, not of the sprite.
    for (Position at; at.row < MacroblocksFor(layer_.height); at.Advance(MacroblocksFor(layer_.width))) {
        warp.Predict(newest_, at, warped_.Macroblock(at.column, at.row));
    }
    lastWasSprite_ = true;
    return vop.type;
}

// Chooses the type and, unless that is I, estimates the motion.
VopHeader MPEG4EncoderCore::PlanAnchor(const Input& input) {
    // EncodeAnchor must have swapped the references already, so that past_ is the previous anchor
    // and the search runs against it.
    VopHeader intra = MakeHeader(VopType::I, input);
    lastWasCut_ = false;
    if (input.number - lastIntraFrame_ >= params_.intraPeriod) return intra;

    VopHeader vop = MakeHeader(VopType::P, input);
    const SearchSettings search{params_, input.picture, past_, ranges_[0], Quant(VopType::P), rounding_};
    std::optional<Warp> warp;
    if (layer_.sprite.mode == SpriteMode::Gmc) {
        // Without a trajectory the VOP stays a P-VOP. One that is found is kept and handed to the
        // next estimate.
        if (const auto trajectory = EstimateGlobalMotion(search, trajectory_)) {
            vop.type = VopType::S;
            vop.trajectory = trajectory_ = *trajectory;
            warp.emplace(layer_, vop);
        }
    }
    std::optional<TextureCoder> trial;
    if ((params_.meAlgorithm & MPEG4CoreParams::kRateDistortion) != 0 && params_.short_video_header == 0)
        trial.emplace(layer_, vop, false);
    // Rounds to the nearest macroblock: 10 percent of 99 gives (990 + 50) / 100 = 10.
    const int intraLimit = (std::min(params_.intraRefreshPercent, 100) * motion_.Count() + 50) / 100;
    motionCosts_.resize(motion_.records.size());
    MotionEstimator estimator(search, motion_, warp ? &*warp : nullptr, trial ? &*trial : nullptr);
    if (estimator.EstimateMotion(intraLimit, motionCosts_)) return vop;
    // An I-VOP at a cut takes the quantiser of the P-VOP it replaces; one that falls due by the
    // period keeps that of I-VOPs.
    if (params_.short_video_header == 0) intra.quant = vop.quant;
    lastWasCut_ = true;
    return intra;
}

VopType MPEG4EncoderCore::EncodeAnchor(const Input& input, BitWriter& bits) {
    // The newest anchor becomes the past one, and the older buffer is free to take the new
    // reconstruction. The numbers move along, because CodeVop derives the distances in time from
    // them.
    std::swap(past_, newest_);
    pastNumber_ = std::exchange(newestNumber_, input.number);

    VopHeader vop = PlanAnchor(input);
    const bool predicted = vop.type != VopType::I;
    if (!predicted) {
        WriteGroupHeaders(input, bits);
        vop.moduloTimeBase = MakeHeader(VopType::I, input).moduloTimeBase;  // Counted from the group's time code.
        lastIntraFrame_ = input.number;
    }
    // B-VOPs coded after this anchor are shown before it, so they count from the base that it
    // counted from itself.
    bSecondsBase_ = std::exchange(secondsBase_, secondsBase_ + vop.moduloTimeBase);
    // Changes only after the header has taken the old value. With alternation on, the P-VOPs after
    // an I-VOP get 0, 1, 0 and so on; an I-VOP resets it.
    rounding_ = predicted && rounding_ != ((params_.roundingAlternation & 1) != 0);

    // A copy of the writer, to go back to if no macroblock turns out to be coded. The whole VOP is
    // then replaced by a header that says so.
    const BitWriter start = bits;
    CodeVop(vop, input, newest_, bits);
    newest_.Pad();
    if (predicted && params_.short_video_header == 0 && std::ranges::all_of(motion_.records, &Motion::notCoded)) {
        bits = start;
        vop.coded = false;
        WriteVOPHeader(bits, layer_, vop);
    } else if (predicted && adaptiveRange_) {
        // The header just written used the old ranges, so the new ones apply from the next VOP on.
        // Backward vectors take the range this anchor was searched with, while P and forward
        // vectors take the adapted one.
        ranges_[2] = ranges_[0];
        ranges_[0] = ranges_[1] = AdaptFcode(ranges_[0], motion_, params_.mvPrecision);
    }
    return vop.type;
}

void MPEG4EncoderCore::CodeVop(const VopHeader& vop, const Input& input, Picture& reconstruction, BitWriter& bits) {
    if (params_.short_video_header != 0) {
        WriteShortHeaderPicture(bits, SourceFormatOf(params_.width, params_.height), vop);
    } else {
        WriteVOPHeader(bits, layer_, vop);
    }
    // Distances in pictures from the past anchor. Picture 1 between anchors 0 and 3 gives 1 and 3;
    // for an anchor both are the same.
    const DirectTiming timing{static_cast<int>(input.number - pastNumber_),
                              static_cast<int>(newestNumber_ - pastNumber_)};
    VopEncoder encoder({params_,
                        layer_,
                        vop,
                        input.picture,
                        past_,
                        newest_,
                        reconstruction,
                        motion_,
                        {ranges_[1], ranges_[2]},
                        timing,
                        mbRc_ ? &*mbRc_ : nullptr,
                        partitionSpace_,
                        motionCosts_},
                       bits);
    encoder.Encode();
    // Kept for EndVop, which EncodeFrame calls after the encoder object is gone.
    quantSum_ = encoder.QuantSum();
}

}  // namespace qre::mpeg4
