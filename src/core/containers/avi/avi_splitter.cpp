#include "core/containers/avi/avi_splitter.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "bitstream/start_code.h"
#include "core/containers/avi/key_frames.h"
#include "core/containers/avi/picture_order.h"
#include "core/containers/avi/stream_description.h"
#include "core/containers/base/coded_size.h"
#include "core/syntax/aac/audio_specific_config.h"
#include "core/syntax/ac3/frame_header.h"
#include "core/syntax/h264/configuration_record.h"
#include "core/syntax/mpeg4/video_object_layer.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre {

Status AVISplitter::Init(SplitterParams* params) {
    if (reader_ != nullptr) return Status::Failed;
    if (params == nullptr || params->dataReader == nullptr) return Status::NullArgument;
    failure_.clear();
    Status status = Attach(*params, SystemStreamType::Avi);
    if (status == Status::Unsupported) failure_ = UnknownSizeFailure("AVI");
    if (!Failed(status)) status = ReadTracks();
    if (!Failed(status)) status = Run();

    MediaData firstSample;
    for (uint32_t track = 0; !Failed(status) && track < info_.tracks.size(); ++track) {
        status = CheckNextData(&firstSample, track);
        // A stream that the index gives no chunk is present and empty, not damage.
        if (status == Status::EndOfStream && info_.tracks[track]->type == TrackType::Unknown) status = Status::Ok;
        if (Failed(status) && failure_.empty()) {
            failure_ = "Stream " + std::to_string(track) + " has no chunk that can be read where its index places it.";
        }
    }
    if (Failed(status)) static_cast<void>(Close());
    if (Failed(status) && !failure_.empty() && status != Status::OutOfMemory) status = Status::InvalidStream;
    return status;
}

namespace {

constexpr size_t kBitmapHeaderSize = 40;

// ISO/IEC 14496-15, 5.3.2: whether the lengths of `lengthSize` bytes before the NAL units of `chunk` fill it, none of
// them empty.
bool UnitsFill(std::span<const uint8_t> chunk, int lengthSize) {
    const auto size = static_cast<size_t>(lengthSize);
    while (!chunk.empty()) {
        if (chunk.size() < size) return false;
        uint64_t length = 0;
        for (const uint8_t byte : chunk.first(size)) length = length << 8 | byte;
        if (length == 0 || length > chunk.size() - size) return false;
        chunk = chunk.subspan(size + static_cast<size_t>(length));
    }
    return true;
}

}  // namespace

// H.264 in AVI comes as a byte stream (Annex B), or as in MP4: the configuration record of an "avcC" box after
// BITMAPINFOHEADER, and chunks of NAL units behind lengths, as ffmpeg copies an MP4's stream under the code "avc1".
// The first chunk tells which. Then the track is described as MP4 describes it, its decoder configured by the record.
void AVISplitter::TakeAvcConfiguration(const avi::Stream& stream, avi::StreamIndex& index, TrackInfo& description) {
    constexpr uint32_t kLargestLook = 1 << 20;
    if (description.type != TrackType::H264) return;
    const std::span<const uint8_t> format(stream.format);
    const auto extraData = format.subspan(std::min(format.size(), kBitmapHeaderSize));
    // ISO/IEC 14496-15, 5.3.3.1.2: configurationVersion 1.
    const auto record =
        extraData.empty() || extraData[0] != 1 ? std::nullopt : h264::ParseConfigurationRecord(extraData);
    if (!record || record->sps.empty()) return;
    static_cast<void>(index.index.GetFirstEntry());
    std::vector<uint8_t> chunk;
    for (const IndexEntry& entry : index.index.Entries()) {
        if (entry.size == 0) continue;
        // A chunk too large to look at whole is taken for what the record says.
        const bool whole = entry.size <= kLargestLook;
        if (whole && Failed(LoadBytes(*reader_, entry.position, entry.size, chunk))) return;
        if (whole && !UnitsFill(chunk, record->lengthSize)) return;
        break;
    }
    description.video->streamSubType = VideoStreamSubType::Avc1;
    description.decoderConfig.assign(extraData.begin(), extraData.end());
}

