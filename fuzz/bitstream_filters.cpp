// A configuration and a sample through the H.264, the MPEG-4 Visual and the AAC filter. The first byte is the
// configuration's size.
#include "codecs/bitstream_filters/bitstream_filters.h"

#include <algorithm>

#include "codecs/media/media_sample.h"
#include "codecs/media/stream_info.h"
#include "codecs/params/audio_params.h"
#include "codecs/params/video_params.h"

namespace {

using namespace dazud;
using namespace dazud::codecs;

// Opens one filter with a configuration cut from the bytes and passes it a single sample made of
// the rest. The bytes must not be empty, as the first is read unchecked.
template <class Params>
void Run(Codec& filter, StreamInfo& input, StreamSubType outputForm, std::span<const uint8_t> bytes) {
    // Clamped to what follows the size byte. Of 10 bytes, a first byte of 4 gives 4 bytes of
    // configuration and a sample of 5; a first byte of 200 gives 9 and an empty sample.
    const size_t configSize = std::min<size_t>(bytes[0], bytes.size() - 1);
    const auto params = makeRef<Params>();
    params->decoderConfig = createMediaBuffer(bytes.subspan(1, configSize));
    // The output differs from the input in its subtype alone, which names the form wanted from the
    // filter.
    const auto output = input.clone();
    output->setStreamSubType(outputForm);
    if (!filter.open(&input, output.get(), params.get())) return;

    const auto sample = createMediaSample();
    sample->setBuffer(createMediaBuffer(bytes.subspan(1 + configSize)));
    filter.process(sample.get(), createMediaSample().get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;

    const auto video = createVideoStreamInfo();
    video->setStreamType(StreamType::H264);
    video->setStreamSubType(StreamSubType::AVC1);
    // The temporary that owns the filter lasts until the end of the full expression, so the
    // reference stays valid throughout Run.
    Run<VideoDecoderParams>(*createH264BitstreamFilterAvc1ToAnnexB(), *video, StreamSubType::AVC_Annex_B, {data, size});

    const auto visual = createVideoStreamInfo();
    visual->setStreamType(StreamType::MPEG4_Video);
    Run<VideoDecoderParams>(*createMpeg4VideoConfigInserter(), *visual, StreamSubType::None, {data, size});

    const auto audio = createAudioStreamInfo();
    audio->setStreamType(StreamType::AAC);
    audio->setStreamSubType(StreamSubType::AAC_MP4);
    Run<AudioDecoderParams>(*createAacBitstreamFilter(), *audio, StreamSubType::AAC_ADTS, {data, size});
    return 0;
}
