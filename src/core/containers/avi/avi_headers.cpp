#include "core/containers/avi/avi_headers.h"

#include <climits>
#include <string>

#include "bitstream/byte_reader.h"
#include "core/containers/avi/avi_chunk.h"
#include "core/containers/base/coded_size.h"

namespace qre::avi {
namespace {

// Of both "avih" and "strh".
constexpr uint64_t kHeaderSize = 56;
constexpr uint64_t kBitmapInfoHeaderSize = 40;
constexpr uint64_t kWaveFormatSize = 16;
constexpr uint64_t kWaveFormatExSize = 18;

std::string At(uint64_t position) {
    return " at byte " + std::to_string(position);
}

std::string OfStream(uint32_t number) {
    return " of stream " + std::to_string(number);
}

// The main header and a stream header are read for their 56 bytes of fields; a chunk that claims more than its list
// holds ends with the list.
Status ReadHeaderChunk(AVIChunk& parent, uint32_t id, const std::string& name, std::vector<uint8_t>& data,
                       std::string& failure) {
    AVIChunk chunk = parent;
    if (const Status status = parent.FindChunk(id, chunk); Failed(status)) {
        failure = "The " + name + " is missing.";
        return status;
    }
    const uint64_t size = chunk.EndPosition() - chunk.DataPosition();
    if (size < kHeaderSize) {
        failure = "The " + name + At(chunk.DataPosition() - 8) + " holds " + std::to_string(size) +
                  " bytes, fewer than its 56 bytes of fields.";
        return Status::NotEnoughData;
    }
    return LoadBytes(chunk.Reader(), chunk.DataPosition(), kHeaderSize, data);
}

void ParseStreamHeader(std::span<const uint8_t> data, Stream& stream) {
    ByteReader bytes(data);
    stream.type = bytes.ReadBe32();
    stream.handler = bytes.ReadBe32();
    bytes.Skip(12);  // dwFlags, wPriority, wLanguage, dwInitialFrames
    stream.scale = bytes.ReadLe32();
    stream.rate = bytes.ReadLe32();
    stream.start = bytes.ReadLe32();
    bytes.Skip(16);  // dwLength, dwSuggestedBufferSize, dwQuality, dwSampleSize
    const auto left = static_cast<int16_t>(bytes.ReadLe16());
    const auto top = static_cast<int16_t>(bytes.ReadLe16());
    stream.frameWidth = static_cast<int16_t>(bytes.ReadLe16()) - left;
    stream.frameHeight = static_cast<int16_t>(bytes.ReadLe16()) - top;
}

// A format chunk whose size claims more than its list holds is read for the structure that its stream type gives
// (BITMAPINFOHEADER, or WAVEFORMATEX with the extra bytes that its cbSize counts), as far as the list holds it.
Status ReadFormat(const AVIChunk& format, Stream& stream) {
    const uint64_t held = format.EndPosition() - format.DataPosition();
    uint64_t size = held;
    if (format.CutShort() && stream.IsVideo()) size = std::min(held, kBitmapInfoHeaderSize);
    if (format.CutShort() && stream.IsAudio()) {
        size = std::min(held, kWaveFormatSize);
        std::vector<uint8_t> extraSize;
        if (held >= kWaveFormatExSize &&
            !Failed(LoadBytes(format.Reader(), format.DataPosition() + kWaveFormatSize, 2, extraSize))) {
            const uint64_t extended = kWaveFormatExSize + LoadLittleEndian<uint16_t>(extraSize.data());
            size = extended <= held ? extended : kWaveFormatExSize;
        }
    }
    return LoadBytes(format.Reader(), format.DataPosition(), size, stream.format);
}

// OpenDML 1.02, the video properties header: dwFrameAspectRatio, horizontal over vertical in its high and low words,
// of the active picture of dwFrameWidthInPixels by dwFrameHeightInLines. Where a term or a size is 0, or the chunk
// is cut short, they say nothing. The search does not move `list` on.
void ReadVideoProperties(const AVIChunk& list, Stream& stream) {
    constexpr size_t kAspectOffset = 20;
    AVIChunk rest = list;
    std::vector<uint8_t> properties;
    if (Failed(rest.ReadChunk(FourCc("vprp"), properties))) return;
    ByteReader bytes(properties);
    bytes.Skip(kAspectOffset);
    const uint32_t frameAspect = bytes.ReadLe32();
    const uint32_t width = bytes.ReadLe32();
    const uint32_t height = bytes.ReadLe32();
    if (bytes.Overrun() || width > INT_MAX || height > INT_MAX) return;
    stream.pixelAspect = PixelAspectOfDisplay(static_cast<int>(width), static_cast<int>(height), frameAspect >> 16,
                                              frameAspect & 0xFFFF);
}

Status ReadStream(AVIChunk& list, uint32_t number, uint32_t microSecondsPerFrame, Stream& stream,
                  std::string& failure) {
    std::vector<uint8_t> header;
    const std::string name = "stream header (\"strh\")" + OfStream(number);
    if (const Status status = ReadHeaderChunk(list, FourCc("strh"), name, header, failure); Failed(status)) {
        return status;
    }
    ParseStreamHeader(header, stream);
    // A unit of 0 seconds or of none: the pictures' period from the main header stands in, else 25 a second, as
    // ffmpeg reads such a file.
    if (stream.IsMedia() && (stream.scale == 0 || stream.rate == 0)) {
        stream.scale = microSecondsPerFrame == 0 ? 1 : microSecondsPerFrame;
        stream.rate = microSecondsPerFrame == 0 ? 25 : 1000000;
    }

    AVIChunk format = list;
    if (const Status status = list.FindChunk(FourCc("strf"), format); Failed(status)) {
        failure = "The stream list (\"strl\")" + OfStream(number) + At(list.DataPosition() - 12) +
                  " has no format chunk (\"strf\") after its stream header.";
        return status;
    }
    stream.formatPosition = format.DataPosition() - 8;
    if (const Status status = ReadFormat(format, stream); Failed(status)) {
        failure = "The format chunk (\"strf\")" + OfStream(number) + At(format.DataPosition() - 8) + " cannot be read.";
        return status;
    }

    if (stream.IsVideo()) ReadVideoProperties(list, stream);
    const Status status = list.ReadChunk(FourCc("indx"), stream.openDmlIndex);
    return status == Status::SyncNotFound || status == Status::NotEnoughData ? Status::Ok : status;
}

}  // namespace

uint32_t Stream::BlockAlign() const {
    ByteReader waveFormat(format);
    waveFormat.Skip(12);
    return IsAudio() ? waveFormat.ReadLe16() : 0;
}

Status ReadHeaders(DataReader& reader, Headers& headers, std::string& failure) {
    AVIChunk file(reader);
    AVIChunk form = file;
    AVIChunk headerList = file;
    std::vector<uint8_t> mainHeader;
    if (const Status status = file.FindList(FourCc("RIFF"), FourCc("AVI "), form); Failed(status)) {
        failure = "The file is not a RIFF form of type \"AVI \".";
        return status;
    }
    if (const Status status = form.FindList(FourCc("LIST"), FourCc("hdrl"), headerList); Failed(status)) {
        failure = "The file has no header list (\"hdrl\").";
        return status;
    }
    if (const Status status =
            ReadHeaderChunk(headerList, FourCc("avih"), "main header (\"avih\")", mainHeader, failure);
        Failed(status)) {
        return status;
    }

    ByteReader bytes(mainHeader);
    const uint32_t microSecondsPerFrame = bytes.ReadLe32();
    headers.maxBytesPerSecond = bytes.ReadLe32();
    bytes.Skip(20);  // dwPaddingGranularity, dwFlags, dwTotalFrames, dwInitialFrames, dwStreams
    bytes.Skip(4);   // dwSuggestedBufferSize
    headers.width = bytes.ReadLe32();
    headers.height = bytes.ReadLe32();

    // Every stream list of the header list is read, whatever the main header's dwStreams says, as ffmpeg reads them.
    // A list that claims more than the header list holds is searched for the next list. After one that claims
    // another size, the next is looked for where its last whole chunk ends, when it is not found where the size says.
    uint64_t resume = headerList.DataPosition();
    uint64_t fallback = resume;
    for (uint32_t number = 0;; ++number) {
        AVIChunk search = headerList;
        AVIChunk list = headerList;
        search.ResumeAt(resume);
        Status status = search.FindList(FourCc("LIST"), FourCc("strl"), list);
        if (status == Status::SyncNotFound && fallback != resume) {
            search = headerList;
            search.ResumeAt(fallback);
            status = search.FindList(FourCc("LIST"), FourCc("strl"), list);
        }
        if (status == Status::SyncNotFound && number > 0) break;
        if (Failed(status)) {
            failure =
                "The header list (\"hdrl\")" + At(headerList.DataPosition() - 12) + " holds no stream list (\"strl\").";
            return status;
        }
        resume = list.CutShort() ? list.DataPosition() : search.NextPosition();
        fallback = list.CutShort() ? resume : std::min(resume, list.ChildrenEnd());
        if (Failed(ReadStream(list, number, microSecondsPerFrame, headers.streams.emplace_back(), failure))) {
            return Status::InvalidStream;
        }
    }
    return Status::Ok;
}

}  // namespace qre::avi