// The stream's own headers, after the bitmap header or in its first chunk, code the size that BITMAPINFOHEADER only
// repeats, and the samples' layout and range; where the two differ, the stream's holds, as for ffmpeg. Where the first
// chunk's headers are damaged, the first intact ones that a later key frame repeats decide, and an MPEG-4 stream that
// has none before its chunks gets them as its decoder's configuration, so that the pictures before them are decoded
// too.
void AVISplitter::TakeCodedSize(const avi::Stream& stream, avi::StreamIndex& index, TrackInfo& description) {
    constexpr uint32_t kLargestLook = 1 << 20;
    constexpr size_t kKeyFramesLooked = 16;
    const std::span<const uint8_t> format(stream.format);
    const auto extraData = format.subspan(std::min(format.size(), kBitmapHeaderSize));
    auto coded = FindCodedSize(description.type, extraData);
    // The configuration record's first sequence parameter set, as a byte stream would give it.
    const auto record = avi::H264LengthSize(description) != 0
                            ? h264::ParseConfigurationRecord(description.decoderConfig)
                            : std::nullopt;
    if (record && !record->sps.empty()) {
        std::vector<uint8_t> sps = {0, 0, 0, 1};
        sps.insert(sps.end(), record->sps.front().begin(), record->sps.front().end());
        coded = FindCodedSize(description.type, sps);
    }
    // Headers after the bitmap header configure the decoder: a writer that puts them there need not repeat them in
    // the chunks.
    if (coded && description.type == TrackType::Mpeg4Video)
        description.decoderConfig.assign(extraData.begin(), extraData.end());
    std::vector<uint8_t> chunk;
    static_cast<void>(index.index.GetFirstEntry());
    size_t looked = 0;  // The first chunk, then key frames.
    ColorFormat jpegFormat = ColorFormat::None;
    for (const IndexEntry& entry : index.index.Entries()) {
        if (coded || looked > kKeyFramesLooked || (looked > 0 && !CodesSize(description.type))) break;
        if (looked > 0 && !entry.keyFrame) continue;
        ++looked;
        if (Failed(LoadBytes(*reader_, entry.position, std::min(entry.size, kLargestLook), chunk))) continue;
        // BITMAPINFOHEADER does not say how a JPEG's samples are laid out; its first image does.
        if (description.type == TrackType::Mjpeg && looked == 1) jpegFormat = JpegColorFormat(chunk);
        coded = FindCodedSize(description.type, chunk);
        if (!coded || looked == 1 || !extraData.empty() || description.type != TrackType::Mpeg4Video) continue;
        const auto vop = AfterStartCode(chunk, mpeg4::kVopStartCode);
        description.decoderConfig.assign(chunk.begin(), chunk.end() - (vop ? vop->size() + 4 : 0));
    }
    if (jpegFormat != ColorFormat::None) description.video->colorFormat = jpegFormat;
    if (!coded) return;
    description.video->width = coded->width;
    description.video->height = coded->height;
    // BITMAPINFOHEADER says neither the layout nor the range of the samples, which the decoder's output keeps.
    description.video->colorFormat = coded->colorFormat;
    description.video->colour.fullRange = coded->fullRange;
    // The stream's pixel, where the video properties gave none.
    if (description.video->aspectRatioX == 0 || description.video->aspectRatioY == 0)
        SetPixelAspect(description.type, coded->pixelAspect, *description.video);
}

