#include "core/containers/mpeg2/frames/audio_header.h"

#include <optional>
#include <tuple>

#include "bitstream/byte_order.h"
#include "core/syntax/aac/adts.h"
#include "core/syntax/aac/audio_specific_config.h"
#include "core/syntax/aac/speaker_layout.h"
#include "core/syntax/ac3/frame_header.h"
#include "core/syntax/dts/frame_header.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre {
namespace {

using Bytes = std::span<const uint8_t>;

/// Enough for the header of every format here.
constexpr size_t kLongestHeader = dts::kHeaderBytes;
constexpr int kDecodedBitsPerSample = 16;

/// What a header says, and how the next one must look to confirm it.
struct Candidate {
    AudioStreamInfo audio;
    size_t frameSize = 0;
    uint32_t constantBits = 0;  // Of the first four bytes; 0 if no confirmation is needed.
    /// Whether the frames after it contradict this one, where the format can tell; nothing while the data does not
    /// hold enough of them.
    std::optional<bool> (*contradicted)(Bytes data) = nullptr;
};

// ATSC A/52 5.4.1.3, 5.4.2.1: fscod and bsid, which give the sampling rate, are the same in every syncframe. A first
// frame that the two after it contradict there, where they agree, is damaged, and does not describe the stream.
std::optional<bool> Ac3FrameContradicted(Bytes data) {
    const auto same = [](Bytes header, Bytes other) {
        constexpr size_t kFscodByte = 4;
        constexpr size_t kBsidByte = 5;
        return header[kFscodByte] >> 6 == other[kFscodByte] >> 6 && header[kBsidByte] >> 3 == other[kBsidByte] >> 3;
    };
    const auto first = ac3::ParseFrameHeader(data);
    if (!first) return false;
    if (first->FrameBytes() + ac3::kHeaderBytes > data.size()) return std::nullopt;
    const Bytes second = data.subspan(first->FrameBytes());
    const auto next = ac3::ParseFrameHeader(second);
    if (!next) return false;
    if (next->FrameBytes() + ac3::kHeaderBytes > second.size()) return std::nullopt;
    const Bytes third = second.subspan(next->FrameBytes());
    return ac3::ParseFrameHeader(third) && !same(data, second) && same(second, third);
}

using CandidateReader = std::optional<Candidate> (*)(Bytes data, AudioStreamInfo audio);

std::optional<Candidate> ReadAc3(Bytes data, AudioStreamInfo audio) {
    const auto header = ac3::ParseFrameHeader(data);
    if (!header) return std::nullopt;

    audio.channels = static_cast<int>(header->Channels());
    audio.channelMask = header->ChannelLayout();
    audio.sampleFrequency = static_cast<int>(header->SampleRate());
    audio.bitrate = static_cast<int>(header->BitRate());
    return Candidate{.audio = audio, .contradicted = Ac3FrameContradicted};
}

std::optional<Candidate> ReadDts(Bytes data, AudioStreamInfo audio) {
    const auto header = dts::ParseFrameHeader(data);
    if (!header) return std::nullopt;

    audio.channels = header->fullBandChannels > 0 ? static_cast<int>(header->fullBandChannels) : 2;
    audio.sampleFrequency = static_cast<int>(header->sampleRate);
    audio.bitrate = static_cast<int>(header->bitRate);
    return Candidate{audio};
}

std::optional<Candidate> ReadMpegAudio(Bytes data, AudioStreamInfo audio) {
    constexpr uint32_t kSyncVersionLayerAndRate = 0xFFFE0C00;
    const auto header = mpegaudio::ParseFrameHeader(data);
    if (!header) return std::nullopt;

    audio.streamType = mpegaudio::StreamTypeOf(*header);
    audio.channels = static_cast<int>(header->Channels());
    audio.sampleFrequency = static_cast<int>(header->SampleRate());
    audio.bitrate = static_cast<int>(header->BitRate());
    audio.isProtected = header->hasCrc;
    audio.mpegHeader = header->word;
    if (header->bitRateIndex != 0) return Candidate{audio, header->FrameBytes(), kSyncVersionLayerAndRate};

    // A free-format frame is measured by the header after it, which then confirms it. While none has been found in
    // less than the longest frame, the candidate waits as one whose next header lies beyond the data.
    if (const auto size = mpegaudio::MeasureFreeFormatFrame(data, *header)) {
        return Candidate{audio, *size, kSyncVersionLayerAndRate};
    }
    if (data.size() >= mpegaudio::kLongestFreeFormatFrame) return std::nullopt;
    return Candidate{audio, mpegaudio::kLongestFreeFormatFrame, kSyncVersionLayerAndRate};
}

std::optional<Candidate> ReadAdts(Bytes data, AudioStreamInfo audio) {
    constexpr uint32_t kSyncProfileAndRate = 0xFFFEFC00;
    const auto header = aac::ParseAdtsHeader(data);
    if (!header || header->fixed.layer != 0) return std::nullopt;

    audio.channels = aac::ChannelCountOfConfiguration(header->fixed.channelConfiguration);
    // Under channel configuration 0 a program_config_element at the start of the frame gives the channels.
    if (header->fixed.channelConfiguration == 0) {
        if (const auto program = aac::ReadLeadingProgramConfig(data)) {
            audio.channels = program->ChannelCount();
            audio.channelMask = aac::SpeakerMask(aac::BuildLayoutFromPce(*program));
        }
    }
    audio.sampleFrequency = aac::SamplingFrequency(header->fixed.samplingFrequencyIndex);
    audio.bitrate = 0;
    audio.isProtected = !header->fixed.protectionAbsent;
    // Encoders may exceed the decoder buffer of 6144 bits a channel, so the length is only held against the header.
    const int length = header->variable.frameLength;
    if (audio.sampleFrequency == 0 || length <= header->Size()) return std::nullopt;
    // Without one, the channels are left to the decoder, and the next frame that states them describes the stream.
    if (audio.channels == 0 && static_cast<size_t>(length) < data.size()) {
        if (const auto next = aac::ParseAdtsHeader(data.subspan(length))) {
            audio.channels = aac::ChannelCountOfConfiguration(next->fixed.channelConfiguration);
        }
    }
    return Candidate{audio, static_cast<size_t>(length), kSyncProfileAndRate};
}

AudioHeaderSearch Search(Bytes data, bool ended, CandidateReader read, AudioStreamInfo& audio) {
    size_t offset = 0;
    for (; offset + kLongestHeader <= data.size(); ++offset) {
        const Bytes rest = data.subspan(offset);
        const auto candidate = read(rest, audio);
        if (!candidate) continue;

        if (candidate->frameSize + sizeof(uint32_t) <= rest.size()) {
            const uint32_t next = LoadBigEndian<uint32_t>(&rest[candidate->frameSize]);
            if ((next ^ LoadBigEndian<uint32_t>(rest.data())) & candidate->constantBits) continue;
            const std::optional<bool> contradicted =
                candidate->contradicted ? candidate->contradicted(rest) : std::optional(false);
            if (!contradicted && !ended) break;
            if (contradicted.value_or(false)) continue;
        } else if (!ended) {
            break;
        } else if (candidate->frameSize > rest.size()) {
            continue;
        }
        audio = candidate->audio;
        audio.bitsPerSample = kDecodedBitsPerSample;
        return {true, offset};
    }
    return {false, offset};
}

void DescribeFromConfig(Bytes config, AudioStreamInfo& audio) {
    if (config.size() < 2) return;

    // The rate and the channels are read whatever the object type.
    BitReader bits(config);
    aac::AudioSpecificConfig parsed;
    std::ignore = aac::DecodeAudioSpecificConfig(bits, parsed);
    audio.sampleFrequency = parsed.CoreSampleRate();
    audio.channels = aac::GetChannelCountFromConfig(parsed);
    audio.bitsPerSample = kDecodedBitsPerSample;
}

}  // namespace

AudioHeaderSearch ParseAudioHeader(Bytes data, bool ended, TrackInfo& track) {
    switch (track.type) {
        case TrackType::Ac3: return Search(data, ended, ReadAc3, *track.audio);
        case TrackType::Dts: return Search(data, ended, ReadDts, *track.audio);
        case TrackType::MpegAudio: return Search(data, ended, ReadMpegAudio, *track.audio);
        case TrackType::Aac:
            if (track.audio->streamType == AudioStreamType::Aac) return Search(data, ended, ReadAdts, *track.audio);
            DescribeFromConfig(track.decoderConfig, *track.audio);
            return {true};
        default: return {true};
    }
}

}  // namespace qre
