/*
 * Reads the header while `tracks_` is still empty, then hands out the sample data in blocks that
 * stop at `dataEnd_`. The header pass sets `dataBegin_`, `dataEnd_` and `blockAlign_`, on which
 * block sizes and seeks rest.
 */
#include "core/containers/mpeg2/parsers/wave_parser.h"

#include <algorithm>

#include "bitstream/byte_order.h"

namespace qre {
namespace {

constexpr size_t kRiffHeaderSize = 12;
constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kFormatSize = 16;
constexpr uint16_t kPcmTag = 1;
constexpr uint16_t kMpegLayer3Tag = 0x55;

}  // namespace

Status WaveParser::GetNextData(PacketRecord& packet) {
    if (tracks_.empty()) {
        if (const Status status = ReadHeader(); status != Status::Ok) return status;
    }
    return ReadBlock(packet, std::min<uint64_t>(kBlockSize, dataEnd_ - reader_.Position()));
}

// With data from 44 and a `blockAlign_` of 4, position 51 gives offset 7, less 7 % 4 = 3, and
// lands on 48. Before the header has been read it goes to 0, where `ReadHeader` looks for the RIFF
// code.
Status WaveParser::SetPosition(uint64_t position) {
    const uint64_t offset = std::clamp(position, dataBegin_, dataEnd_) - dataBegin_;
    return StreamParser::SetPosition(tracks_.empty() ? 0 : dataBegin_ + offset - offset % blockAlign_);
}

Status WaveParser::ReadHeader() {
    constexpr size_t kHeaderSize = kRiffHeaderSize + kChunkHeaderSize + kFormatSize;
    const auto header = reader_.Peek(kHeaderSize);
    if (header.size() < kHeaderSize) return Status::EndOfStream;

    const auto codeAt = [&](size_t offset) { return LoadBigEndian<uint32_t>(&header[offset]); };
    if (codeAt(0) != FourCc("RIFF") || codeAt(8) != FourCc("WAVE") || codeAt(12) != FourCc("fmt ")) {
        return Status::InvalidStream;
    }
    const uint8_t* format = &header[kRiffHeaderSize + kChunkHeaderSize];
    const auto tag = LoadLittleEndian<uint16_t>(format);
    const auto sampleRate = LoadLittleEndian<int32_t>(format + 4);
    const auto byteRate = LoadLittleEndian<uint32_t>(format + 8);
    if (LoadLittleEndian<uint32_t>(&header[16]) < kFormatSize) return Status::InvalidStream;
    // The bound on the byte rate keeps `byteRate * 8` within an int.
    if ((tag != kPcmTag && tag != kMpegLayer3Tag) || sampleRate < 0 || byteRate > INT32_MAX / 8) {
        return Status::InvalidStream;
    }

    Mpeg2TrackInfo track(tag == kPcmTag ? TrackType::Pcm : TrackType::MpegAudio, 0);
    track.audio->channels = LoadLittleEndian<uint16_t>(format + 2);
    track.audio->sampleFrequency = sampleRate;
    track.audio->bitrate = static_cast<int>(byteRate * 8);
    track.audio->bitsPerSample = LoadLittleEndian<uint16_t>(format + 14);
    // At least 1, since `SetPosition` takes a remainder by it.
    blockAlign_ = std::max<uint64_t>(LoadLittleEndian<uint16_t>(format + 12), 1);

    // Passes the RIFF header alone: `FindDataChunk` steps over the format chunk by its stated
    // size, which may exceed the 16 bytes read here.
    reader_.Skip(kRiffHeaderSize);
    if (const Status status = FindDataChunk(); status != Status::Ok) return status;
    // Added after the data is found, so that a track implies a valid `dataBegin_`.
    tracks_.push_back(std::move(track));
    if (tag == kMpegLayer3Tag) return CountMpegAudioFrames();
    if (reader_.Size() > 0 && byteRate > 0) duration_ = static_cast<double>(reader_.Size()) / byteRate;
    return Status::Ok;
}

Status WaveParser::FindDataChunk() {
    while (true) {
        const auto header = reader_.Peek(kChunkHeaderSize);
        if (header.size() < kChunkHeaderSize) return Status::EndOfStream;

        const bool isData = LoadBigEndian<uint32_t>(header.data()) == FourCc("data");
        const uint64_t size = LoadLittleEndian<uint32_t>(&header[4]);
        reader_.Skip(kChunkHeaderSize);
        if (isData) {
            // A writer that could not go back leaves a size of 0, or one beyond the end.
            dataBegin_ = reader_.Position();
            // Failing this, `dataEnd_` keeps `kNoLimit`.
            if (size > 0 && dataBegin_ + size <= reader_.Size()) dataEnd_ = dataBegin_ + size;
            return Status::Ok;
        }
        // Chunks are padded to an even length: one of 5 bytes takes up 6. In 64 bits the sum
        // cannot wrap, even for a size of 0xFFFFFFFF.
        reader_.Skip(size + size % 2);
    }
}

}  // namespace qre
