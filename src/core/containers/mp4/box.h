// The boxes of an ISO base media file (ISO/IEC 14496-12, 4.2), in the file and in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "bitstream/byte_reader.h"
#include "core/containers/base/data_reader.h"

namespace qre::mp4 {

/// A box of the file's top level.
struct BoxHeader {
    uint32_t type = 0;
    uint64_t start = 0;
    uint64_t payloadStart = 0;
    uint64_t payloadSize = 0;
    bool cutShort = false;   ///< The file ends inside the box, and `payloadSize` counts what is there.
    bool runsToEnd = false;  ///< Its size is 0, which makes it the last box of the file; `payloadSize` is 0.

    uint64_t End() const { return payloadStart + payloadSize; }
};

/// Reads the header at `position`. `EndOfStream` when no whole header is left, `InvalidStream` for an impossible size.
Status ReadBoxHeader(DataReader& reader, uint64_t position, BoxHeader& header);

/// Where the boxes from `position` end, that a box whose size is 0 or reaches past the end of the file holds: at the
/// first that is none of the `children` types, or at the end of the file. Nothing where one of them is cut short or of
/// size 0, as in a file cut inside the box.
std::optional<uint64_t> EndOfChildren(DataReader& reader, uint64_t position, std::span<const uint32_t> children);

/// A box inside a container that has been read into memory.
struct Box {
    uint32_t type = 0;
    std::span<const uint8_t> payload;
    /// Its size was 0, so it runs to the end of what holds it, and may hold the boxes that followed it there.
    bool runsToEnd = false;
};

/// What a walk does with a box that claims more than is left of its container.
enum class Overreach {
    Stop,   ///< The walk ends there, damaged.
    Clamp,  ///< The box ends with its container, as ffmpeg reads it.
};

/// Walks the boxes of a container's payload.
class BoxList {
public:
    explicit BoxList(std::span<const uint8_t> bytes, Overreach overreach = Overreach::Stop)
        : bytes_(bytes), overreach_(overreach) {}

    /// Nothing at the end, or at a box that does not fit.
    std::optional<Box> Next();
    /// Skips to the next box of that type and gives its payload.
    std::optional<std::span<const uint8_t>> Find(uint32_t type);
    /// Whether the walk has ended at a box that does not fit.
    bool Damaged() const { return damaged_; }

private:
    ByteReader bytes_;
    Overreach overreach_;
    bool damaged_ = false;
};

/// Hands each box of `payload` to `visit` (`Status(const Box&)`) until that fails; `InvalidStream` where the walk ends
/// at a box that does not fit. A box of one of the `containers` types whose size is 0 swallows the boxes that followed
/// it, so its own are handed on too, as ffmpeg finds them. That is done once: a walk costs no more than twice its
/// boxes, however such boxes nest.
template <class Visit>
Status VisitChildren(std::span<const uint8_t> payload, std::span<const uint32_t> containers, Visit&& visit) {
    for (int walk = 0; walk < 2; ++walk) {
        BoxList children(payload);
        std::optional<Box> swallowing;
        while (const auto child = children.Next()) {
            if (const Status status = visit(*child); Failed(status)) return status;
            if (child->runsToEnd && std::ranges::count(containers, child->type) != 0) swallowing = child;
        }
        if (children.Damaged()) return Status::InvalidStream;
        if (!swallowing) break;
        payload = swallowing->payload;
    }
    return Status::Ok;
}

/// The payload of a box that opens with a version and flags, positioned after them.
struct FullBox : ByteReader {
    explicit FullBox(std::span<const uint8_t> payload);

    uint32_t version = 0;
    uint32_t flags = 0;

    /// Version 1 of the boxes that hold times gives them 64 bits; any other version is read as 0, as ffmpeg reads it.
    bool LongTimes() const { return version == 1; }
};

}  // namespace qre::mp4
