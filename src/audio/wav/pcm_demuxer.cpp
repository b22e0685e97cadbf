/*
 * Opens headerless audio from the description in the caller's parameters, since the bytes carry
 * none. Opening checks that description, completes a copy of it and derives the block layout,
 * which BlockDemuxer then uses for reading and seeking. A failed open leaves the demuxer closed,
 * because any earlier stream is closed first.
 */
#include "audio/wav/pcm_demuxer.h"

#include <algorithm>
#include <utility>

#include "codecs/params/container_params.h"

namespace dazud::codecs {
namespace {

constexpr int32_t kReadsPerSecond = 20;

bool describesRawAudio(const AudioStreamInfo& audio) {
    const StreamType type = audio.streamType();
    const bool raw = type == StreamType::LPCM || type == StreamType::ALAW_PCM || type == StreamType::MULAW_PCM;
    return raw && audio.channels() > 0 && audio.sampleRate() > 0 && audio.bitsPerSample() > 0;
}

const char* rawTypeName(StreamType type) {
    if (type == StreamType::ALAW_PCM) return "A-law";
    if (type == StreamType::MULAW_PCM) return "mu-law";
    return "LPCM";
}

}  // namespace

bool PcmDemuxer::open(Stream* input, DemuxerParams* params) {
    close();
    clearError();
    // Null parameters give a null cast result, so they end in the same error as a missing
    // description.
    const auto* pcmParams = dynamic_cast<PcmDemuxerParams*>(params);
    const auto* described = pcmParams ? dynamic_cast<AudioStreamInfo*>(pcmParams->streamInfo.get()) : nullptr;
    if (!input) return fail(CodecError::InvalidParameter);
    if (!described || !describesRawAudio(*described)) {
        // docs/formats.md: raw samples say nothing of themselves.
        return fail(CodecError::InvalidParameter,
                    std::string("An input of raw ") + rawTypeName(streamType()) +
                        " samples needs a pin that describes them, with their sample rate, channels and bits per "
                        "sample: " +
                        (described ? "its pin leaves one of them at 0." : "it has none."));
    }

    // A copy is completed below, so the caller's description stays as it was.
    const RefPtr<AudioStreamInfo> audio = described->clone();
    // Two channels of 16 bits give 4 bytes. One channel of 4 bits gives 0 and is refused below.
    const int64_t frameBytes =
        audio->bytesPerFrame() != 0 ? audio->bytesPerFrame() : int64_t{audio->channels()} * audio->bitsPerSample() / 8;
    // At 8000 Hz a read is 400 frames, or 50 ms. Rates below 20 would give 0, and the next line
    // divides by this.
    const int32_t readFrames = std::max(1, audio->sampleRate() / kReadsPerSecond);
    // The upper bound keeps the product for readBytes within int32_t.
    if (frameBytes < 1 || frameBytes > INT32_MAX / readFrames) return fail(CodecError::InvalidParameter);

    audio->setBytesPerFrame(static_cast<int32_t>(frameBytes));
    const auto bytesPerSecond = static_cast<double>(frameBytes * audio->sampleRate());
    // A negative size leaves the duration as the description had it.
    if (const int64_t size = input->size(); size >= 0) audio->setDuration(static_cast<double>(size) / bytesPerSecond);

    const auto info = createSplitterInfo();
    info->setStreamType(audio->streamType());
    info->addStream(audio)->setEnabled(true);
    // The layout's size keeps its default maximum, so reading goes on until the stream itself runs
    // out.
    setOpen(input, info,
            {.blockBytes = audio->bytesPerFrame(),
             .readBytes = audio->bytesPerFrame() * readFrames,
             .bytesPerSecond = bytesPerSecond,
             .dropsPartialBlock = true});
    return true;
}

bool PcmDemuxer::seek(double seconds) {
    // requireOpen comes first because seekToBlock uses the stream without checking it.
    return requireOpen() && (seekToBlock(seconds) || fail(CodecError::StreamSeek));
}

RefPtr<Demuxer> createPcmDemuxer() {
    return makeRef<PcmDemuxer>();
}

}  // namespace dazud::codecs
