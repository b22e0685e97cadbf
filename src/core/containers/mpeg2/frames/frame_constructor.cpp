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
    if (!collapsesZeroRuns_) {
        input_.Append(bytes);
        return Status::Ok;
    }
    // ITU-T H.264 7.4.1 and B.1.2, ISO/IEC 13818-2 5.2.3: no unit ends with a zero byte, and no 00 00 00 lies inside
    // one, so a run of zeros stands between units (leading_zero_8bits, trailing_zero_8bits, stuffing), and all but
    // its first `kKeptZeros` can go without changing what the stream holds: a stream followed by gigabytes of them
    // ends where its last unit does.
    const std::span<const uint8_t> held = input_.Bytes();
    size_t run = 0;
    while (run < held.size() && run < kKeptZeros && held[held.size() - 1 - run] == 0) ++run;
    size_t from = 0;
    for (size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != 0) {
            run = 0;
            continue;
        }
        if (++run <= kKeptZeros) continue;
        const size_t end = std::find_if(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.end(),
                                        [](uint8_t byte) { return byte != 0; }) -
                           bytes.begin();
        input_.Append(bytes.subspan(from, at - from));
        from = end;
        at = end - 1;
    }
    input_.Append(bytes.subspan(from));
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
