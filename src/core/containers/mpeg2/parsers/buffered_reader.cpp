#include "core/containers/mpeg2/parsers/buffered_reader.h"

#include <algorithm>

namespace qre {
namespace {

constexpr size_t kBlockSize = 65536;
// A block of zeros so long is no stream's data but a gap in it.
constexpr uint64_t kZeroBlockSize = 65536;
// How many blocks are looked at to tell the zeros at the end from a gap before them, and to find gaps.
constexpr uint64_t kProbedBlocks = 32;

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
            Skip(zeros - std::min(zeros, kept));
            return;
        }
        // A run that reaches past the bytes at hand keeps its last ones until what follows them is known.
        if (zeros <= kept) return;
        Skip(zeros - kept);
        if (Peek(kept + 1).size() <= kept) return;
    }
}

std::optional<bool> BufferedReader::ZerosAt(uint64_t position, std::vector<uint8_t>& block) {
    const auto bytes = std::span(block).first(std::min(kZeroBlockSize, size_ - std::min(position, size_)));
    if (bytes.empty() || Failed(ReadDataAt(source_, position, bytes))) return std::nullopt;
    return std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; });
}

const BufferedReader::Extent& BufferedReader::DataExtent() {
    if (extent_) return *extent_;
    extent_ = Extent{size_, false};
    const uint64_t blocks = (size_ + kZeroBlockSize - 1) / kZeroBlockSize;
    if (blocks < 2 || state_ != Status::Ok) return *extent_;
    std::vector<uint8_t> block(kZeroBlockSize);
    const auto zerosAt = [&](uint64_t index) { return ZerosAt(index * kZeroBlockSize, block).value_or(false); };

    // The first block of the zeros at the end: a search by halves, checked at blocks spread over the zeros that it
    // finds, where a gap before them that it fell into would show data.
    uint64_t low = 0;
    uint64_t high = blocks - 1;
    if (zerosAt(high)) {
        for (bool settled = false; !settled;) {
            while (low < high) {
                const uint64_t middle = low + (high - low) / 2;
                if (zerosAt(middle)) {
                    high = middle;
                } else {
                    low = middle + 1;
                }
            }
            settled = true;
            for (uint64_t k = 1; k < kProbedBlocks && settled; ++k) {
                const uint64_t index = high + (blocks - 1 - high) * k / kProbedBlocks;
                if (zerosAt(index)) continue;
                low = index + 1;
                high = blocks - 1;
                settled = false;
            }
        }
        // To the byte, in the block before them.
        uint64_t end = high * kZeroBlockSize;
        if (high > 0 && ZerosAt((high - 1) * kZeroBlockSize, block).has_value()) {
            const auto last =
                std::ranges::find_if(block.rbegin(), block.rend(), [](uint8_t byte) { return byte != 0; });
            end -= static_cast<uint64_t>(last - block.rbegin());
        }
        extent_->end = end;
    }
    // Gaps among the data, at blocks spread over it.
    const uint64_t dataBlocks = extent_->end / kZeroBlockSize;
    for (uint64_t k = 0; k < kProbedBlocks && dataBlocks > 1 && !extent_->gaps; ++k) {
        extent_->gaps = zerosAt(dataBlocks * k / kProbedBlocks);
    }
    // Reading goes on where it was.
    state_ = source_.SetBytePosition(position_ + window_.Size());
    return *extent_;
}

Status BufferedReader::Seek(uint64_t position) {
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