namespace {

// The channels that the first frame header of MPEG audio in `chunk` codes (ISO/IEC 11172-3, 2.4.1.3); 0 where none is
// found. A header counts only where the next frame, if the chunk holds its start, begins with a header of the same
// stream.
int FirstFrameChannels(std::span<const uint8_t> chunk) {
    for (size_t at = 0; at + mpegaudio::kHeaderBytes <= chunk.size(); ++at) {
        const auto rest = chunk.subspan(at);
        const auto header = mpegaudio::ParseFrameHeader(rest);
        if (!header) continue;
        const size_t length = header->FrameBytes();
        if (length == 0 || length + mpegaudio::kHeaderBytes > rest.size()) return static_cast<int>(header->Channels());
        const auto next = mpegaudio::ParseFrameHeader(rest.subspan(length));
        if (next && next->SameStreamAs(*header)) return static_cast<int>(header->Channels());
    }
    return 0;
}

// The speakers of the first AC-3 frame in `chunk` (A/52, 5.4.2.3 acmod and 5.4.2.7 lfeon); nothing where none is
// found. A header counts only where the frame that it gives is followed by another, or by the end of the chunk.
std::optional<ac3::FrameHeader> FirstAc3Frame(std::span<const uint8_t> chunk) {
    for (size_t at = 0; at + ac3::kHeaderBytes <= chunk.size(); ++at) {
        const auto rest = chunk.subspan(at);
        const auto header = ac3::ParseFrameHeader(rest);
        if (!header) continue;
        const size_t length = header->FrameBytes();
        if (length == 0 || length + ac3::kHeaderBytes > rest.size()) return header;
        if (ac3::ParseFrameHeader(rest.subspan(length))) return header;
    }
    return std::nullopt;
}

}  // namespace

// WAVEFORMATEX's nChannels only repeats what each frame codes: of MPEG audio, where a writer or damage leaves it 0,
// the first chunk's frame header gives it, as it does for ffmpeg; of AC-3, the first frame's acmod and lfeon decide
// whatever the header says, as in every other container.
void AVISplitter::TakeChannelCount(avi::StreamIndex& index, TrackInfo& description) {
    constexpr uint32_t kLargestLook = 1 << 16;
    const TrackType type = description.type;
    if (!description.audio) return;
    const bool ac3 = description.audio->streamType == AudioStreamType::Ac3;
    if (!ac3 && (description.audio->channels != 0 || type != TrackType::MpegAudio)) return;
    static_cast<void>(index.index.GetFirstEntry());
    const auto entries = index.index.Entries();
    if (entries.empty()) return;
    std::vector<uint8_t> chunk;
    const IndexEntry& first = *entries.begin();
    if (Failed(LoadBytes(*reader_, first.position, std::min(first.size, kLargestLook), chunk))) return;
    if (ac3) {
        const auto header = FirstAc3Frame(chunk);
        if (!header) return;
        description.audio->channels = static_cast<int>(header->Channels());
        description.audio->channelMask = header->ChannelLayout();
        return;
    }
    const int channels = FirstFrameChannels(chunk);
    if (channels == 0) return;
    description.audio->channels = channels;
    description.audio->channelMask = TrackChannelMask(channels);
}

