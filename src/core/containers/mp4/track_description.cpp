#include "core/containers/mp4/track_description.h"

#include <array>
#include <bit>
#include <string>

#include "bitstream/start_code.h"
#include "core/containers/base/coded_size.h"
#include "core/containers/mp4/video_config.h"
#include "core/syntax/aac/audio_specific_config.h"
#include "core/syntax/mpeg4/video_object_layer.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre::mp4 {
namespace {

AudioStreamType AudioTypeOf(ObjectType type) {
    switch (type) {
        case ObjectType::Mpeg4Audio:
        case ObjectType::Mpeg2AacMain:
        case ObjectType::Mpeg2AacLowComplexity:
        case ObjectType::Mpeg2AacScalableRate: return AudioStreamType::AacMp4;
        case ObjectType::Mpeg1Audio: return AudioStreamType::Mpeg1Audio;
        case ObjectType::Mpeg2Audio: return AudioStreamType::Mpeg2Audio;
        default: return AudioStreamType::Unknown;
    }
}

VideoStreamType VideoTypeOf(ObjectType type) {
    if (type >= ObjectType::Mpeg2VideoSimple && type <= ObjectType::Mpeg2Video422) return VideoStreamType::Mpeg2;
    switch (type) {
        case ObjectType::Mpeg4Video: return VideoStreamType::Mpeg4;
        case ObjectType::Mpeg1Video: return VideoStreamType::Mpeg1;
        case ObjectType::Jpeg: return VideoStreamType::Mjpeg;
        case ObjectType::H264: return VideoStreamType::H264;
        case ObjectType::H263: return VideoStreamType::H263;
        case ObjectType::H261: return VideoStreamType::H261;
        case ObjectType::Avs: return VideoStreamType::Avs;
        default: return VideoStreamType::Unknown;
    }
}

void DescribePcm(const SampleEntry& entry, TrackInfo& description) {
    if (entry.pcm.bytes == 0) return;
    description.type = TrackType::Pcm;
    description.audio->streamType = AudioStreamType::Lpcm;
    description.audio->bitsPerSample = entry.pcm.DeliveredBits();
    description.audio->isFloat = entry.pcm.floatingPoint;
    description.audio->bitrate = ClampToInt(uint64_t{entry.sampleRate} * entry.channelCount * entry.sampleSize);
}

// ISO/IEC 14496-12, 8.5.2: the four characters of the entry's type, as a container names a coding that is not read.
std::string EntryName(uint32_t format) {
    std::string name = "sample entry \"";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto letter = static_cast<char>(format >> shift & 0xFF);
        name += letter >= 0x20 && letter < 0x7F ? letter : '?';
    }
    return name + "\"";
}

void DescribeAmr(const SampleEntry& entry, TrackInfo& description) {
    description.type = TrackType::Speech;
    description.decoderConfig.assign(entry.amrConfig.begin(), entry.amrConfig.end());
    description.audio->streamType = AudioStreamType::AmrNarrowBand;
    description.audio->sampleFrequency = 8000;
    description.audio->channels = 1;
}

// False when the configuration is missing or damaged.
bool ApplyAudioSpecificConfig(std::span<const uint8_t> bytes, AudioStreamInfo& audio) {
    BitReader bits(bytes);
    aac::AudioSpecificConfig config;
    if (bytes.empty() || !aac::DecodeAudioSpecificConfig(bits, config)) return false;
    const int sampleRate = config.sbrPresent.value_or(false) ? config.ExtensionSampleRate() : config.CoreSampleRate();
    if (sampleRate != 0) audio.sampleFrequency = sampleRate;
    if (const int channels = aac::GetChannelCountFromConfig(config); channels != 0) audio.channels = channels;
    // Under channel configuration 0 the program configuration places the channels, as the decoder outputs them.
    const uint32_t speakers = config.channelConfiguration == 0 ? aac::GetChannelMaskFromConfig(config) : 0;
    if (std::popcount(speakers) == audio.channels) audio.channelMask = speakers;
    return true;
}

// ISO/IEC 14496-3, 1.6.2.1: the configuration of Low Complexity AAC at the sample entry's rate and channels, as a
// decoder assumes it for raw frames that come without one. Empty where the entry's values fit no configuration.
std::vector<uint8_t> AssumedAudioSpecificConfig(const SampleEntry& entry) {
    constexpr int kLargestChannelConfiguration = 2;  // Beyond stereo, the channels' order is not known.
    if (entry.sampleRate == 0 || entry.channelCount == 0 || entry.channelCount > kLargestChannelConfiguration) {
        return {};
    }
    aac::AudioSpecificConfig config;
    config.audioObjectType = aac::ObjectType::LC;
    config.samplingFrequencyIndex = aac::SamplingFrequencyIndex(entry.sampleRate);
    config.samplingFrequency = entry.sampleRate;
    config.channelConfiguration = entry.channelCount;
    std::array<uint8_t, 16> storage{};
    BitWriter bits(storage);
    if (!aac::EncodeAudioSpecificConfig(bits, config)) return {};
    const auto written = bits.Flush();
    return {written.begin(), written.end()};
}

