#include "core/mpeg2video/encoder/rate_control.h"

#include <algorithm>

namespace qre::mpeg2 {
namespace {

constexpr int kI = 0;
constexpr int kP = 1;
constexpr int kB = 2;
constexpr std::array<double, 3> kWeights = {120, 50, 25};
constexpr std::array<double, 3> kStartScaleFactors = {6, 9, 12};
constexpr int kDefaultIntraScale = 4;
constexpr int kMaxStartScale = 63;
constexpr int kMaxCode = 31;
constexpr double kVbvUnit = 16384;
constexpr double kVbvClock = 90000;
constexpr double kLongestDelay = 0xFFFE;  // In ticks of kVbvClock; 0xFFFF says that the delay is not given.
// A slice header and its first and last macroblocks, and the picture's headers, with room to spare.
constexpr double kLeastSliceBits = 96;
constexpr double kLeastHeaderBits = 256;

}  // namespace

void RateControl::SetBitRate(int64_t bitRate, SequenceSetup& setup) {
    MPEG2EncoderParams& params = setup.params;
    if (bitRate == 0) {
        params.rateMode = Mode::FixedQuantisers;
        bitRate = std::max<int64_t>(params.info.width * params.info.height / 8, 1) * 400;
    }
    mode_ = params.rateMode;
    mpeg1_ = setup.mpeg1;
    highProfile_ = params.profile == MPEG2EncoderParams::kHighProfile;
    fieldShift_ = params.fieldPictures ? 1 : 0;
    bitRate_ = bitRate;
    bitsPerFrame_ = static_cast<double>(bitRate) / params.info.frameRate;

    // A buffer of four pictures or less is doubled, but never beyond what the level allows.
    const double unitsPerFrame = bitsPerFrame_ / kVbvUnit;
    if (params.vbvBufferSize <= static_cast<int>(4 * unitsPerFrame))
        params.vbvBufferSize = static_cast<int>(8 * unitsPerFrame);
    params.vbvBufferSize = std::min(params.vbvBufferSize, setup.largestVbvBufferSize);
    // At a constant rate each picture's vbv_delay is the time that its bits wait in the buffer (Annex C), which 16
    // bits must hold: no more may wait than arrive in 0xFFFE ticks.
    if (mode_ == Mode::Constant) {
        const auto longestWait = static_cast<int>(static_cast<double>(bitRate) * kLongestDelay / kVbvClock / kVbvUnit);
        params.vbvBufferSize = std::min(params.vbvBufferSize, std::max(longestWait, 1));
    }
    bufferBits_ = params.vbvBufferSize * kVbvUnit;
    leastPictureBits_ = setup.geometry.MbHeight() * kLeastSliceBits / (1 << fieldShift_) + kLeastHeaderBits;
    // A variable rate follows no schedule of arrivals, and the stream says so in every picture (Annex C).
    vbvDelay_ = mode_ == Mode::Constant ? 0 : kUnspecifiedDelay;

    if (IsFixed()) {
        for (const int type : {kI, kP, kB}) {
            int& scale = params.fixedQuantisers[type];
            if (scale < 1) scale = type == kI ? kDefaultIntraScale : params.fixedQuantisers[type - 1] + 1;
            scale = std::min(scale, QuantiserScale(true, kMaxCode));
        }
        scales_ = fixedScales_ = params.fixedQuantisers;
        fullness_ = bufferBits_;
    } else {
        PlanGroup(setup);
    }
    for (const int type : {kI, kP, kB}) {
        scales_[type] = std::clamp(scales_[type], 1, kMaxStartScale);
        if (lastScales_[type] == 0) lastScales_[type] = scales_[type];
        if (lastBits_[type] == 0) lastBits_[type] = static_cast<int64_t>(targets_[type]);
    }
}

void RateControl::PlanGroup(const SequenceSetup& setup) {
    const MPEG2EncoderParams& params = setup.params;
    const int bPictures = params.ipDistance - 1;
    const int anchors = params.gopSize / params.ipDistance;
    const double intraWeight = params.fieldPictures ? (kWeights[kI] + kWeights[kP]) / 2 : kWeights[kI];
    const double groupWeight = bPictures * kWeights[kB] * anchors + (anchors - 1) * kWeights[kP] + intraWeight;
    const double unit = params.gopSize * bitsPerFrame_ / groupWeight;
    deviation_ = 0;
    // A small buffer cannot start as full as the plan would have it.
    fullness_ = std::min(bufferBits_ / 2 + unit * intraWeight / 2 + (bitsPerFrame_ - kWeights[kB] * unit) * bPictures,
                         bufferBits_);

    const double meanWeight = groupWeight / (params.gopSize * kWeights[kI]);
    const double samplesPerBit =
        params.info.width * params.info.height / bitsPerFrame_ * (setup.geometry.BlockCount() - 2) / 4;
    for (const int type : {kI, kP, kB}) {
        targets_[type] = kWeights[type] * unit;
        scales_[type] =
            static_cast<int>(std::min<double>(kStartScaleFactors[type] * meanWeight * samplesPerBit, kMaxStartScale));
    }
}

int64_t RateControl::FrameTarget() const {
    return static_cast<int64_t>(targets_[type_] - deviation_ / 3 * targets_[type_] / targets_[kI]);
}

void RateControl::StartPicture(PictureCodingType type, int headerBits, bool startsSequence, bool recoding,
                               int picturesBeforeIntra) {
    type_ = TypeIndex(type);
    if (mode_ == Mode::Constant) {
        const double delay = (fullness_ - headerBits) * kVbvClock / static_cast<double>(bitRate_);
        vbvDelay_ = static_cast<int>(std::clamp<double>(delay, 0, kLongestDelay));
    }
    if (type_ == kI && !startsSequence && !IsFixed()) {
        const double target = fieldShift_ != 0 ? (targets_[kI] + targets_[kP]) / 2 : targets_[kI];
        deviation_ = bufferBits_ / 2 + target / 2 - fullness_;
    }
    if (recoding) return;
    const double lastIntraBits = static_cast<double>(lastBits_[kI]);
    maxBits_ = IsFixed() ? INT64_MAX : static_cast<int64_t>(RoomBeforeIntra(picturesBeforeIntra, lastIntraBits));
    mostBits_ = IsFixed() ? INT64_MAX : static_cast<int64_t>(RoomBeforeIntra(picturesBeforeIntra, LeastIntraBits()));
    minBits_ = IsFixed() ? 0 : static_cast<int64_t>(fullness_ - (bufferBits_ - Arrival()));
    scales_[type_] = SetQuantiser(ChooseScale());
}

// The next I picture must find its bits in the buffer, however few the rate leaves: the pictures before it take no
// more than leaves it `intraBits`, if those after this one are coded with no residual.
double RateControl::RoomBeforeIntra(int picturesBeforeIntra, double intraBits) const {
    if (type_ == kI || picturesBeforeIntra < 1) return fullness_;
    intraBits = std::min(intraBits, bufferBits_ - bitsPerFrame_);
    const double room =
        fullness_ + picturesBeforeIntra * bitsPerFrame_ - intraBits - (picturesBeforeIntra - 1) * leastPictureBits_;
    return std::min(std::max(room, leastPictureBits_), fullness_);
}

// The last I picture at the coarsest quantiser: the bits of its AC coefficients taken to fall as the quantiser rises,
// the others (headers, DC coefficients, ends of blocks) to stay.
double RateControl::LeastIntraBits() const {
    const int coarsest = QuantiserScale(!mpeg1_, kMaxCode);
    const auto ac = static_cast<double>(lastIntraAcBits_);
    return static_cast<double>(lastBits_[kI]) - ac + ac * std::min(lastScales_[kI], coarsest) / coarsest;
}

int RateControl::ChooseScale() const {
    if (IsFixed()) return fixedScales_[type_];
    const int planned = scales_[type_];
    const int last = lastScales_[type_];
    if (mode_ == Mode::Variable) return std::max(planned <= last ? last - 2 : planned, 1);

    constexpr int kTolerance = 100;
    const int64_t target = FrameTarget();
    const int64_t spent = lastBits_[type_];
    int scale = last;
    if (2 * target < spent) {
        scale = 3 * last / 2 + 1;
    } else if (target + kTolerance < spent) {
        scale = last + 1;
    } else if (2 * spent < target) {
        scale = 3 * last / 4;
    } else if (spent < target - kTolerance && last > 2) {
        scale = last - 1;
    }
    return deviation_ <= 0 ? std::min(scale, planned) : std::max(scale, planned);
}

bool RateControl::StepQuantiser(int direction) {
    const int before = quantiser_.scale;
    return SetQuantiser(before + direction) != before;
}

void RateControl::EndPicture(int64_t bits, int64_t intraAcBits) {
    const int used = quantiser_.scale;
    lastBits_[type_] = bits << fieldShift_;
    if (type_ == kI) lastIntraAcBits_ = std::min(intraAcBits << fieldShift_, lastBits_[kI]);
    lastScales_[type_] = scales_[type_] = used;
    fullness_ += Arrival() - static_cast<double>(bits);
    if (IsFixed()) {
        if (fullness_ >= bufferBits_) vbvDelay_ = kUnspecifiedDelay;
        fullness_ = std::min(fullness_, bufferBits_);
        return;
    }

    deviation_ += static_cast<double>(bits) - targets_[type_] / (1 << fieldShift_);
    const int64_t target = FrameTarget() >> fieldShift_;
    int scale = used;
    if (target < bits) scale = 2 * target < bits ? 3 * used / 2 + 1 : used + 1;
    if (mode_ == Mode::Constant && bits < target && used > 2) scale = used - 1;
    if (mode_ == Mode::Constant && 2 * bits < target) scale = 3 * used / 4;
    KeepScalesInOrder(SetQuantiser(scale));
}

// I pictures are quantised no more coarsely than P pictures, and those no more than B pictures.
void RateControl::KeepScalesInOrder(int scale) {
    if (type_ != kI && scale < scales_[type_ - 1]) {
        int& finer = scales_[type_ - 1];
        finer -= (finer - scale) / 2;
        scale = SetQuantiser(finer);
        scales_[kI] = std::min(scales_[kI], finer);
    }
    for (int type = type_ + 1; type <= kB; ++type) scales_[type] = std::max(scales_[type], scale + type - type_);
    scales_[type_] = scale;
}

// A request that would round to the current value moves one step instead.
int RateControl::SetQuantiser(int wanted) {
    const int before = quantiser_.scale;
    if (wanted == before) return before;
    const bool nonLinear = !mpeg1_ && (wanted < 8 || wanted > 62);
    int code = (wanted + 1) >> 1;
    if (nonLinear) code = wanted < 8 ? wanted : ((wanted - 60) >> 3) + 25;
    code = std::clamp(code, 1, kMaxCode);
    if (QuantiserScale(nonLinear, code) == before) code = std::clamp(code + (wanted > before ? 1 : -1), 1, kMaxCode);

    const int scale = QuantiserScale(nonLinear, code);
    const int dcPrecision = mpeg1_ ? 0 : (scale < 8) + (scale < 4) + (scale == 1 && highProfile_);
    quantiser_ = {scale, code, nonLinear, dcPrecision};
    return scale;
}

}  // namespace qre::mpeg2