// AAC in AVI comes as ADTS frames, or raw, with its AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1) in the bytes that
// follow WAVEFORMATEX, as ffmpeg writes it under format tag 0x00FF. The first chunk tells which: raw frames are
// described by that configuration, as in MP4, and raw frames without one cannot be decoded or copied, and are listed
// as not read.
void AVISplitter::TakeAacConfiguration(const avi::Stream& stream, avi::StreamIndex& index, TrackInfo& description) {
    constexpr size_t kWaveFormatSize = 18;
    constexpr size_t kExtraSizeAt = 16;
    constexpr size_t kAdtsHeaderSize = 7;
    if (description.type != TrackType::Aac || !description.audio) return;
    static_cast<void>(index.index.GetFirstEntry());
    const auto entries = index.index.Entries();
    if (entries.empty()) return;
    std::vector<uint8_t> chunk;
    const IndexEntry& first = *entries.begin();
    if (Failed(LoadBytes(*reader_, first.position, std::min<uint32_t>(first.size, kAdtsHeaderSize), chunk))) return;
    const bool adts = chunk.size() >= 2 && chunk[0] == 0xFF && (chunk[1] & 0xF6) == 0xF0;
    if (adts) return;

    const std::span<const uint8_t> format(stream.format);
    std::span<const uint8_t> extra;
    if (format.size() > kWaveFormatSize) {
        const size_t declared = LoadLittleEndian<uint16_t>(format.data() + kExtraSizeAt);
        extra = format.subspan(kWaveFormatSize, std::min(declared, format.size() - kWaveFormatSize));
    }
    BitReader bits(extra);
    aac::AudioSpecificConfig config;
    if (extra.empty() || !aac::DecodeAudioSpecificConfig(bits, config)) {
        const uint16_t tag = format.size() >= 2 ? LoadLittleEndian<uint16_t>(format.data()) : 0;
        constexpr char kDigits[] = "0123456789ABCDEF";
        std::string hex = "0x";
        for (int shift = 12; shift >= 0; shift -= 4) hex += kDigits[tag >> shift & 15];
        description.unreadCoding = "AAC without ADTS headers or an AudioSpecificConfig (format tag " + hex + ")";
        return;
    }
    AudioStreamInfo& audio = *description.audio;
    audio.streamType = AudioStreamType::AacMp4;
    const int sampleRate = config.sbrPresent.value_or(false) ? config.ExtensionSampleRate() : config.CoreSampleRate();
    if (sampleRate != 0) audio.sampleFrequency = sampleRate;
    if (const int channels = aac::GetChannelCountFromConfig(config); channels != 0) {
        audio.channels = channels;
        // Under channel configuration 0 the program configuration places the channels, as the decoder outputs them.
        const uint32_t speakers = config.channelConfiguration == 0 ? aac::GetChannelMaskFromConfig(config) : 0;
        audio.channelMask = std::popcount(speakers) == channels ? speakers : TrackChannelMask(channels);
    }
    description.decoderConfig.assign(extra.begin(), extra.end());
}

Status AVISplitter::ReadTracks() {
    avi::Headers headers;
    std::vector<avi::StreamIndex> indexes;
    if (const Status status = avi::ReadHeaders(*reader_, headers, failure_); Failed(status)) return status;
    if (const Status status = avi::BuildIndexes(*reader_, headers, indexes, failure_); Failed(status)) return status;
    // Else each stream would be left undescribed, as one that a writer declares and gives no data, and the caller
    // would find nothing to connect.
    if (!headers.streams.empty() &&
        std::ranges::all_of(indexes, [](const auto& index) { return index.largestChunk == 0; })) {
        failure_ = "No stream has a chunk with data, neither in the index nor in the list of chunks (\"movi\").";
        return Status::InvalidStream;
    }

    info_.duration = 0.0;
    for (uint32_t number = 0; number < headers.streams.size(); ++number) {
        avi::StreamIndex& index = indexes[number];
        auto description = std::make_unique<TrackInfo>();
        description->streamId = number;
        description->enabled = true;
        if (headers.streams[number].IsMedia() && headers.streams[number].format.empty()) {
            failure_ = "The format chunk (\"strf\") of stream " + std::to_string(number) + " at byte " +
                       std::to_string(headers.streams[number].formatPosition) + " is empty.";
            return Status::InvalidStream;
        }
        Status status = avi::DescribeStream(headers, headers.streams[number], index, *description);
        if (!Failed(status) && description->video) TakeAvcConfiguration(headers.streams[number], index, *description);
        if (!Failed(status) && description->video && index.keyFramesUnknown) {
            avi::MarkKeyFrames(*reader_, description->type, index.index, avi::H264LengthSize(*description));
        }
        if (!Failed(status)) status = avi::TimeInDisplayOrder(*reader_, *description, index.index);
        if (Failed(status)) return status;
        if (description->video) TakeCodedSize(headers.streams[number], index, *description);
        if (description->audio) TakeChannelCount(index, *description);
        if (description->audio) TakeAacConfiguration(headers.streams[number], index, *description);
        if (index.largestChunk == 0) {
            // Writers declare streams that they then give no data (an audio stream of a silent capture): such a
            // stream has nothing to describe and is left for the caller to ignore, as an unknown one is.
            description->type = TrackType::Unknown;
            description->audio.reset();
            description->video.reset();
            description->unreadCoding.clear();
        }
        info_.duration = std::max(info_.duration, index.duration);
        AddTrack(std::move(description), std::move(index.index));
    }
    return Status::Ok;
}

}  // namespace qre
