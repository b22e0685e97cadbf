/*
 * Keeps the bytes read ahead of the reading position in a window. `position_` is that of the
 * window's first byte, and the source stands just behind its last, at `position_ +
 * window_.Size()`. Fill appends to the window, Skip takes from its front, and a `state_` other
 * than Ok stops further reads until a Seek outside the window resets it.
 */
#include "core/containers/mpeg2/parsers/buffered_reader.h"

#include <algorithm>

namespace qre {
namespace {

constexpr size_t kBlockSize = 65536;

}  // namespace

BufferedReader::BufferedReader(DataReader& source)
    : source_(source), position_(source.GetPosition()), size_(source.GetSize()) {}

void BufferedReader::Fill(size_t size) {
    while (window_.Size() < size && state_ == Status::Ok) {
        const auto room = window_.Extend(size_ > 0 ? kBlockSize : std::min(size - window_.Size(), kBlockSize));
        size_t count = 0;
        state_ = ReadDataRetry(source_, room, count);
        window_.Retract(room.size() - count);
    }
}

void BufferedReader::Skip(uint64_t count) {
    while (count > 0) {
        if (window_.Size() == 0) Fill(std::min<uint64_t>(count, kBlockSize));
        const size_t step = std::min<uint64_t>(count, window_.Size());
        // Nothing could be read: the source has ended or failed, and the rest of `count` is
        // dropped.
        if (step == 0) return;

        window_.Consume(step);
        position_ += step;
        count -= step;
    }
}

void BufferedReader::SkipZeros(size_t kept) {
    for (;;) {
        const std::span<const uint8_t> bytes = Peek(kBlockSize);
        const auto other = std::ranges::find_if(bytes, [](uint8_t byte) { return byte != 0; });
        const auto zeros = static_cast<size_t>(other - bytes.begin());
        if (other != bytes.end()) {
            // Of 5 zeros with `kept` at 2, 3 are skipped; of a single zero, none.
            Skip(zeros - std::min(zeros, kept));
            return;
        }
        // A run that reaches past the bytes at hand keeps its last ones until what follows them is known.
        if (zeros <= kept) return;
        Skip(zeros - kept);
        if (Peek(kept + 1).size() <= kept) return;
    }
}

const BufferedReader::Extent& BufferedReader::DataExtent() {
    if (extent_) return *extent_;
    extent_ = Extent{size_, false};
    if (state_ != Status::Ok) return *extent_;
    extent_ = FindDataExtent(source_, size_);
    // Reading goes on where it was.
    state_ = source_.SetBytePosition(position_ + window_.Size());
    return *extent_;
}

Status BufferedReader::Seek(uint64_t position) {
    // Within the window no read is needed and `state_` stays as it is. The first test keeps the
    // subtraction from wrapping for a position further back.
    if (position >= position_ && position - position_ < window_.Size()) {
        Skip(position - position_);
        return Status::Ok;
    }
    window_.Clear();
    position_ = position;
    state_ = source_.SetBytePosition(position);
    return state_;
}

}  // namespace qre
