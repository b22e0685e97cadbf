#include "core/vc1enc/rate_controller.h"

#include <algorithm>
#include <utility>

namespace qre::vc1 {
namespace {

constexpr int64_t kDefaultBitRate = 2048000;
constexpr double kDefaultFrameRate = 30;
constexpr double kMaxFrameRate = 100;
constexpr int kLastHalfStepQuant = 8;
// Above it, a quantiser moves by whole steps.
constexpr int kLastFineQuant = 9;

// A picture's size over its target.
constexpr double kMuchTooSmall = 0.6F;
constexpr double kSmall = 0.75;
constexpr double kHalfStepFromTarget = 0.8;
constexpr double kLeastOnTarget = 0.9;
constexpr double kMostOnTarget = 1.1F;
constexpr double kFarTooBig = 1.9;
// A non-uniform PQUANT codes about as many bits as a uniform one half as large again.
constexpr std::pair<int, int> kNonUniformShare = {2, 3};
constexpr int kLastNonUniformReturn = 12;

int ClampQuant(double quant) {
    return static_cast<int>(std::clamp<double>(quant, 1, kMaxQuant));
}

int ScaleQuant(int quant, float factor) {
    return ClampQuant(static_cast<float>(quant) * factor + 0.5);
}

float Ratio(int64_t a, int64_t b) {
    return static_cast<float>(a) / static_cast<float>(b);
}

int64_t Corrected(int64_t bytes, int64_t deviation) {
    return std::clamp(bytes + deviation, bytes / 2, bytes + bytes / 2);
}

}  // namespace

void RateController::TypeState::Clamp() {
    floor = ClampQuant(floor);
    quant = std::clamp(quant, floor, kMaxQuant);
}

// A target is a divisor, so it never becomes 0.
void RateController::TypeState::SetTarget(float size) {
    target = std::max<int64_t>(static_cast<int64_t>(size), 1);
}

Status RateController::Init(const Settings& settings) {
    *this = {};
    settings_ = settings;
    settings_.frameRate = settings.frameRate > 0 ? std::min(settings.frameRate, kMaxFrameRate) : kDefaultFrameRate;
    const auto rawBitRate = static_cast<int64_t>(static_cast<double>(8 * settings.rawFrameBytes) * settings_.frameRate);
    settings_.bitRate = std::min(settings.bitRate > 0 ? settings.bitRate : kDefaultBitRate, rawBitRate);
    bytesPerFrame_ = static_cast<int64_t>(static_cast<double>(settings_.bitRate) / settings_.frameRate / 8);
    if (bytesPerFrame_ == 0) return Status::NoBufferSpace;

    if (const int constant = settings.constantQuantizer; constant != 0) {
        if (constant < 2 || constant > 2 * kMaxQuant) return Status::OutOfMemory;
        current_ = {static_cast<uint8_t>(constant / 2), constant % 2 != 0 && constant / 2 <= kLastHalfStepQuant};
        return Status::Ok;
    }

    PlanPeriod(true);
    const auto guess = [&](const TypeState& state, int divisor) {
        const int64_t quant = settings.rawFrameBytes / state.target / divisor;
        return ClampQuant(static_cast<double>(quant));
    };
    i_.quant = guess(i_, 3);
    p_.quant = guess(p_, 5);
    b_.quant = guess(b_, 6);
    for (TypeState* state : {&p_, &b_}) {
        if (state->quant > 2) state->quant -= 2;
    }
    return Status::Ok;
}

// SMPTE 421M: the non-uniform quantiser widens the dead zone by PQUANT, so that at a low rate
// the coarsest uniform step is not the end. Its quantisers go on from about two thirds of the uniform ones; a rate
// regained well below that returns to the uniform quantiser, so the two do not alternate.
void RateController::SwitchQuantizer(PictureType type, Verdict verdict) {
    const auto rescale = [this](int numerator, int denominator) {
        for (TypeState* state : {&i_, &p_, &b_}) {
            state->quant = state->quant * numerator / denominator;
            state->floor = state->floor * numerator / denominator;
            state->halfStep = false;
            state->Clamp();
        }
    };
    if (uniform_ && verdict == Verdict::TooBig && current_.quant == kMaxQuant) {
        uniform_ = false;
        rescale(kNonUniformShare.first, kNonUniformShare.second);
    } else if (!uniform_ && type != PictureType::B && verdict == Verdict::MuchTooSmall &&
               current_.quant <= kLastNonUniformReturn) {
        uniform_ = true;
        rescale(kNonUniformShare.second, kNonUniformShare.first);
    }
}

RateController::TypeState& RateController::StateOf(PictureType type) {
    if (type == PictureType::I) return i_;
    return type == PictureType::P ? p_ : b_;
}

// In I pictures.
float RateController::PeriodWeight() const {
    return static_cast<float>(p_.planned) * p_.ratio + 1 + static_cast<float>(b_.planned) * b_.ratio;
}

// The B pictures that end a GOP are coded after the next I picture, so the first period is shorter.
void RateController::PlanPeriod(bool first) {
    const GopShape gop = settings_.gop;
    p_.planned = (gop.length - 1) / (gop.bPictures + 1);
    b_.planned = first ? p_.planned * gop.bPictures : gop.length - p_.planned - 1;
    pictures_ = 1 + p_.planned + b_.planned;
    budget_ = bytesPerFrame_ * pictures_;
    adjustedBudget_ = budget_;
    i_.SetTarget(static_cast<float>(budget_) / PeriodWeight());
    for (TypeState* state : {&i_, &p_, &b_}) {
        state->SetTarget(static_cast<float>(i_.target) * state->ratio);
        state->count = 0;
        state->bytes = 0;
        state->stepSum = 0;
    }
    ended_ = 0;
    spent_ = 0;
    firstHalf_ = true;
    budgetAlarm_ = false;
    smallAnchors_ = {};
}

Quantizer RateController::GetQuant(PictureType type) {
    if (settings_.constantQuantizer != 0) return current_;
    TypeState& state = StateOf(type);
    const bool afterSmallAnchor = smallAnchors_[0] || (type == PictureType::B && smallAnchors_[1]);
    if (type != PictureType::I && afterSmallAnchor) {
        state.halfStep = false;
        if (state.quant > kLastFineQuant) --state.quant;
    }
    const int quant = std::max(state.quant, state.floor);
    current_ = {static_cast<uint8_t>(quant), state.halfStep && quant <= kLastHalfStepQuant};
    return current_;
}

Status RateController::AddBucket(Profile profile, int level, uint32_t bufferSize, uint32_t initialFullness) {
    if (bufferSize == 0) return Status::Ok;
    if (buckets_.size() >= kMaxBuckets) return Status::Failed;
    HRDLeakyBucket bucket;
    const Status status =
        bucket.Init(profile, level, bufferSize, initialFullness, settings_.bitRate, settings_.frameRate);
    if (status == Status::Ok) buckets_.push_back(bucket);
    return status;
}

RateController::Verdict RateController::Judge(double ratio, Status buffers) const {
    if (budgetAlarm_ || buffers == Status::NoBufferSpace || ratio > kMostOnTarget) return Verdict::TooBig;
    if (ratio >= kLeastOnTarget) return Verdict::OnTarget;
    return ratio <= kMuchTooSmall ? Verdict::MuchTooSmall : Verdict::SlightlySmall;
}

void RateController::AdjustIntraQuant(Verdict verdict, float ratio) {
    const int used = current_.quant;
    i_.quant = (i_.quant + ScaleQuant(used, ratio)) / 2;
    i_.halfStep = false;
    if (verdict == Verdict::MuchTooSmall) {
        --i_.floor;
        i_.halfStep = used > 1;
        if (i_.quant >= used) --i_.quant;
    } else if (verdict == Verdict::SlightlySmall) {
        --i_.floor;
        i_.halfStep = i_.quant < used;
    } else if (ratio > kFarTooBig) {
        ++i_.quant;
        i_.floor = used + 2;
    } else if (used > kLastFineQuant) {
        i_.floor = used + 1;
    } else {
        i_.halfStep = i_.quant <= used;
    }
    i_.Clamp();
}

// True if the picture was so far off that the rest of the budget is to be shared anew.
bool RateController::AdjustInterQuant(TypeState& state, Verdict verdict, float ratio) {
    const int used = current_.quant;
    const int mean = (ScaleQuant(used, ratio) + state.quant + 1) / 2;
    const bool farTooBig = ratio > kFarTooBig;
    const bool replan = farTooBig && mean != state.quant;
    state.quant = farTooBig ? state.quant + 1 : mean;
    state.halfStep = false;
    if (farTooBig) {
        state.floor = used + 1;
    } else if (verdict != Verdict::TooBig) {
        --state.floor;
        const bool lower = !current_.halfStep && mean >= used;
        if (lower) --state.quant;
        const bool halfStep =
            verdict == Verdict::MuchTooSmall ? !current_.halfStep : lower && ratio > kHalfStepFromTarget;
        state.halfStep = halfStep && used > 1;
    } else if (mean <= used) {
        state.halfStep = used <= kLastFineQuant && !current_.halfStep;
        if (!state.halfStep) ++state.quant;
    }
    state.Clamp();
    return replan;
}

void RateController::RetargetIntraQuant(int64_t oldTarget) {
    if (oldTarget == i_.target) return;
    const int scaled = ScaleQuant(i_.quant, Ratio(oldTarget, i_.target));
    if (scaled != i_.quant) i_.halfStep = false;
    i_.quant = (scaled + i_.quant + 1) / 2;
    i_.Clamp();
}

void RateController::RetargetInterQuant(TypeState& state, int64_t oldTarget) {
    if (oldTarget == state.target || state.target < bytesPerFrame_ / 4) return;
    const int scaled = ClampQuant(static_cast<float>(state.quant) * Ratio(oldTarget, state.target) - 0.5);
    if (scaled != state.quant) state.halfStep = false;
    state.quant = (scaled + state.quant + 1) / 2;
    state.floor = (state.floor - (HasBPictures() ? 0 : 1) + state.quant) / 2;
    state.Clamp();
}

void RateController::EndIntraOnlyPicture(int64_t bytes) {
    const int64_t oldTarget = i_.target;
    deviation_ = std::clamp(deviation_ + bytesPerFrame_ - bytes, -10 * bytesPerFrame_, 10 * bytesPerFrame_);
    i_.SetTarget(static_cast<float>(Corrected(bytesPerFrame_, deviation_)));
    RetargetIntraQuant(oldTarget);
}

void RateController::ShareRemainingBudget() {
    const int64_t oldP = p_.target;
    const int64_t oldB = b_.target;
    const int64_t remaining = adjustedBudget_ - spent_;
    if (ended_ != 1) firstHalf_ = false;
    if (remaining > bytesPerFrame_ && ended_ != pictures_) {
        const float bToP = b_.ratio / p_.ratio;
        const float weight =
            static_cast<float>(b_.planned - b_.count) * bToP + static_cast<float>(p_.planned - p_.count);
        if (weight <= 0) return;
        p_.SetTarget(static_cast<float>(remaining) / weight);
        b_.SetTarget(bToP * static_cast<float>(p_.target));
    } else {
        budgetAlarm_ = true;
        for (TypeState* state : {&p_, &b_}) {
            if (state->target > bytesPerFrame_ / 2) state->SetTarget(static_cast<float>(state->target) * 0.75F);
        }
    }
    RetargetInterQuant(p_, oldP);
    RetargetInterQuant(b_, oldB);
}

// A picture's complexity is its size times its quantiser.
void RateController::LearnRatios() {
    if (i_.count == 0 || p_.count == 0) return;
    const int64_t intra = lastIntraQuant_ * i_.bytes;
    p_.ratio = std::min((Ratio(p_.bytes / p_.count * p_.AverageQuant(), intra) + p_.ratio) / 2, 1.0F);
    if (b_.count == 0) return;
    const int64_t bidirectional = b_.bytes / b_.count * b_.AverageQuant();
    const float sum = Ratio(bidirectional, p_.AverageQuant() * p_.bytes) + Ratio(bidirectional, intra) + b_.ratio;
    b_.ratio = std::min(sum / 3, 1.0F);
}

void RateController::EndPeriod() {
    const int64_t oldTarget = i_.target;
    deviation_ = std::clamp(deviation_ + budget_ - spent_, -4 * budget_, 4 * budget_);
    LearnRatios();
    PlanPeriod(false);
    adjustedBudget_ = Corrected(budget_, deviation_);
    i_.SetTarget(static_cast<float>(adjustedBudget_) / PeriodWeight());
    RetargetIntraQuant(oldTarget);
}

Status RateController::UpdateAfterFrame(PictureType type, int64_t bytes) {
    // Several buffers' faults combine bit by bit, so that only a verdict of one kind keeps its meaning.
    int32_t buffers = 0;
    for (HRDLeakyBucket& bucket : buckets_) buffers |= static_cast<int32_t>(HRDStatusToError(bucket.Check(bytes)));
    if (settings_.constantQuantizer == 0) Adjust(type, bytes, static_cast<Status>(buffers));
    int32_t after = 0;
    for (HRDLeakyBucket& bucket : buckets_) after |= static_cast<int32_t>(HRDStatusToError(bucket.Update(bytes)));
    return static_cast<Status>(buffers | after);
}

void RateController::Adjust(PictureType type, int64_t bytes, Status buffers) {
    TypeState& state = StateOf(type);
    const float ratio = Ratio(bytes, state.target);
    if (type != PictureType::B) smallAnchors_ = {ratio < kSmall, smallAnchors_[0]};
    const Verdict verdict = Judge(ratio, buffers);
    bool replan = false;
    if (verdict != Verdict::OnTarget) {
        if (type == PictureType::I) {
            AdjustIntraQuant(verdict, ratio);
        } else {
            replan = AdjustInterQuant(state, verdict, ratio);
        }
    }
    SwitchQuantizer(type, verdict);
    if (settings_.gop.length == 1) return EndIntraOnlyPicture(bytes);

    ++ended_;
    spent_ += bytes;
    ++state.count;
    state.bytes += bytes;
    state.stepSum += current_.AcStep();
    if (type == PictureType::I) lastIntraQuant_ = current_.quant;
    const bool halfWay = firstHalf_ && (spent_ > budget_ / 2 || ended_ == pictures_ / 2);
    if (halfWay || ended_ == 1 || replan) ShareRemainingBudget();
    if (ended_ == pictures_) EndPeriod();
}

}  // namespace qre::vc1
