// A WAVE file through the reader and then through the converter or the decoder that its format calls for.
#include "audio/convert/pcm_converter.h"
#include "audio/speech/qvx_codec.h"
#include "audio/wav/wav_demuxer.h"
#include "tests/support/fake_stream.h"

namespace {

using namespace dazud;
using namespace dazud::codecs;

// Caps the reads from the demultiplexer, not the calls to `process`: one sample may take several
// steps, and the final drain has no limit.
constexpr int kMostSamples = 4;

RefPtr<Codec> CodecFor(StreamType type) {
    switch (type) {
        case StreamType::ALAW_PCM: return createAlawPcmDecoder();
        case StreamType::MULAW_PCM: return createMulawPcmDecoder();
        case StreamType::G726_ADPCM: return createG726Decoder();
        default: return createPcmConverter();
    }
}

// The low two bits of `choice` set 8 to 32 bits per sample and the next three set 1 to 8 channels:
// 0x07 gives 32 bits and 2 channels.
void Convert(Demuxer& demuxer, uint8_t choice) {
    auto& source = dynamic_cast<AudioStreamInfo&>(*demuxer.splitterInfo()->streams()->at(0)->streamInfo());
    const auto target = createAudioStreamInfo();
    target->setStreamType(StreamType::LPCM);
    target->setBitsPerSample(8 + 8 * (choice & 3));
    target->setChannels(1 + (choice >> 2 & 7));
    // Only a choice of 0xF0 or more, with a source of at least 4000 Hz, changes the rate: 0xF0
    // turns 44100 into 8000, while 0xEF keeps 44100.
    target->setSampleRate(choice < 0xF0 || source.sampleRate() < 4000 ? source.sampleRate()
                                                                      : 8000);  // resampling is slow
    const RefPtr<Codec> codec = CodecFor(source.streamType());
    if (!codec->open(&source, target.get(), nullptr)) return;

    const auto input = createMediaSample();
    const auto output = createMediaSample();
    output->setBuffer(createMediaBuffer(codec->outputBufferSize()));
    const auto step = [&](MediaSample* sample) {
        output->reset();
        // Any false answer traps, so that the fuzzer records the input; running dry has to show as
        // true with an empty output.
        if (!codec->process(sample, output.get())) __builtin_trap();
        return !isEmpty(output.get());
    };
    for (int i = 0; i < kMostSamples && demuxer.read(input.get(), 0); ++i) {
        while (!isEmpty(input.get())) step(input.get());
    }
    while (step(nullptr)) continue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const RefPtr<Demuxer> demuxer = createWavDemuxer();
    if (!demuxer->open(makeRef<test::FakeStream>(std::vector(data, data + size)).get(), nullptr)) return 0;
    const uint8_t choice = data[size - 1];
    Convert(*demuxer, choice);
    // The byte becomes 0 to 0.255 seconds: 250 seeks to 0.25.
    if (demuxer->seek(choice / 1000.0)) demuxer->read(createMediaSample().get(), 0);
    return 0;
}
