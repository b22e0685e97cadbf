#include "core/containers/mpeg2/frames/frame_constructor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
    // Fewer bytes than are kept of a run, after held input that does not end in a zero, hold no run to cut: so
    // does nearly every packet of a transport stream.
    if (collapsesZeroRuns_ && (bytes.size() >= kKeptZeros || input_.EndsInZero())) {
        AppendCollapsingZeroRuns(bytes);
    } else {
        input_.Append(bytes);
    }
    return Status::Ok;
}

namespace {

/// The end of the run of zero bytes that holds `bytes[at]`, eight bytes at a time.
size_t ZeroRunEnd(std::span<const uint8_t> bytes, size_t at) {
    for (; at + sizeof(uint64_t) <= bytes.size(); at += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof(word));
        if (word != 0) break;
    }
    while (at < bytes.size() && bytes[at] == 0) ++at;
    return at;
}

/// The start of the run of zero bytes that holds `bytes[at]`.
size_t ZeroRunBegin(std::span<const uint8_t> bytes, size_t at) {
    while (at > 0 && bytes[at - 1] == 0) --at;
    return at;
}

}  // namespace

// ITU-T H.264 7.4.1 and B.1.2, ISO/IEC 13818-2 5.2.3: no unit ends with a zero byte, and no 00 00 00 lies inside one,
// so a run of zeros stands between units (leading_zero_8bits, trailing_zero_8bits, stuffing), and all but its first
// `kKeptZeros` can go without changing what the stream holds: a stream followed by gigabytes of them ends where its
// last unit does. A run longer than that holds a byte at one of every `kKeptZeros` offsets, so only those are looked
// at, and a stream without such runs costs a byte in 4096.
void FrameConstructor::AppendCollapsingZeroRuns(std::span<const uint8_t> bytes) {
    const std::span<const uint8_t> held = input_.Bytes();
    size_t heldZeros = 0;
    while (heldZeros < held.size() && heldZeros < kKeptZeros && held[held.size() - 1 - heldZeros] == 0) ++heldZeros;

    size_t from = 0;
    // A run that goes on from the held input may be short here and still too long.
    size_t probe = heldZeros > 0 ? 0 : kKeptZeros - 1;
    while (probe < bytes.size()) {
        if (bytes[probe] != 0) {
            probe += kKeptZeros;
            continue;
        }
        const size_t begin = ZeroRunBegin(bytes, probe);
        const size_t end = ZeroRunEnd(bytes, probe);
        const size_t before = begin == 0 ? heldZeros : 0;
        if (before + (end - begin) > kKeptZeros) {
            input_.Append(bytes.subspan(from, begin + (kKeptZeros - before) - from));
            from = end;
        }
        // bytes[end] is not 0, so a longer run begins after it, and holds a byte at one of the next offsets.
        probe = end + kKeptZeros - 1;
    }
    input_.Append(bytes.subspan(from));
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
