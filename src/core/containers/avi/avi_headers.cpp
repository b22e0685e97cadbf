#include "core/containers/avi/avi_headers.h"

#include "bitstream/byte_reader.h"
#include "core/containers/avi/avi_chunk.h"

namespace qre::avi {
namespace {

// Of both "avih" and "strh".
constexpr size_t kHeaderSize = 56;

Status ReadHeaderChunk(AVIChunk& parent, uint32_t id, std::vector<uint8_t>& data) {
    if (const Status status = parent.ReadChunk(id, data); Failed(status)) return status;
    return data.size() < kHeaderSize ? Status::NotEnoughData : Status::Ok;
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

Status ReadStream(AVIChunk& headerList, Stream& stream) {
    AVIChunk list = headerList;
    std::vector<uint8_t> header;
    if (const Status status = headerList.FindList(FourCc("LIST"), FourCc("strl"), list); Failed(status)) return status;
    if (const Status status = ReadHeaderChunk(list, FourCc("strh"), header); Failed(status)) return status;
    ParseStreamHeader(header, stream);
    if (stream.IsMedia() && (stream.scale == 0 || stream.rate == 0)) return Status::InvalidStream;
    if (const Status status = list.ReadChunk(FourCc("strf"), stream.format); Failed(status)) return status;

    const Status status = list.ReadChunk(FourCc("indx"), stream.openDmlIndex);
    return status == Status::SyncNotFound || status == Status::NotEnoughData ? Status::Ok : status;
}

}  // namespace

uint32_t Stream::BlockAlign() const {
    ByteReader waveFormat(format);
    waveFormat.Skip(12);
    return IsAudio() ? waveFormat.ReadLe16() : 0;
}

Status ReadHeaders(DataReader& reader, Headers& headers) {
    AVIChunk file(reader);
    AVIChunk form = file;
    AVIChunk list = file;
    std::vector<uint8_t> mainHeader;
    if (const Status status = file.FindList(FourCc("RIFF"), FourCc("AVI "), form); Failed(status)) return status;
    if (const Status status = form.FindList(FourCc("LIST"), FourCc("hdrl"), list); Failed(status)) return status;
    if (const Status status = ReadHeaderChunk(list, FourCc("avih"), mainHeader); Failed(status)) return status;

    ByteReader bytes(mainHeader);
    bytes.Skip(4);  // dwMicroSecPerFrame
    headers.maxBytesPerSecond = bytes.ReadLe32();
    bytes.Skip(16);  // dwPaddingGranularity, dwFlags, dwTotalFrames, dwInitialFrames
    const uint32_t streamCount = bytes.ReadLe32();
    bytes.Skip(4);  // dwSuggestedBufferSize
    headers.width = bytes.ReadLe32();
    headers.height = bytes.ReadLe32();

    for (uint32_t number = 0; number < streamCount; ++number) {
        if (const Status status = ReadStream(list, headers.streams.emplace_back()); Failed(status)) return status;
    }
    return Status::Ok;
}

}  // namespace qre::avi
