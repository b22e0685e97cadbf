#include "core/containers/avi/key_frames.h"

#include <algorithm>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/start_code.h"
#include "core/syntax/h264/configuration_record.h"
#include "core/syntax/h264/nal_unit.h"
#include "core/syntax/mpeg4/video_object_layer.h"

namespace qre::avi {
namespace {

using Bytes = std::span<const uint8_t>;

/// Most chunks show their picture's header in this many bytes; the others are read whole, up to `kLongestRead`.
constexpr uint64_t kHeadBytes = 4096;
constexpr uint64_t kLongestRead = uint64_t{1} << 20;

// H.264 7.3.2.3.1: whether the messages of an SEI unit hold a recovery point (D.1.8, payloadType 6).
bool HasRecoveryPoint(const h264::NalUnit& unit) {
    constexpr uint32_t kRecoveryPoint = 6;
    const std::vector<uint8_t> rbsp = unit.Rbsp();
    const auto take = [&](size_t& at) {
        uint32_t value = 0;
        while (at < rbsp.size() && rbsp[at] == 0xFF) value += rbsp[at++];
        return at < rbsp.size() ? value + rbsp[at++] : UINT32_MAX;
    };
    for (size_t at = 0; at < rbsp.size() && rbsp[at] != 0x80;) {
        const uint32_t type = take(at);
        const uint32_t size = take(at);
        if (type == kRecoveryPoint) return true;
        if (type == UINT32_MAX || size > rbsp.size() - at) return false;
        at += size;
    }
    return false;
}

// H.264 7.4.1.2.4: the first slice of a picture tells whether it is an IDR picture, as all its slices are. A picture
// behind a recovery point is one from which decoding can start too (D.2.8), as an open group of pictures begins.
std::optional<bool> IsIdrPicture(Bytes chunk, int lengthSize) {
    bool recoveryPoint = false;
    while (const auto unit = TakeH264Unit(chunk, lengthSize)) {
        const auto type = unit->Type();
        if (type == h264::NalType::Sei) recoveryPoint = recoveryPoint || HasRecoveryPoint(*unit);
        if (type == h264::NalType::IdrSlice) return true;
        if (type == h264::NalType::Slice || type == h264::NalType::PartitionA) return recoveryPoint;
    }
    return std::nullopt;
}

// ISO/IEC 14496-2, 6.2.5: vop_coding_type, the two bits after the start code, is 0 for an I-VOP. Of several VOPs in
// one chunk (packed B-VOPs) the first is the chunk's picture.
std::optional<bool> IsIntraVop(Bytes chunk) {
    const auto vop = AfterStartCode(chunk, mpeg4::kVopStartCode);
    if (!vop || vop->empty()) return std::nullopt;
    return ((*vop)[0] >> 6) == 0;
}

// ITU-T H.263, 5.1.1 to 5.1.4: PSC, TR, then PTYPE, whose ninth bit is the picture coding type (0 INTRA); with the
// extended source format, the first three bits of MPPTYPE are the picture type code (000 I), after the 18 bits of
// OPPTYPE when UFEP is 001.
std::optional<bool> IsIntraH263Picture(Bytes chunk) {
    constexpr uint32_t kExtendedSourceFormat = 7;
    constexpr uint32_t kUfepWithOptions = 1;
    constexpr size_t kLongestSearch = 16;
    for (size_t at = 0; at + 3 <= std::min(chunk.size(), kLongestSearch); ++at) {
        if (chunk[at] != 0 || chunk[at + 1] != 0 || (chunk[at + 2] & 0xFC) != 0x80) continue;
        BitReader bits(chunk.subspan(at));
        bits.Skip(22 + 8);
        if (bits.Read(2) != 0b10) return std::nullopt;
        bits.Skip(3);  // split screen, document camera, freeze release
        bool intra = false;
        if (bits.Read(3) != kExtendedSourceFormat) {
            intra = bits.Read(1) == 0;
        } else {
            if (bits.Read(3) == kUfepWithOptions) bits.Skip(18);
            intra = bits.Read(3) == 0;
        }
        return bits.Overrun() ? std::nullopt : std::optional(intra);
    }
    return std::nullopt;
}

}  // namespace

int H264LengthSize(const TrackInfo& track) {
    if (track.type != TrackType::H264 || !track.video || track.video->streamSubType != VideoStreamSubType::Avc1)
        return 0;
    const auto record = h264::ParseConfigurationRecord(track.decoderConfig);
    return record ? record->lengthSize : 0;
}

std::optional<h264::NalUnit> TakeH264Unit(Bytes& chunk, int lengthSize) {
    return lengthSize == 0 ? h264::TakeAnnexBUnit(chunk) : h264::TakeLengthPrefixedUnit(chunk, lengthSize);
}

std::optional<bool> IsKeyPicture(TrackType type, Bytes chunk, bool whole, int lengthSize) {
    std::optional<bool> key;
    switch (type) {
        case TrackType::H264: key = IsIdrPicture(chunk, lengthSize); break;
        case TrackType::Mpeg4Video: key = IsIntraVop(chunk); break;
        case TrackType::H263: key = IsIntraH263Picture(chunk); break;
        case TrackType::Mjpeg:
        case TrackType::Uncompressed:
        case TrackType::DvSd:
        case TrackType::Dv50:
        case TrackType::DvHd:
        case TrackType::DvSl: return true;
        default: return std::nullopt;
    }
    return key || !whole ? key : std::optional(false);
}

void MarkKeyFrames(DataReader& reader, TrackType type, TrackIndex& index, int lengthSize) {
    if (const auto every = IsKeyPicture(type, {}, false)) {
        for (IndexEntry& entry : index.Entries()) entry.keyFrame = *every;
        return;
    }
    if (type != TrackType::H264 && type != TrackType::Mpeg4Video && type != TrackType::H263) return;
    std::vector<uint8_t> chunk;
    for (IndexEntry& entry : index.Entries()) {
        std::optional<bool> key;
        for (const uint64_t length : {kHeadBytes, kLongestRead}) {
            if (key || (length == kLongestRead && entry.size <= kHeadBytes)) break;
            const uint64_t read = std::min<uint64_t>(entry.size, length);
            if (Failed(LoadBytes(reader, entry.position, read, chunk))) break;
            key = IsKeyPicture(type, chunk, read == entry.size, lengthSize);
        }
        if (key) entry.keyFrame = *key;
    }
}

}  // namespace qre::avi
