// Headerless PCM through its reader. Since the bytes cannot say what they are, the first four describe them: the type
// and the bits, the channels and the bytes of a frame, and the rate.
#include "audio/wav/pcm_demuxer.h"
#include "codecs/params/container_params.h"
#include "fuzz/demuxing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dazud;
    using namespace dazud::codecs;
    constexpr StreamType kTypes[] = {StreamType::LPCM, StreamType::ALAW_PCM, StreamType::MULAW_PCM};
    constexpr size_t kDescriptionBytes = 4;
    if (size <= kDescriptionBytes) return 0;

    const auto audio = createAudioStreamInfo();
    audio->setStreamType(kTypes[(data[0] & 3) % std::size(kTypes)]);
    audio->setBitsPerSample(data[0] >> 2);
    audio->setChannels((data[1] & 15) - 1);
    audio->setBytesPerFrame(data[1] >> 4);  // 0 leaves it to the channels and the bits
    audio->setSampleRate(data[2] << 8 | data[3]);
    const auto params = makeRef<PcmDemuxerParams>();
    params->streamInfo = audio;
    fuzz::ReadEverything(*createPcmDemuxer(), data + kDescriptionBytes, size - kDescriptionBytes, {}, params.get());
    return 0;
}
