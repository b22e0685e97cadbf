// The boxes of an ISO base media file (ISO/IEC 14496-12, 4.2), in the file and in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bitstream/byte_reader.h"
#include "core/containers/base/data_reader.h"

namespace qre::mp4 {

/// A box of the file's top level.
struct BoxHeader {
    uint32_t type = 0;
    uint64_t start = 0;
    uint64_t payloadStart = 0;
    uint64_t payloadSize = 0;
    uint64_t claimedPayloadSize = 0;  ///< As its size gives it; more than `payloadSize` where the box is cut short.
    bool cutShort = false;            ///< The file ends inside the box, and `payloadSize` counts what is there.
    bool runsToEnd = false;           ///< Its size is 0, which makes it the last box of the file; `payloadSize` is 0.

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
    const uint8_t* header = nullptr;  ///< Where it starts, in the bytes that hold it.
    std::span<const uint8_t> payload;
    /// Its size was 0, so it runs to the end of what holds it, and may hold the boxes that followed it there.
    bool runsToEnd = false;
    /// It claimed more than what holds it has left, and ends with that, so it too may hold the boxes that followed it.
    bool clamped = false;
};

/// What a walk does with a box that claims more than is left of its container.
enum class Overreach {
    Stop,   ///< The walk ends there, damaged.
    Clamp,  ///< The box ends with its container, as ffmpeg reads it.
};

/// Where a box that has been read into memory is damaged, for the reason that a refusal gives: the first damage that
/// a walk met, whether it ended the walk or was read past.
struct BoxDamage {
    std::vector<uint32_t> path;       ///< The boxes that hold the damage, from the outermost in.
    const uint8_t* header = nullptr;  ///< Of the innermost, in the bytes that hold it; none when nothing is known.
    std::string field;                ///< What is wrong with it: "claims 4294967295 bytes, ...".
    size_t count = 0;                 ///< How many damaged boxes were described, the first among them.
    std::vector<uint32_t> open;       ///< The boxes that are being read, from the outermost in.
    std::span<const uint8_t> bytes;   ///< All that the walk reads, which holds every box of it.

    /// Describes the box at `at`, which is the last of `open`, or its child of type `inner` when that is not 0. Only
    /// the first description is kept.
    void Describe(const uint8_t* at, std::string what, uint32_t inner = 0);
    /// "moov/trak/mdia", with `root` in front of the path when it is not 0.
    std::string Path(uint32_t root = 0) const;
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
    /// Says which box does not fit, and how, when the walk has ended at one or has clamped one; nothing otherwise.
    void DescribeDamage(BoxDamage& damage) const;

private:
    void Remember(const uint8_t* header, uint32_t type, uint64_t room);

    ByteReader bytes_;
    Overreach overreach_;
    bool damaged_ = false;
    // Of the box before, which may be the one whose size is wrong.
    const uint8_t* previous_ = nullptr;
    uint32_t previousType_ = 0;
    // Of the box that does not fit.
    const uint8_t* misfit_ = nullptr;
    const uint8_t* beforeMisfit_ = nullptr;
    uint32_t beforeMisfitType_ = 0;
    uint32_t misfitType_ = 0;
    uint64_t misfitSize_ = 0;  // As the header gives it, the header included.
    uint64_t misfitRoom_ = 0;  // What was left of the container, the header included.
};

/// Hands each box of `payload` to `visit` (`Status(const Box&)`) until that fails; `InvalidStream` where the walk ends
/// at a box that does not fit, unless `overreach` is `Clamp`: then a box that claims more than is left ends with the
/// payload, and a size less than a header ends the walk, as ffmpeg reads them. A box of one of the `containers` types
/// whose size is 0, or that was clamped, swallows the boxes that followed it, so its own are handed on too. That is
/// done once: a walk costs no more than twice its boxes, however such boxes nest. `damage`, if given, has the child
/// that is being visited last in its `open` boxes, and describes the first box that does not fit.
template <class Visit>
Status VisitChildren(std::span<const uint8_t> payload, std::span<const uint32_t> containers, Visit&& visit,
                     BoxDamage* damage = nullptr, Overreach overreach = Overreach::Stop) {
    for (int walk = 0; walk < 2; ++walk) {
        BoxList children(payload, overreach);
        std::optional<Box> swallowing;
        while (const auto child = children.Next()) {
            // The box is damaged before anything inside it.
            if (damage && child->clamped) children.DescribeDamage(*damage);
            if (damage) damage->open.push_back(child->type);
            const Status status = visit(*child);
            if (damage) damage->open.pop_back();
            if (Failed(status)) return status;
            const bool swallows = child->runsToEnd || child->clamped;
            if (swallows && std::ranges::count(containers, child->type) != 0) swallowing = child;
        }
        if (damage && children.Damaged()) children.DescribeDamage(*damage);
        if (children.Damaged() && overreach == Overreach::Stop) return Status::InvalidStream;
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
