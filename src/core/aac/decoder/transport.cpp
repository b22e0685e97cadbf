#include "core/aac/decoder/transport.h"

#include <algorithm>
#include <utility>

#include "bitstream/crc.h"
#include "core/aac/decoder/general_audio_decoder.h"

namespace qre::aac {
namespace {

constexpr size_t kPatternSize = 3;
constexpr size_t kCrcSize = 2;

// The first bytes of a header, less protection_absent, private_bit and the top bit of channel_configuration.
uint32_t HeaderPattern(const uint8_t* bytes) {
    return (bytes[0] << 16 | bytes[1] << 8 | bytes[2]) & 0xFFFEFC;
}

}  // namespace

size_t Id3TagSize(std::span<const uint8_t, kId3HeaderSize> header) {
    constexpr uint8_t kFooterFlag = 0x10;
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] == 0xFF || header[4] == 0xFF) return 0;
    size_t size = 0;
    for (const uint8_t digit : header.last<4>()) {
        if (digit >= 0x80) return 0;
        size = size << 7 | digit;
    }
    return size + kId3HeaderSize * ((header[5] & kFooterFlag) != 0 ? 2 : 1);
}

std::optional<ProgramConfig> DecodeAdifHeader(BitReader& bits) {
    if (bits.ReadFlag()) bits.Skip(72);  // copyright_id
    bits.Skip(2);                        // original_copy, home
    const bool variableRate = bits.ReadFlag();
    bits.Skip(23);  // bitrate

    std::optional<ProgramConfig> first;
    for (int programsLeft = bits.Read(4) + 1; programsLeft > 0; --programsLeft) {
        if (!variableRate) bits.Skip(20);  // adif_buffer_fullness
        ProgramConfig program;
        if (!DecodeProgramConfigElement(bits, program)) return std::nullopt;
        if (!first) first = std::move(program);
    }
    return first;
}

size_t DisagreeingFirstFrameLength(std::span<const uint8_t> data) {
    // ISO/IEC 13818-7, 6.2.1: the fixed header is the same in every frame.
    const auto lengthAt = [&](size_t offset) -> size_t {
        if (offset + kAdtsHeaderSize > data.size()) return 0;
        const auto header = ParseAdtsHeader(data.subspan(offset));
        return header && header->variable.frameLength > header->Size() ? header->variable.frameLength : 0;
    };
    const size_t first = lengthAt(0);
    const size_t second = first > 0 ? lengthAt(first) : 0;
    if (second == 0 || lengthAt(first + second) == 0) return 0;
    const uint32_t next = HeaderPattern(&data[first]);
    return HeaderPattern(data.data()) != next && HeaderPattern(&data[first + second]) == next ? first : 0;
}

AdtsFramer::AdtsFramer(std::span<const uint8_t, 3> firstHeader) : pattern_(HeaderPattern(firstHeader.data())) {}

std::optional<bool> AdtsFramer::StartsOtherFormat(std::span<const uint8_t> data, size_t start) const {
    const auto rest = data.subspan(start);
    if (rest.size() < kAdtsHeaderSize) return std::nullopt;
    const auto header = ParseAdtsHeader(rest);
    if (!header || header->fixed.layer != 0 || header->variable.frameLength <= header->Size() ||
        SamplingFrequency(header->fixed.samplingFrequencyIndex) == 0) {
        return false;
    }
    const size_t next = header->variable.frameLength;
    // A frame longer than the caller's buffer can hold cannot wait for its confirmation.
    if (rest.size() < next + kPatternSize) {
        return data.size() < GeneralAudioDecoder::kMaxInputSize ? std::nullopt : std::optional(false);
    }
    const uint32_t pattern = HeaderPattern(rest.data());
    return HeaderPattern(&rest[next]) == pattern && ParseAdtsHeader(rest.subspan(next)).has_value();
}

Status AdtsFramer::FindHeader(MediaData& in) {
    constexpr size_t kNeeded = kAdtsHeaderSize + kCrcSize;
    if (in.GetDataSize() < kNeeded) return Status::NotEnoughData;
    // ISO/IEC 13818-7, 6.2.1: the fixed header is the same in every frame of a stream. A header of another version,
    // profile or sampling frequency begins another stream where the header after it agrees (two files joined end to
    // end), and the frames go on in that format; alone, it is damage, passed over with the bytes that are no frame.
    size_t start = 0;
    for (; start + kPatternSize <= in.GetDataSize(); ++start) {
        const uint32_t pattern = HeaderPattern(in.GetDataPointer() + start);
        if (pattern == pattern_) break;
        if ((pattern & 0xFFF600) != 0xFFF000) continue;
        const std::optional<bool> other = StartsOtherFormat(in.Data(), start);
        if (!other) {
            in.Consume(start);
            return Status::NotEnoughData;
        }
        if (*other) {
            pattern_ = pattern;
            formatChanged_ = true;
            break;
        }
    }
    in.Consume(start);
    if (in.GetDataSize() < kNeeded) return Status::NotEnoughData;

    header_ = ParseAdtsHeader(in.Data()).value();
    headerCrcWord_ = LoadBigEndian<uint16_t>(in.GetDataPointer() + kAdtsHeaderSize);
    bytesLeft_ = header_.variable.frameLength;
    // The decoder input buffer of ISO/IEC 14496-3, 6144 bits a channel, binds encoders, and some exceed it: any length
    // that aac_frame_length can state is taken.
    if (header_.variable.frameLength > header_.Size()) return Status::Ok;
    in.Consume(kPatternSize);
    return Status::InvalidStream;
}

Status AdtsFramer::Find(MediaData& in, Block& block) {
    if (blocksDone_ == 0) {
        if (const Status status = FindHeader(in); Failed(status)) return status;
    }
    // A frame of several blocks may be longer than the caller's buffer.
    if (in.GetDataSize() < std::min(bytesLeft_, GeneralAudioDecoder::kMaxInputSize)) return Status::NotEnoughData;

    const std::span<const uint8_t> frame = in.Data().first(std::min(bytesLeft_, in.GetDataSize()));
    block = {frame.subspan(blocksDone_ == 0 ? header_.Size() : 0), header_.fixed.channelConfiguration};
    block.newFormat = std::exchange(formatChanged_, false);
    if (!header_.fixed.protectionAbsent) {
        // A single block shares its CRC with the header; each of several has its own.
        block.crc = Crc16(frame.first(header_.variable.rawDataBlocks == 1 ? kAdtsHeaderSize : 0));
    }
    return Status::Ok;
}

uint16_t AdtsFramer::ReadCrcWord(BitReader& bits) const {
    return header_.variable.rawDataBlocks == 1 ? headerCrcWord_ : static_cast<uint16_t>(bits.Read(16));
}

size_t AdtsFramer::Finish(size_t size, bool sound, std::span<const uint8_t> input) {
    const size_t used = size + (blocksDone_ == 0 ? header_.Size() : 0);
    if (++blocksDone_ == header_.variable.rawDataBlocks || !sound || used >= bytesLeft_) {
        blocksDone_ = 0;
        // The raw_data_block of a frame of one block ends at the frame's end (ISO/IEC 13818-7, 6.2.1): one that ends
        // before it, where the input ends or the next header begins, followed a damaged aac_frame_length.
        const bool nextFrameFollows =
            used == input.size() || (used + kPatternSize <= input.size() && HeaderPattern(&input[used]) == pattern_);
        if (sound && used < bytesLeft_ && header_.variable.rawDataBlocks == 1 && nextFrameFollows) return used;
        return bytesLeft_;
    }
    bytesLeft_ -= used;
    return used;
}

}  // namespace qre::aac
