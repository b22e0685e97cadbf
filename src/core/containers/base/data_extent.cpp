#include "core/containers/base/data_extent.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace qre {
namespace {

// A block of zeros so long is no stream's data but a gap in it.
constexpr uint64_t kZeroBlockSize = 65536;
// How many blocks are looked at to tell the zeros at the end from a gap before them, and to find gaps.
constexpr uint64_t kProbedBlocks = 32;

class Blocks {
public:
    Blocks(DataReader& reader, uint64_t size) : reader_(reader), size_(size), block_(kZeroBlockSize) {}

    uint64_t Count() const { return (size_ + kZeroBlockSize - 1) / kZeroBlockSize; }

    /// The block of that index, up to `kZeroBlockSize` bytes; nothing where it cannot be read.
    std::optional<std::span<const uint8_t>> At(uint64_t index) {
        const uint64_t position = index * kZeroBlockSize;
        const auto bytes = std::span(block_).first(std::min(kZeroBlockSize, size_ - std::min(position, size_)));
        if (bytes.empty() || Failed(ReadDataAt(reader_, position, bytes))) return std::nullopt;
        return bytes;
    }

    bool ZerosAt(uint64_t index) {
        const auto bytes = At(index);
        return bytes && std::ranges::all_of(*bytes, [](uint8_t byte) { return byte == 0; });
    }

private:
    DataReader& reader_;
    uint64_t size_;
    std::vector<uint8_t> block_;
};

}  // namespace

DataExtent FindDataExtent(DataReader& reader, uint64_t size) {
    DataExtent extent{size, false};
    Blocks blocks(reader, size);
    const uint64_t count = blocks.Count();
    if (count == 0) return extent;

    // The first block of the zeros at the end: a search by halves, checked at blocks spread over the zeros that it
    // finds, where a gap before them that it fell into would show data. `count` where the last block holds data.
    uint64_t high = count;
    if (count > 1 && blocks.ZerosAt(count - 1)) {
        uint64_t low = 0;
        high = count - 1;
        for (bool settled = false; !settled;) {
            while (low < high) {
                const uint64_t middle = low + (high - low) / 2;
                if (blocks.ZerosAt(middle)) {
                    high = middle;
                } else {
                    low = middle + 1;
                }
            }
            settled = true;
            for (uint64_t k = 1; k < kProbedBlocks && settled; ++k) {
                const uint64_t index = high + (count - 1 - high) * k / kProbedBlocks;
                if (blocks.ZerosAt(index)) continue;
                low = index + 1;
                high = count - 1;
                settled = false;
            }
        }
    }
    // To the byte, in the block before them: a run shorter than a block, or not aligned to one, ends the data as well
    // as a longer one.
    extent.end = std::min(high * kZeroBlockSize, size);
    if (high > 0) {
        if (const auto bytes = blocks.At(high - 1)) {
            const auto last =
                std::ranges::find_if(bytes->rbegin(), bytes->rend(), [](uint8_t byte) { return byte != 0; });
            extent.end -= static_cast<uint64_t>(last - bytes->rbegin());
        }
    }
    // Gaps among the data, at blocks spread over it.
    const uint64_t dataBlocks = extent.end / kZeroBlockSize;
    for (uint64_t k = 0; k < kProbedBlocks && dataBlocks > 1 && !extent.gaps; ++k) {
        extent.gaps = blocks.ZerosAt(dataBlocks * k / kProbedBlocks);
    }
    return extent;
}

}  // namespace qre
