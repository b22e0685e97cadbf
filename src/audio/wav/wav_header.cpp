/*
 * Reads the chunks around the samples of a WAVE file into a WavHeader, and writes such a header
 * back as bytes. parse checks the RIFF start, lets readChunks walk the chunks and fill the fields,
 * mends a damaged PCM block align, and only then judges the result with flawOf. The rates and
 * frame counts of WavFormat divide by values that this judgement has shown not to be 0. serialize
 * uses the same constants for the layout, so a change to one direction must be matched in the
 * other.
 */
#include "audio/wav/wav_header.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "audio/wav/riff.h"
#include "foundation/streams/stream_io.h"

namespace dazud::codecs {
namespace {

using qre::FourCc;
using qre::LoadLittleEndian;
using riff::kChunkHeaderBytes;
using riff::kIdBytes;

constexpr size_t kFormatBytes = 16;
// WAVE_FORMAT_EXTENSIBLE: cbSize, wValidBitsPerSample, dwChannelMask and the SubFormat GUID, whose first four bytes
// are the tag that the format would otherwise have.
constexpr uint16_t kExtensibleTag = 0xFFFE;
// The 2 bytes of cbSize and the 22 that it counts: 2 of valid bits, 4 of channel mask and 16 of
// GUID.
constexpr size_t kExtensionBytes = 24;
constexpr uint16_t kExtensionSize = 22;
// The rest of the GUID behind its first four bytes. The tag in those four is taken only when this
// tail matches.
constexpr std::array<uint8_t, 12> kSubFormatTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                    0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr size_t kFactBytes = 4;
// Bounds the memory that a LIST chunk's declared size can claim; what lies beyond is not read.
constexpr int64_t kMostInfoBytes = 16 << 20;

// Keeps two failures apart: StreamRead when the stream itself fails, InvalidStream when it merely
// ends early. readChunks gives a cause for the second only.
CodecError readExactly(Stream& stream, std::span<uint8_t> bytes) {
    const std::optional<size_t> count = readFully(stream, bytes);
    if (!count) return CodecError::StreamRead;
    return *count == bytes.size() ? CodecError::None : CodecError::InvalidStream;
}

// An extension that is short, or names a subformat without a tag, leaves the tag 0xFFFE, which has no stream type.
CodecError readExtension(Stream& stream, WavFormat& format) {
    // Offsets: 0 cbSize, 2 valid bits (not used), 4 channel mask, 8 the GUID.
    std::array<uint8_t, kExtensionBytes> bytes{};
    if (const CodecError error = readExactly(stream, bytes); error != CodecError::None) return error;
    if (LoadLittleEndian<uint16_t>(&bytes[0]) < kExtensionSize) return CodecError::None;
    // The upper half of the GUID's first four bytes. It must be 0, since a tag has only 16 bits.
    if (LoadLittleEndian<uint16_t>(&bytes[10]) != 0) return CodecError::None;
    if (!std::ranges::equal(std::span(bytes).last(kSubFormatTail.size()), kSubFormatTail)) return CodecError::None;

    format.tag = WavTag{LoadLittleEndian<uint16_t>(&bytes[8])};
    format.extensible = true;
    format.channelMask = LoadLittleEndian<uint32_t>(&bytes[4]);
    return CodecError::None;
}

CodecError readFormat(Stream& stream, int64_t size, WavFormat& format) {
    std::array<uint8_t, kFormatBytes> bytes{};
    const CodecError error = readExactly(stream, bytes);
    format = {.tag = WavTag{LoadLittleEndian<uint16_t>(&bytes[0])},
              .channels = LoadLittleEndian<uint16_t>(&bytes[2]),
              .sampleRate = LoadLittleEndian<uint32_t>(&bytes[4]),
              .averageBytesPerSecond = LoadLittleEndian<uint32_t>(&bytes[8]),
              .blockAlign = LoadLittleEndian<uint16_t>(&bytes[12]),
              .bitsPerSample = LoadLittleEndian<uint16_t>(&bytes[14])};
    // An extension is read only from a chunk of at least 16 + 24 = 40 bytes. A shorter one with
    // the tag 0xFFFE keeps that tag, and the bytes after it are left to the walk.
    const bool extended = static_cast<uint16_t>(format.tag) == kExtensibleTag &&
                          size >= static_cast<int64_t>(kFormatBytes + kExtensionBytes);
    return error == CodecError::None && extended ? readExtension(stream, format) : error;
}

// Only the first 4 bytes matter; the walk skips any others by the chunk's size.
CodecError readFact(Stream& stream, uint32_t& sampleCount) {
    std::array<uint8_t, kFactBytes> bytes{};
    const CodecError error = readExactly(stream, bytes);
    sampleCount = LoadLittleEndian<uint32_t>(bytes.data());
    return error;
}

CodecError readList(Stream& stream, int64_t size, std::vector<uint8_t>& info) {
    std::array<uint8_t, kIdBytes> type{};
    if (const CodecError error = readExactly(stream, type); error != CodecError::None) return error;
    // Lists of other types are passed over and leave an INFO list found earlier as it was.
    if (qre::LoadBigEndian<uint32_t>(type.data()) != FourCc("INFO")) return CodecError::None;

    // The size includes the 4 bytes of the type just read, so a list of 100 leaves 96. One
    // declared smaller than 4 gives 0 rather than a negative size.
    info.resize(std::clamp<int64_t>(size - std::ssize(type), 0, kMostInfoBytes));
    const std::optional<size_t> count = readFully(stream, info);
    // Cut to what arrived: a list that ends early keeps its first part, and a failed read keeps
    // nothing.
    info.resize(count.value_or(0));
    return count ? CodecError::None : CodecError::StreamRead;
}

// The chunk whose short body a failed read of `id` means, named as the file names it.
std::string cutShort(uint32_t id) {
    // The data chunk is never read here, so an id that is neither of the first two can only be
    // LIST.
    const char* name = id == FourCc("fmt ")   ? "format chunk (\"fmt \")"
                       : id == FourCc("fact") ? "\"fact\" chunk"
                                              : "\"LIST\" chunk";
    return std::string("The ") + name + " is cut short by the end of the file.";
}

// A later chunk replaces an earlier one of its kind, so the walk goes on behind the data.
CodecError readChunks(Stream& stream, WavHeader& header, bool& formatFound, bool& dataFound, std::string& cause) {
    // A stream of unknown size gets an end that no chunk reaches, so declared sizes stand as they
    // are.
    const int64_t streamEnd = stream.size() >= 0 ? stream.size() : std::numeric_limits<int64_t>::max();
    bool dataCutShort = false;
    for (int64_t position = stream.position(); position >= 0 && position < streamEnd && stream.seek(position);) {
        std::array<uint8_t, kChunkHeaderBytes> bytes{};
        CodecError error = readExactly(stream, bytes);
        const riff::ChunkHeader chunk = riff::loadChunkHeader(bytes.data());
        if (error == CodecError::StreamRead) return error;
        // Fewer than 8 bytes left, or an id of 0, end the walk without an error: stray bytes or
        // zeros behind the last chunk do not refuse the file.
        if (error != CodecError::None || chunk.id == 0) break;

        position += kChunkHeaderBytes;
        // A writer that streams leaves the data's size at 0 or 0xFFFFFFFF: the data then runs to the end.
        const bool openEnded = chunk.id == FourCc("data") && chunk.size == 0;
        const int64_t declared = openEnded ? std::numeric_limits<uint32_t>::max() : chunk.size;
        // With 600 bytes left, a chunk declared as 1000 gets 600. For open-ended data the declared
        // size is the largest a field can hold, so the stream's end decides, and the result still
        // fits 32 bits.
        const int64_t size = std::clamp<int64_t>(streamEnd - position, 0, declared);
        switch (chunk.id) {
            case FourCc("fmt "):
                error = readFormat(stream, size, header.format);
                formatFound = true;
                break;
            case FourCc("fact"): error = readFact(stream, header.sampleCount); break;
            case FourCc("LIST"): error = readList(stream, size, header.info); break;
            case FourCc("data"):
                header.dataOffset = position;
                header.dataSize = static_cast<uint32_t>(size);
                dataCutShort = size < declared;
                dataFound = true;
                break;
            default: break;
        }
        if (error == CodecError::InvalidStream) cause = cutShort(chunk.id);
        if (error != CodecError::None) return error;
        // Counted from the chunk's header, not from where the reads stopped, so a reader may leave
        // part of a body unread. A body of 7 bytes moves the position by 8.
        position = riff::padded(position + size);
    }
    // The "fact" count describes the whole data, not the part that is left. It is dropped after
    // the walk because that chunk may stand on either side of the data.
    if (dataCutShort) header.sampleCount = 0;
    return CodecError::None;
}

// WAVE_FORMAT_PCM and its kin: a block holds one sample of every channel, of (wBitsPerSample + 7) / 8 bytes. A block
// align that cannot be that (0, or not a whole number of bytes for each channel) is damaged, and follows from the
// channels and the sample size, by which ffmpeg too reads such a file. One that merely disagrees with the sample size
// holds, as it does for the samples of 24 bits that some writers put in 4 bytes.
void mendPcmBlockAlign(WavFormat& format) {
    constexpr int kLargestSampleBytes = 8;
    if (!format.isPcmFamily() || format.channels == 0) return;
    // Needs the check for 0 channels above. Stereo with a block align of 8 gives 4 bytes a sample
    // and is kept, even for 24 bits.
    const int sampleBytes = format.blockAlign / format.channels;
    if (format.blockAlign % format.channels == 0 && sampleBytes >= 1 && sampleBytes <= kLargestSampleBytes) return;
    if (format.bitsPerSample == 0 || format.bitsPerSample > 8 * kLargestSampleBytes) return;
    // Stereo of 16 bits with a block align of 0 or 3 becomes 2 * 2 = 4.
    const int blockAlign = format.channels * ((format.bitsPerSample + 7) / 8);
    if (std::in_range<uint16_t>(blockAlign)) format.blockAlign = static_cast<uint16_t>(blockAlign);
}

// What makes a format unreadable, in the words of a refusal; empty for one that can be read.
std::string flawOf(const WavFormat& format) {
    const std::string chunk = "The format chunk (\"fmt \") gives ";
    if (format.tag == WavTag::None) return chunk + "the format tag 0.";
    // The upper limit is there because the demuxer passes the rate on as an int32_t.
    if (format.sampleRate == 0 || !std::in_range<int32_t>(format.sampleRate)) {
        return chunk + "a sample rate of " + std::to_string(format.sampleRate) + ".";
    }
    // Must precede the next check, which divides by the channels.
    if (format.isPcmFamily() && format.channels == 0) return chunk + "0 channels.";
    if (format.blockAlign == 0 || (format.isPcmFamily() && format.blockAlign % format.channels != 0)) {
        const std::string channels =
            std::to_string(format.channels) + (format.channels == 1 ? " channel" : " channels");
        return chunk + "a block align of " + std::to_string(format.blockAlign) + " bytes for " + channels + " of " +
               std::to_string(format.bitsPerSample) + " bits.";
    }
    // Only formats outside the PCM family get here with 0, as theirs is the file's own average;
    // the PCM product has no zero factor left.
    if (format.bytesPerSecond() == 0) return chunk + "0 bytes a second.";
    return {};
}

}  // namespace

bool WavFormat::isPcmFamily() const {
    return tag == WavTag::Pcm || tag == WavTag::Float || tag == WavTag::ALaw || tag == WavTag::MuLaw;
}

uint64_t WavFormat::bytesPerSecond() const {
    // For the PCM family the file's average is ignored, so a wrong one does not shift times: 48000
    // Hz with a block align of 6 is 288000. The product is formed in 64 bits because it can exceed
    // 32.
    return isPcmFamily() ? uint64_t{sampleRate} * blockAlign : averageBytesPerSecond;
}

bool WavFormat::isUsable() const {
    return tag != WavTag::None && sampleRate > 0 && std::in_range<int32_t>(sampleRate) && blockAlign > 0 &&
           bytesPerSecond() > 0;
}

uint64_t WavFormat::framesIn(uint32_t bytes) const {
    // Multiplies first to keep precision, and two 32-bit factors fit 64 bits. At 8000 Hz and 4000
    // bytes a second, 1000 bytes are 2000 frames. A byte rate of 0 would divide by zero.
    return uint64_t{bytes} * sampleRate / bytesPerSecond();
}

// The caller passes an empty cause, because any text in it at the end counts as a refusal.
CodecError WavHeader::parse(Stream& stream, std::string& cause) {
    *this = {};
    std::array<uint8_t, kChunkHeaderBytes + kIdBytes> start{};
    const CodecError error = readExactly(stream, start);
    const bool riff = error == CodecError::None && riff::loadChunkHeader(start.data()).id == FourCc("RIFF");
    // Tested before the signature, so that a failing stream is not reported as a file of another
    // kind.
    if (error == CodecError::StreamRead) return error;
    if (!riff || qre::LoadBigEndian<uint32_t>(&start[kChunkHeaderBytes]) != FourCc("WAVE")) {
        cause = "The file does not begin with a RIFF header of the form \"WAVE\".";
        return CodecError::InvalidStream;
    }

    bool formatFound = false;
    bool dataFound = false;
    if (const CodecError read = readChunks(stream, *this, formatFound, dataFound, cause); read != CodecError::None) {
        return read;
    }
    // Comes before flawOf, which would refuse the block align that this can repair.
    mendPcmBlockAlign(format);
    if (!formatFound) {
        cause = "The file has no format chunk (\"fmt \"), or a chunk before it has a damaged size.";
    } else if (const std::string flaw = flawOf(format); !flaw.empty()) {
        cause = flaw;
    } else if (!dataFound) {
        cause = "The file has no data chunk (\"data\"), or a chunk before it has a damaged size.";
    } else if (dataSize == 0) {
        cause = "The data chunk (\"data\") holds no samples.";
    } else if (!stream.seek(dataOffset)) {
        cause = "The data chunk (\"data\"), at byte " + std::to_string(dataOffset) + ", cannot be reached.";
    }
    // The chain above names only the first flaw. Its last condition also moves the stream back to
    // the first sample, since the walk has gone past the data.
    return cause.empty() ? CodecError::None : CodecError::InvalidStream;
}

// The length is the same for both values of finished. WavMuxer relies on this: it takes dataOffset
// from the unfinished header and later writes the finished one over it.
std::vector<uint8_t> WavHeader::serialize(bool finished) const {
    std::vector<uint8_t> bytes;
    riff::appendChunkHeader(bytes, FourCc("RIFF"), 0);
    riff::appendId(bytes, FourCc("WAVE"));
    if (!info.empty()) {
        riff::appendChunkHeader(bytes, FourCc("LIST"), kIdBytes + info.size());
        riff::appendId(bytes, FourCc("INFO"));
        bytes.insert(bytes.end(), info.begin(), info.end());
    }

    riff::appendChunkHeader(bytes, FourCc("fmt "), kFormatBytes + (format.extensible ? kExtensionBytes : 0));
    riff::appendNumber(bytes, format.extensible ? kExtensibleTag : static_cast<uint16_t>(format.tag));
    riff::appendNumber(bytes, format.channels);
    riff::appendNumber(bytes, format.sampleRate);
    riff::appendNumber(bytes, format.averageBytesPerSecond);
    riff::appendNumber(bytes, format.blockAlign);
    riff::appendNumber(bytes, format.bitsPerSample);
    if (format.extensible) {
        riff::appendNumber(bytes, kExtensionSize);
        // The valid bits equal the sample size, so no sample is declared narrower than its
        // container.
        riff::appendNumber(bytes, format.bitsPerSample);
        riff::appendNumber(bytes, format.channelMask);
        // Widened to 32 bits to fill the GUID's first four bytes, with the upper two 0 as
        // readExtension demands.
        riff::appendNumber(bytes, uint32_t{static_cast<uint16_t>(format.tag)});
        bytes.insert(bytes.end(), kSubFormatTail.begin(), kSubFormatTail.end());
    }

    const uint32_t size = finished ? dataSize : 0;
    if (format.tag != WavTag::Pcm) {
        riff::appendChunkHeader(bytes, FourCc("fact"), finished ? kFactBytes : 0);
        riff::appendNumber(bytes, static_cast<uint32_t>(format.framesIn(size)));
    }
    riff::appendChunkHeader(bytes, FourCc("data"), size);

    // Everything behind the RIFF id and size, with the padding byte that WavMuxer::finish adds to
    // odd data. A 44-byte header and 1001 bytes of data give 44 + 1002 - 8 = 1038.
    const auto riffSize = static_cast<uint32_t>(bytes.size() + riff::padded(size) - kChunkHeaderBytes);
    if (finished) qre::StoreLittleEndian(&bytes[kIdBytes], riffSize);
    return bytes;
}

}  // namespace dazud::codecs
