/*
 * Opens a WAVE stream and describes the audio in it. WavHeader::parse reads the chunks,
 * describeAudio turns the parsed format into stream settings, and setOpen receives the byte range
 * of the data with its block and read sizes. The helpers divide by the sample rate and the byte
 * rate without a check, so they may run only after parse has succeeded, which rules out zeros
 * there. Seeking needs an open demuxer.
 */
#include "audio/wav/wav_demuxer.h"

#include <algorithm>
#include <bit>
#include <string>

#include "audio/wav/wav_header.h"
#include "audio/wav/wav_info.h"
#include "core/syntax/channel_layout.h"

namespace dazud::codecs {
namespace {

constexpr int32_t kBlocksPerRead = 1024;

void describeCoding(const WavFormat& format, AudioStreamInfo& audio) {
    audio.setStreamSubType(StreamSubType::None);
    audio.setBitrateMode(BitrateMode::CBR);
    switch (format.tag) {
        case WavTag::Pcm:
            audio.setStreamType(StreamType::LPCM);
            // WAVE stores samples of up to 8 bits unsigned and wider ones signed, so the flag
            // hangs on the size alone.
            audio.setPcmFlags(format.bitsPerSample == 8 ? kPcmUnsigned : 0);
            break;
        case WavTag::Float:
            audio.setStreamType(StreamType::LPCM);
            audio.setPcmFlags(kPcmFloat);
            break;
        case WavTag::ALaw: audio.setStreamType(StreamType::ALAW_PCM); break;
        case WavTag::MuLaw: audio.setStreamType(StreamType::MULAW_PCM); break;
        case WavTag::G726:
            audio.setStreamType(StreamType::G726_ADPCM);
            audio.setStreamSubType(StreamSubType::G726_MSB_First);
            break;
        default: {
            // A codec that WAVE carries but the library does not read, named by its tag (RFC 2361).
            constexpr char kDigits[] = "0123456789ABCDEF";
            const auto tag = static_cast<uint16_t>(format.tag);
            constexpr uint16_t kExtensible = 0xFFFE;  // Whose subformat's GUID is none that the reader knows.
            std::string name = tag == kExtensible ? "WAVE_FORMAT_EXTENSIBLE of a subformat" : "format tag 0x";
            // Four hex digits, highest first: the tag 0x0055 ends the name with 0055. The
            // extensible tag adds none, as its name is complete.
            for (int shift = 12; shift >= 0 && tag != kExtensible; shift -= 4) name += kDigits[tag >> shift & 15];
            audio.setBitrateMode(BitrateMode::Unknown);
            audio.setUnreadFormat(std::move(name));
            break;
        }
    }
}

// The speakers that an extensible format gives for every channel, else those that the count implies. Three channels
// imply none: taken as 2.1 they would be coded with an LFE that nothing named, where encoders read them as 3.0.
int32_t layoutOf(const WavFormat& format) {
    // A mask counts only with one bit for each channel: 0x3 serves 2 channels, but with 6 it is
    // dropped for the default layout.
    const bool named = format.channelMask != 0 && std::popcount(format.channelMask) == format.channels;
    if (!named && format.channels == 3) return 0;
    return static_cast<int32_t>(named ? format.channelMask : qre::DefaultChannelLayout(format.channels));
}

RefPtr<AudioStreamInfo> describeAudio(const WavHeader& header) {
    const WavFormat& format = header.format;
    // Plain PCM ignores the "fact" count, since its frames follow from the data: 176400 bytes at
    // 44100 Hz with a block align of 4 are 44100 frames, or 1 second. Other tags fall back on the
    // same sum when the count is 0.
    const bool counted = format.tag != WavTag::Pcm && header.sampleCount != 0;
    const uint64_t frames = counted ? header.sampleCount : format.framesIn(header.dataSize);

    auto audio = createAudioStreamInfo();
    // Multiplied in 64 bits and capped: a byte rate of 0x20000000 times 8 would wrap to 0 in 32
    // bits.
    audio->setBitrate(static_cast<int32_t>(std::min<int64_t>(int64_t{format.averageBytesPerSecond} * 8, INT32_MAX)));
    audio->setBitsPerSample(format.bitsPerSample);
    audio->setChannels(format.channels);
    audio->setChannelLayout(layoutOf(format));
    audio->setBytesPerFrame(format.blockAlign);
    audio->setSampleRate(static_cast<int32_t>(format.sampleRate));
    audio->setDuration(static_cast<double>(frames) / format.sampleRate);
    describeCoding(format, *audio);
    return audio;
}

// A coded block of many samples is read on its own.
int32_t readBytesOf(const WavFormat& format) {
    // The bytes of one sample of every channel, rounded up. Mono at 4 bits gives 1, so a block
    // align of 1 is read 1024 blocks at a time, and one of 256 a single block at a time.
    const int64_t frameBytes = (int64_t{format.channels} * format.bitsPerSample + 7) / 8;
    return format.blockAlign * (!format.isPcmFamily() && format.blockAlign > frameBytes ? 1 : kBlocksPerRead);
}

}  // namespace

bool WavDemuxer::open(Stream* input, DemuxerParams* /*params*/) {
    if (!input) return fail(CodecError::InvalidParameter);
    if (isOpen()) return fail(CodecError::InvalidStream);
    if (isEmptyInput(*input)) return fail(CodecError::InvalidStream, kEmptyInputHint);
    WavHeader header;
    std::string cause;
    if (!report(header.parse(*input, cause))) return explain(cause);

    const auto info = createSplitterInfo();
    info->setStreamType(StreamType::WAVE);
    info->setStreamSubType(StreamSubType::None);
    info->addStream(describeAudio(header));
    info->setMetadata(infoToMetadata(header.info));
    // Comes last, so that a refused file leaves the demuxer closed. The metadata set before it is
    // null when the file has no INFO values.
    setOpen(input, info,
            {.offset = header.dataOffset,
             .size = header.dataSize,
             .blockBytes = header.format.blockAlign,
             .readBytes = readBytesOf(header.format),
             .bytesPerSecond = static_cast<double>(header.format.bytesPerSecond())});
    return true;
}

bool WavDemuxer::seek(double seconds) {
    return requireOpen() && (seekToBlock(seconds) || fail(CodecError::Failed));
}

RefPtr<Demuxer> createWavDemuxer() {
    return makeRef<WavDemuxer>();
}

}  // namespace dazud::codecs
