#include "core/containers/mpeg2/frames/frame_constructor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/containers/mpeg2/systems_syntax.h"

namespace qre {

Status FrameConstructor::PutInput(std::span<const uint8_t> bytes, const InputChunk& chunk) {
    if (input_.Size() + chunks_.size() * sizeof(HeldChunk) > kMaxFrameSize) return Status::InvalidStream;
    if (!firstPosition_) firstPosition_ = chunk.position;

    if (chunks_.empty() || chunks_.back().position != chunk.position) {
        chunks_.push_back({chunk, consumed_ + input_.Size()});
        Drop(0);
    }
    input_.Append(bytes);
    return Status::Ok;
}

std::optional<Frame> FrameConstructor::NextFrame() {
    std::optional<Frame> frame = GetFrame();
    if (!frame) return frame;

    const double ticks = std::abs(frame->times.start - lastFrameTime_) * mpeg2systems::kTimeStampRate;
    if (ticks < 0.5) frame->times = {};
    lastFrameTime_ = frame->times.start;
    return frame;
}

void FrameConstructor::Reset() {
    SoftReset();
    lastFrameTime_ = kUnknownTime;
}

void FrameConstructor::SoftReset() {
    input_.Clear();
    chunks_.clear();
    ended_ = false;
    firstPosition_.reset();
}

std::optional<Frame> FrameConstructor::GetFrame() {
    if (Input().empty()) return std::nullopt;
    return Cut(Input().size(), chunks_.back().times);
}

FrameTimes FrameConstructor::TakeTimes(size_t offset) {
    HeldChunk& chunk = *std::prev(std::ranges::upper_bound(chunks_, consumed_ + offset, {}, &HeldChunk::begin));
    return std::exchange(chunk.timesTaken, true) ? FrameTimes{} : chunk.times;
}

Frame FrameConstructor::Cut(size_t size, FrameTimes times, FrameType type) {
    const HeldChunk& chunk = chunks_.front();
    const auto bytes = Input().first(size);
    Frame frame{{bytes.begin(), bytes.end()}, times, type, chunk.position, type == FrameType::I};
    if (chunk.verbatim) frame.position += consumed_ - chunk.begin;
    Drop(size);
    return frame;
}

void FrameConstructor::Drop(size_t size) {
    input_.Consume(size);
    consumed_ += size;
    while (chunks_.size() > 1 && chunks_[1].begin <= consumed_) chunks_.pop_front();
}

std::optional<Frame> PesFrameConstructor::GetFrame() {
    if (Chunks().size() > 1) return Cut(OffsetOf(Chunks()[1]), Chunks().front().times);
    return Ended() ? FrameConstructor::GetFrame() : std::nullopt;
}

}  // namespace qre
