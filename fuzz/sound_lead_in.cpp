// What a job stopped before a stream of sound has given any reads it on to: the same samples as Vorbis packets and as
// MPEG audio, each following a two-byte size. Once a sample has given sound, every later one counts as doing so.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/media/media_sample.h"
#include "transcoder/flow/sound_lead_in.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dazud;
    dazud::kestrune::SoundLeadIn vorbis;
    dazud::kestrune::SoundLeadIn mpegAudio;
    std::span<const uint8_t> rest(data, size);
    const RefPtr<codecs::MediaSample> sample = codecs::createMediaSample();
    while (rest.size() >= 2) {
        const size_t length = std::min<size_t>(rest.size() - 2, size_t{rest[0]} << 8 | rest[1]);
        const auto bytes = rest.subspan(2, length);
        rest = rest.subspan(2 + length);
        sample->setBuffer(codecs::createMediaBuffer(bytes));
        for (auto* leadIn : {&vorbis, &mpegAudio}) {
            const bool before = leadIn->hasGivenSound();
            const auto type = leadIn == &vorbis ? codecs::StreamType::Vorbis : codecs::StreamType::MPEG_Audio;
            const bool gives = leadIn->givesSound(type, *sample);
            if ((before && !gives) || gives != leadIn->hasGivenSound()) __builtin_trap();
        }
    }
    return 0;
}
