/*
 * Tells containers apart by comparing the first 12 bytes of a source with known signatures, in a
 * fixed order where the first match wins. The bytes are peeked after a rewind, so the reader is
 * left at its start for whoever reads next.
 */
#include "core/containers/base/system_stream_type.h"

#include <algorithm>
#include <array>

#include "bitstream/byte_order.h"
#include "core/containers/base/data_reader.h"

namespace qre {
namespace {

// Compared with the four bytes after `ftyp` only; shorter brands are padded with spaces to fill
// the word.
constexpr std::array kMp4Brands = {FourCc("mp41"), FourCc("mp42"), FourCc("isom"), FourCc("MSNV"),
                                   FourCc("M4V "), FourCc("M4A "), FourCc("3gp4"), FourCc("3gp5"),
                                   FourCc("3gp6"), FourCc("avc1"), FourCc("avs2"), FourCc("qt  ")};

constexpr uint32_t kAvsSequenceStart = 0x000001B0;
constexpr uint32_t kAvsPacketStart = 0x80000001;
constexpr uint32_t kVc1SequenceStart = 0x0000010F;
constexpr uint8_t kRcvSignature = 0xC5;
constexpr uint32_t kAsfHeaderGuidStart = 0x3026B275;

}  // namespace

SystemStreamType ProbeSystemStreamType(DataReader& reader) {
    // Zeroed so that the tests below can read all 12 bytes even when the source delivered fewer.
    std::array<uint8_t, 12> head{};
    size_t count = 0;
    if (Failed(reader.Reset())) return SystemStreamType::Unknown;
    const Status status = reader.PeekData(head, count, 0);
    // A source shorter than 12 bytes ends early, which is acceptable as long as the first word is
    // there.
    if ((Failed(status) && status != Status::EndOfStream) || count < 4) return SystemStreamType::Unknown;
    const auto word = [&](size_t offset) { return LoadBigEndian<uint32_t>(&head[offset]); };

    // MPEG-4 Visual has the same start code as AVS, but only one byte before the next.
    if (word(0) == kAvsSequenceStart && head[5] != 0) return SystemStreamType::Avs;
    // Here the bytes 00 00 01 B0 begin at the second byte, after a leading 80.
    if (word(0) == kAvsPacketStart && head[4] == 0xB0) return SystemStreamType::Avs;
    if (word(0) == kVc1SequenceStart || head[3] == kRcvSignature) return SystemStreamType::Vc1;
    if (word(0) == kAsfHeaderGuidStart) return SystemStreamType::Asf;
    const bool riff = word(0) == FourCc("RIFF");
    if (riff && word(8) == FourCc("AVI ")) return SystemStreamType::Avi;
    if (word(riff ? 8 : 0) == FourCc("FLV\x01")) return SystemStreamType::Flv;

    const bool hasBrand = word(4) == FourCc("ftyp");
    // Ten bytes with `ftyp` stop before the brand is complete and give `Unknown`; without `ftyp`,
    // eight are enough.
    if (count < (hasBrand ? 12 : 8)) return SystemStreamType::Unknown;
    if (hasBrand && std::ranges::count(kMp4Brands, word(8)) != 0) return SystemStreamType::Mp4;
    // An `ftyp` with an unlisted brand also ends here, as `MpegSystems`.
    return word(4) == FourCc("moov") ? SystemStreamType::Mp4 : SystemStreamType::MpegSystems;
}

}  // namespace qre
