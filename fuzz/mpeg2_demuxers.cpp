// A program, transport or elementary stream through the codec layer's two demultiplexers, the selective one over its
// threaded core. The last byte chooses the type that the caller announces.
#include "codecs/mpeg2_systems/mpeg2_systems.h"
#include "codecs/params/container_params.h"
#include "fuzz/demuxing.h"

namespace {

using namespace dazud;
using namespace dazud::codecs;

constexpr StreamType kAnnounced[] = {StreamType::MPEG_PS, StreamType::MPEG_TS,     StreamType::MPEG_PES,
                                     StreamType::H264,    StreamType::MPEG4_Video, StreamType::H263,
                                     StreamType::H261,    StreamType::MPEG2_Video};

// The sequential one labels every sample with the index asked for, so it is read as one stream.
void ReadSequentially(const uint8_t* data, size_t size, uint8_t choice) {
    const RefPtr<Demuxer> demuxer = createMpeg2Demuxer();
    const auto params = makeRef<Mpeg2DemuxerParams>();
    params->outputTsPackets = (choice & 0x10) != 0;
    params->outputFrames = (choice & 0x20) == 0 || !params->outputTsPackets;
    if (!demuxer->open(makeRef<test::FakeStream>(std::vector(data, data + size)).get(), params.get())) return;
    const auto sample = createMediaSample();
    while (demuxer->read(sample.get(), kAnyStream)) continue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[size - 1];
    if ((choice & 0x80) != 0) {
        ReadSequentially(data, size, choice);
        return 0;
    }
    const RefPtr<Demuxer> demuxer = createMpeg2DemuxerSelective();
    demuxer->setStreamType(kAnnounced[choice % std::size(kAnnounced)]);
    fuzz::ReadEverything(*demuxer, data, size);
    return 0;
}
