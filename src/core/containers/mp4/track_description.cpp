#include "core/containers/mp4/track_description.h"

#include "core/containers/mp4/video_config.h"
#include "core/syntax/aac/audio_specific_config.h"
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
    constexpr int kMaxSampleSize = 32;
    if (entry.sampleSize == 0 || entry.sampleSize % 8 != 0 || entry.sampleSize > kMaxSampleSize) return;
    description.type = TrackType::Pcm;
    description.audio->streamType = AudioStreamType::Lpcm;
    description.audio->bitsPerSample = entry.sampleSize;
    description.audio->bitrate = ClampToInt(uint64_t{entry.sampleRate} * entry.channelCount * entry.sampleSize);
}

void DescribeAmr(const SampleEntry& entry, TrackInfo& description) {
    description.type = TrackType::Speech;
    description.decoderConfig.assign(entry.amrConfig.begin(), entry.amrConfig.end());
    description.audio->streamType = AudioStreamType::AmrNarrowBand;
    description.audio->sampleFrequency = 8000;
    description.audio->channels = 1;
}

void ApplyAudioSpecificConfig(std::span<const uint8_t> bytes, AudioStreamInfo& audio) {
    BitReader bits(bytes);
    aac::AudioSpecificConfig config;
    if (!aac::DecodeAudioSpecificConfig(bits, config)) return;
    const int sampleRate = config.sbrPresent.value_or(false) ? config.ExtensionSampleRate() : config.CoreSampleRate();
    if (sampleRate != 0) audio.sampleFrequency = sampleRate;
    if (const int channels = aac::GetChannelCountFromConfig(config); channels != 0) audio.channels = channels;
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
    description.type = TrackTypeOf(audio.streamType);
    description.decoderConfig.assign(entry.decoderSpecificInfo.begin(), entry.decoderSpecificInfo.end());

    if (!entry.amrConfig.empty()) {
        DescribeAmr(entry, description);
    } else if (entry.IsPcm()) {
        DescribePcm(entry, description);
    } else if (description.type == TrackType::Aac) {
        ApplyAudioSpecificConfig(entry.decoderSpecificInfo, audio);
    } else if (description.type == TrackType::MpegAudio) {
        ApplyFirstMpegAudioHeader(firstSample, audio);
    }
    audio.channelMask = TrackChannelMask(audio.channels);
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
    description.type = TrackTypeOf(video.streamType);
    const auto config = description.type == TrackType::H264 ? entry.avcConfig : entry.decoderSpecificInfo;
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
    const bool rateIsStated = description.type == TrackType::Mpeg2Video && video.frameRate > 0;
    if (!rateIsStated && video.duration != 0) video.frameRate = track.tables.sampleCount / video.duration;
    return status;
}

}  // namespace qre::mp4
