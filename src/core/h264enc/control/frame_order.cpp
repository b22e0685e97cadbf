#include "core/h264enc/control/frame_order.h"

#include <algorithm>

namespace qre::h264::enc {
namespace {

// Three key-frame intervals hold every junction of runs, key frames and IDR pictures; the B frames that wait for later
// references need a few patterns more.
constexpr int64_t kLeastFramesPlayed = 64;
constexpr int64_t kMostFramesPlayed = 1200;

}  // namespace

std::vector<CodedFramePlan> PlanCodingOrder(const H264EncoderParams& checkedParams) {
    const H264EncoderParams& params = checkedParams;
    const int64_t patterns = int64_t{params.num_b_frames + 1} * (params.num_backward_refs + 1) * 4;
    const int64_t count =
        std::min(kMostFramesPlayed,
                 std::max({3 * int64_t{params.key_frame_controls.interval} + 1, patterns, kLeastFramesPlayed}));
    std::vector<H264EncoderFrame> frames(static_cast<size_t>(count));
    std::vector<CodedFramePlan> order;
    order.reserve(frames.size());
    const auto take = [&](FrameOrder& plan) {
        const H264EncoderFrame* next = plan.TakeNextToCode();
        if (next != nullptr) order.push_back({next->displayNumber, next->isReference, next->isIdr});
        return next != nullptr;
    };
    // As the encoder does: one frame is coded, if one is due, after each that comes in.
    FrameOrder plan(params);
    for (H264EncoderFrame& frame : frames) {
        plan.Add(frame, FrameType::None);
        take(plan);
    }
    plan.Drain();
    while (take(plan)) {
    }
    return order;
}

Reordering PlanReordering(std::span<const CodedFramePlan> order, int numRefFrames) {
    Reordering needs;
    std::vector<int64_t> references;  // In decoding order.
    std::vector<int64_t> held;        // Decoded, and waiting for a frame before them.
    int64_t nextToOutput = 0;
    int64_t frames = 0;
    for (const CodedFramePlan& frame : order) frames = std::max(frames, frame.displayNumber + 1);
    std::vector<bool> isDecoded(static_cast<size_t>(frames));
    for (size_t index = 0; index < order.size(); ++index) {
        const CodedFramePlan& frame = order[index];
        int later = 0;
        for (size_t before = 0; before < index; ++before) later += order[before].displayNumber > frame.displayNumber;
        needs.numReorderFrames = std::max(needs.numReorderFrames, later);

        if (frame.isIdr) references.clear();
        if (frame.isReference) {
            references.push_back(frame.displayNumber);
            if (std::ssize(references) > numRefFrames) references.erase(references.begin());
        }
        isDecoded[static_cast<size_t>(frame.displayNumber)] = true;
        held.push_back(frame.displayNumber);
        while (nextToOutput < frames && isDecoded[static_cast<size_t>(nextToOutput)]) {
            std::erase(held, nextToOutput++);
        }
        int stored = static_cast<int>(references.size());
        for (const int64_t waiting : held) stored += std::ranges::find(references, waiting) == references.end();
        needs.maxDecFrameBuffering = std::max(needs.maxDecFrameBuffering, stored);
    }
    needs.maxDecFrameBuffering = std::max({needs.maxDecFrameBuffering, numRefFrames, needs.numReorderFrames});
    return needs;
}

FrameOrder::FrameOrder(const H264EncoderParams& params)
    : params_(params),
      patternLength_(params.num_b_frames + 1),
      framesToKeyFrame_(params.key_frame_controls.interval),
      keyFramesToIdr_(params.key_frame_idr_interval) {}

void FrameOrder::Add(H264EncoderFrame& frame, FrameType requested) {
    const bool isRequested = requested == FrameType::I || requested == FrameType::P || requested == FrameType::B;
    frame.type = isRequested ? requested : NextFrameType();
    // The parameter sets of a stream planned without B frames leave no room for them.
    if (frame.type == FrameType::B && params_.num_b_frames == 0) frame.type = FrameType::P;
    const int mode = isRequested ? 0 : params_.treat_b_frames_as_reference;
    const bool isMiddleB = patternPosition_ - 1 == patternLength_ / 2;
    frame.isReference = frame.type != FrameType::B || mode == 2 || (mode == 1 && isMiddleB);

    lastAddedType_ = frame.type;

    frame.isSceneCut = false;
    frame.isIdr = idrDue_ && frame.type == FrameType::I;
    if (frame.isIdr) {
        idrDue_ = false;
        framesSinceIdr_ = 0;
        ++idrPeriod_;
    }
    const int bottomFirst =
        params_.pic_coding_type == 1 && params_.info.interlaceType == InterlaceType::BottomFieldFirst;
    frame.orderCounts = {2 * framesSinceIdr_ + bottomFirst, 2 * framesSinceIdr_ + 1 - bottomFirst};
    frame.displayNumber = framesAdded_++;
    frame.idrPeriod = idrPeriod_;
    frame.isCoded = false;
    frame.laterReferences = 0;
    ++framesSinceIdr_;
    waiting_.push_back(&frame);
}

FrameType FrameOrder::NextFrameType() {
    FrameType type = patternPosition_ == 0 ? FrameType::P : FrameType::B;
    if (framesAdded_ == 0) {
        type = FrameType::I;
    } else if (--framesToKeyFrame_ == 0 || keyFrameDue_) {
        type = KeyFrameType();
    } else if (type == FrameType::B && framesToKeyFrame_ == 1 && keyFramesToIdr_ == 1) {
        // No B frame may wait across the IDR picture that comes next: the run ends early, so that the IDR picture
        // keeps its place.
        type = FrameType::P;
        patternPosition_ = 0;
    }
    keyFrameDue_ = false;
    patternPosition_ = (patternPosition_ + 1) % patternLength_;
    return type;
}

FrameType FrameOrder::KeyFrameType() {
    framesToKeyFrame_ = params_.key_frame_controls.interval;
    if (--keyFramesToIdr_ != 0) {
        if (!params_.keep_pattern_at_key_frame) patternPosition_ = 0;
        return FrameType::I;
    }
    if (lastAddedType_ == FrameType::B) {
        // B frames may be waiting, and they cannot refer across an IDR picture: try again with the next frame.
        keyFramesToIdr_ = 1;
        framesToKeyFrame_ = 1;
        neededLaterReferences_ = 1;
        return FrameType::P;
    }
    idrDue_ = true;
    keyFramesToIdr_ = params_.key_frame_idr_interval;
    patternPosition_ = 0;
    return FrameType::I;
}

void FrameOrder::Promote(FrameType type) {
    waiting_.back()->type = type;
    lastAddedType_ = type;
    waiting_.back()->isReference = true;
    waiting_.back()->isSceneCut = type == FrameType::I;
    // An I picture at a scene change is one more intra picture: the key frames and IDR pictures keep their cadence.
    patternPosition_ = type == FrameType::I ? 0 : 1 % patternLength_;
}

void FrameOrder::Drain() {
    draining_ = true;
    if (waiting_.empty() || waiting_.back()->displayNumber + 1 != framesAdded_) return;
    if (waiting_.back()->type == FrameType::B) Promote(FrameType::P);
}

bool FrameOrder::IsWaiting(const H264EncoderFrame& frame) const {
    return std::ranges::find(waiting_, &frame) != waiting_.end();
}

H264EncoderFrame* FrameOrder::TakeNextToCode() {
    H264EncoderFrame* frame = FindNextToCode();
    if (frame == nullptr) return nullptr;
    std::erase(waiting_, frame);
    if (frame->isIdr) {
        nextFrameNum_ = 0;
        neededLaterReferences_ = params_.num_backward_refs;
    }
    frame->frameNum = nextFrameNum_;
    if (!frame->isReference) return frame;

    ++nextFrameNum_;
    for (H264EncoderFrame* other : waiting_) other->laterReferences += other->displayNumber < frame->displayNumber;
    return frame;
}

H264EncoderFrame* FrameOrder::FindNextToCode() {
    if (waiting_.empty()) return nullptr;
    const int64_t period = waiting_.front()->idrPeriod;
    const bool periodIsComplete = draining_ || period != idrPeriod_;
    const auto due = std::ranges::find_if(waiting_, [&](const H264EncoderFrame* frame) {
        const bool isReady =
            frame->type != FrameType::B || frame->laterReferences >= (periodIsComplete ? 1 : neededLaterReferences_);
        return isReady && frame->idrPeriod == period;
    });
    if (due == waiting_.end()) return periodIsComplete ? waiting_.front() : nullptr;

    if ((*due)->type == FrameType::P) {
        lastCodedP_ = (*due)->displayNumber;
        latestBIsNext_ = false;
    }
    H264EncoderFrame* referenceB = (*due)->type == FrameType::B ? NextReferenceB() : nullptr;
    return referenceB != nullptr ? referenceB : *due;
}

// The reference B frames before the last P frame go first, the earliest and the latest in turn.
H264EncoderFrame* FrameOrder::NextReferenceB() {
    H264EncoderFrame* chosen = nullptr;
    for (H264EncoderFrame* frame : waiting_) {
        if (frame->type != FrameType::B || !frame->isReference || frame->displayNumber > lastCodedP_) continue;
        if (chosen == nullptr || latestBIsNext_) chosen = frame;
    }
    if (chosen != nullptr) latestBIsNext_ = !latestBIsNext_;
    return chosen;
}

}  // namespace qre::h264::enc