// ISO/IEC 14496-14, 5.6: "mp4a" holds MPEG-4 or MPEG-1/2 audio, as its "esds" says. Where that is damaged, the first
// sample tells MPEG audio by its frame header, and anything else is taken for AAC, as ffmpeg takes it.
AudioStreamType GuessedAudioType(std::span<const uint8_t> firstSample) {
    const auto header = mpegaudio::ParseFrameHeader(firstSample);
    return header ? mpegaudio::StreamTypeOf(*header) : AudioStreamType::AacMp4;
}

void ApplyFirstMpegAudioHeader(std::span<const uint8_t> sample, AudioStreamInfo& audio) {
    for (; !sample.empty(); sample = sample.subspan(1)) {
        const auto header = mpegaudio::ParseFrameHeader(sample);
        if (!header) continue;
        audio.channels = static_cast<int>(header->Channels());
        audio.sampleFrequency = static_cast<int>(header->SampleRate());
        audio.streamType = mpegaudio::StreamTypeOf(*header);
        return;
    }
}

// ISO/IEC 14496-2, 6.2.2: the visual object sequence or video object layer that opens the headers among `bytes`, to
// their end.
std::span<const uint8_t> HeadersIn(std::span<const uint8_t> bytes) {
    constexpr uint8_t kSequenceStart = 0xB0;
    const auto rest =
        AfterStartCodeIf(bytes, [](uint8_t code) { return code == kSequenceStart || mpeg4::IsLayerStartCode(code); });
    return rest ? bytes.last(rest->size() + 4) : std::span<const uint8_t>();
}

// ISO/IEC 14496-12: the pixel that "pasp" gives (12.1.4), else the one of the sample entry's picture shown at the
// track header's size (8.3.2) where the two differ; 0:0 where neither says, so that the stream's own holds. A track
// header that repeats a sample entry's size that the stream contradicts says nothing of the pixel, as for ffprobe.
AspectRatio ContainerPixelAspect(const Track& track) {
    const SampleEntry& entry = track.sampleEntry;
    if (entry.pixelAspect.x != 0) return ReducedAspect(entry.pixelAspect.x, entry.pixelAspect.y);
    const bool resized = track.displayWidth != 0 && track.displayHeight != 0 &&
                         (track.displayWidth != entry.width || track.displayHeight != entry.height);
    return resized ? PixelAspectOfDisplay(entry.width, entry.height, track.displayWidth, track.displayHeight)
                   : AspectRatio{};
}

}  // namespace

void DescribeAudioTrack(const Track& track, std::span<const uint8_t> firstSample, TrackInfo& description) {
    const SampleEntry& entry = track.sampleEntry;
    AudioStreamInfo& audio = description.audio.emplace();
    audio.streamId = track.id;
    audio.duration = track.timing.DurationInSeconds();
    audio.channels = entry.channelCount;
    audio.sampleFrequency = entry.sampleRate;
    audio.bitsPerSample = 16;
    audio.bitrate = ClampToInt(entry.averageBitrate);
    audio.isProtected = entry.format == FourCc("drms");
    audio.streamType = AudioTypeOf(entry.objectType);
    const bool guessed = audio.streamType == AudioStreamType::Unknown && entry.format == FourCc("mp4a");
    if (guessed) audio.streamType = GuessedAudioType(firstSample);
    description.type = TrackTypeOf(audio.streamType);
    description.decoderConfig.assign(entry.decoderSpecificInfo.begin(), entry.decoderSpecificInfo.end());

    if (!entry.amrConfig.empty()) {
        DescribeAmr(entry, description);
    } else if (entry.IsPcm()) {
        DescribePcm(entry, description);
    } else if (description.type == TrackType::Aac) {
        // A configuration that the damage to "esds" may have shifted is not trusted; one that is merely of a kind not
        // read is left for the decoder to refuse.
        const bool read = ApplyAudioSpecificConfig(entry.decoderSpecificInfo, audio);
        if (entry.decoderSpecificInfo.empty() || (guessed && !read)) {
            description.decoderConfig = AssumedAudioSpecificConfig(entry);
        }
    } else if (description.type == TrackType::MpegAudio) {
        ApplyFirstMpegAudioHeader(firstSample, audio);
    }
    if (audio.channelMask == 0 || description.type != TrackType::Aac)
        audio.channelMask = TrackChannelMask(audio.channels);
    if (description.type == TrackType::Unknown) description.unreadCoding = EntryName(entry.format);
}

