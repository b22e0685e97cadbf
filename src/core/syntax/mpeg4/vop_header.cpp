#include "core/syntax/mpeg4/vop_header.h"

#include <algorithm>
#include <span>

#include "bitstream/start_code.h"

namespace qre::mpeg4 {
namespace {

constexpr int kQuantPrecision = 5;
constexpr int kMaxDmvLength = 14;

// warping_mv_code(), with the marker bit behind it.
bool ReadWarpingComponent(BitReader& bits, int32_t& out) {
    int length = 0;
    if (bits.Peek(2) == 0) {
        bits.Skip(2);
    } else {
        length = static_cast<int>(bits.Read(3)) - 1;
        if (length == 6) {
            while (length <= kMaxDmvLength && bits.ReadFlag()) ++length;
        }
        if (length > kMaxDmvLength) return false;
    }

    out = 0;
    if (length > 0) {
        const auto code = static_cast<int32_t>(bits.Read(length));
        out = code >> (length - 1) != 0 ? code : code + 1 - (1 << length);
    }
    return bits.ReadFlag();
}

// A prefix of up to four ones selects the range of brightness_change_factor.
int32_t ReadBrightnessChange(BitReader& bits) {
    int ones = 0;
    while (ones < 4 && bits.ReadFlag()) ++ones;
    if (ones == 4) return static_cast<int32_t>(bits.Read(10)) + 625;
    if (ones == 3) return static_cast<int32_t>(bits.Read(9)) + 113;

    const int32_t half = 16 << ones;
    const auto code = static_cast<int32_t>(bits.Read(5 + ones));
    return code < half ? code - (2 * half - 16) : code - 15;
}

Status ReadQuantAndFcodes(BitReader& bits, VopHeader& out) {
    out.quant = bits.Read(kQuantPrecision);
    if (out.type != VopType::I) out.fcodeForward = bits.Read(3);
    if (out.type == VopType::B) out.fcodeBackward = bits.Read(3);
    return out.fcodeForward == 0 || out.fcodeBackward == 0 ? Status::InvalidStream : Status::Ok;
}

}  // namespace

bool SkipNewpredIds(BitReader& bits, const VideoObjectLayer& layer) {
    const int length = std::min(layer.timeIncrementBits + 3, 15);
    bits.Skip(length);
    if (bits.ReadFlag()) bits.Skip(length);
    return bits.ReadFlag();
}

Status ReadSpriteTrajectory(BitReader& bits, const SpriteParameters& sprite, SpriteTrajectory& out) {
    for (WarpingVector& vector : std::span(out).first(sprite.warpingPoints)) {
        if (!ReadWarpingComponent(bits, vector.du)) return Status::InvalidStream;
        if (!ReadWarpingComponent(bits, vector.dv)) return Status::InvalidStream;
    }
    return Status::Ok;
}

Status ReadVopHeader(BitReader& bits, const VideoObjectLayer& layer, VopHeader& out) {
    out = {};
    out.type = static_cast<VopType>(bits.Read(2));
    while (bits.ReadFlag()) ++out.moduloTimeBase;
    if (!bits.ReadFlag()) return Status::InvalidStream;
    out.timeIncrement = bits.Read(layer.timeIncrementBits);
    if (!bits.ReadFlag()) return Status::InvalidStream;
    out.coded = bits.ReadFlag();
    if (!out.coded) return Status::Ok;

    if (layer.newpredEnable && !SkipNewpredIds(bits, layer)) return Status::InvalidStream;
    const SpriteMode sprite = out.type == VopType::S ? layer.sprite.mode : SpriteMode::None;
    if (out.type == VopType::P || sprite == SpriteMode::Gmc) out.roundingType = bits.ReadFlag();
    bits.Skip(layer.complexityBits[static_cast<size_t>(out.type)]);
    out.intraDcVlcThreshold = bits.Read(3);
    if (layer.interlaced) {
        out.topFieldFirst = bits.ReadFlag();
        out.alternateVerticalScan = bits.ReadFlag();
    }
    if (sprite == SpriteMode::Static || sprite == SpriteMode::Gmc) {
        const Status status = ReadSpriteTrajectory(bits, layer.sprite, out.trajectory);
        if (status != Status::Ok) return status;
        if (layer.sprite.brightnessChange) out.brightnessChangeFactor = ReadBrightnessChange(bits);
        if (sprite == SpriteMode::Static) return Status::Ok;
    }
    return ReadQuantAndFcodes(bits, out);
}

// 6.2.5.
std::optional<VopTime> ReadVopTime(std::span<const uint8_t> plane, int incrementBits) {
    // More seconds than this since the last reference plane are damage.
    constexpr uint32_t kMostSeconds = 3600;
    const auto header = AfterStartCode(plane, kVopStartCode);
    if (!header) return std::nullopt;
    BitReader bits(*header);
    VopTime time{.bidirectional = bits.Read(2) == static_cast<uint32_t>(VopType::B)};
    while (time.moduloTimeBase <= kMostSeconds && bits.ReadFlag()) ++time.moduloTimeBase;
    const bool marked = bits.ReadFlag();
    time.timeIncrement = bits.Read(incrementBits);
    if (time.moduloTimeBase > kMostSeconds || !marked || !bits.ReadFlag() || bits.Overrun()) return std::nullopt;
    return time;
}

std::optional<uint32_t> ReadGroupSeconds(std::span<const uint8_t> group) {
    BitReader bits(group);
    const uint32_t hours = bits.Read(5);
    const uint32_t minutes = bits.Read(6);
    const bool marked = bits.ReadFlag();
    const uint32_t seconds = bits.Read(6);
    if (!marked || bits.Overrun()) return std::nullopt;
    return 3600 * hours + 60 * minutes + seconds;
}

}  // namespace qre::mpeg4