Status DescribeVideoTrack(const Track& track, std::span<const uint8_t> firstSample, TrackInfo& description) {
    const SampleEntry& entry = track.sampleEntry;
    VideoStreamInfo& video = description.video.emplace();
    video.streamId = track.id;
    video.duration = track.timing.DurationInSeconds();
    video.width = entry.width;
    video.height = entry.height;
    video.aspectRatioX = 1;
    video.aspectRatioY = 1;
    video.displayMatrix = track.displayMatrix;
    video.colorFormat = ColorFormat::YUV420;
    video.bitrate = ClampToInt(entry.averageBitrate);
    video.streamType = VideoTypeOf(entry.objectType);
    // ISO/IEC 14496-14, 5.6: "mp4v" holds MPEG-4 Visual unless its "esds" says otherwise; where that is damaged, it is
    // taken for MPEG-4 Visual, as ffmpeg takes it, and configured by the headers that the box still holds.
    const bool guessed = video.streamType == VideoStreamType::Unknown && entry.format == FourCc("mp4v");
    if (guessed) video.streamType = VideoStreamType::Mpeg4;
    description.type = TrackTypeOf(video.streamType);
    auto config = description.type == TrackType::H264 ? entry.avcConfig : entry.decoderSpecificInfo;
    if (guessed && Failed(ParseMpeg4VideoConfig(config, firstSample, video)))
        config = HeadersIn(entry.elementaryStreamBox);
    description.decoderConfig.assign(config.begin(), config.end());

    Status status = Status::Ok;
    if (description.type == TrackType::H264) {
        video.streamSubType = VideoStreamSubType::Avc1;
        ParseAvcConfig(config, firstSample, video);
    } else if (description.type == TrackType::Mpeg4Video && !config.empty()) {
        status = ParseMpeg4VideoConfig(config, firstSample, video);
    } else if (description.type == TrackType::Mpeg1Video || description.type == TrackType::Mpeg2Video) {
        status = ParseMpeg2VideoConfig(config, firstSample, video);
    }
    // Where the decoder configuration says nothing of the size, the stream's own first header does, over the sample
    // entry's (H.263 has no configuration; MPEG-4 may carry its layer in the first sample).
    const bool unconfigured = description.type == TrackType::Mpeg4Video && config.empty();
    if (unconfigured || description.type == TrackType::H263) {
        if (const auto coded = FindCodedSize(description.type, firstSample)) {
            video.width = coded->width;
            video.height = coded->height;
            video.colorFormat = coded->colorFormat;
            video.colour.fullRange = coded->fullRange;
            SetPixelAspect(description.type, coded->pixelAspect, video);
        }
    }
    SetPixelAspect(description.type, ContainerPixelAspect(track), video);
    const bool rateIsStated = description.type == TrackType::Mpeg2Video && video.frameRate > 0;
    if (!rateIsStated && video.duration != 0) video.frameRate = track.tables.sampleCount / video.duration;
    if (description.type == TrackType::Unknown) description.unreadCoding = EntryName(entry.format);
    return status;
}

void DescribeBitRateFromSamples(TrackIndex& samples, TrackInfo& description) {
    int* bitrate = description.audio   ? &description.audio->bitrate
                   : description.video ? &description.video->bitrate
                                       : nullptr;
    const double duration = description.audio   ? description.audio->duration
                            : description.video ? description.video->duration
                                                : 0.0;
    if (bitrate == nullptr || *bitrate != 0 || !(duration > 0)) return;
    uint64_t bytes = 0;
    for (const IndexEntry& entry : samples.Entries()) bytes += entry.size;
    const double rate = static_cast<double>(bytes) * 8 / duration;
    *bitrate = rate < INT32_MAX ? static_cast<int>(rate + 0.5) : INT32_MAX;
}

void EndWithEditList(const Track& track, const Timing& movie, TrackInfo& description) {
    double* duration = description.audio   ? &description.audio->duration
                       : description.video ? &description.video->duration
                                           : nullptr;
    if (duration == nullptr || !track.edits || track.edits->onlySegmentDuration == 0) return;
    // A media time beyond the media is not followed (see `PlaceTracks`), and neither is its segment.
    if (static_cast<uint64_t>(track.edits->mediaTime) > track.timing.duration) return;
    const double shown = movie.Seconds(static_cast<double>(track.edits->onlySegmentDuration));
    if (shown > 0 && shown < *duration) *duration = shown;
}

}  // namespace qre::mp4
