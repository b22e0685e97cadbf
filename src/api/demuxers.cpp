#include "api/demuxers.h"

#include "api/component_errors.h"
#include "audio/wav/pcm_demuxer.h"
#include "audio/wav/wav_demuxer.h"
#include "codecs/containers/file_demuxers.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

using DemuxerFactory = RefPtr<Demuxer> (*)();

// A null factory stands for a component that the library does not have.
constexpr DemuxerFactory kSelectiveSystemsDemuxer = nullptr;
constexpr DemuxerFactory kSequentialSystemsDemuxer = nullptr;
constexpr DemuxerFactory kPushedSystemsDemuxer = nullptr;

constexpr std::pair<StreamType, DemuxerFactory> kDemuxers[] = {
    {StreamType::WAVE, createWavDemuxer},
    {StreamType::LPCM, createPcmDemuxer},
    {StreamType::ALAW_PCM, createPcmDemuxer},
    {StreamType::MULAW_PCM, createPcmDemuxer},

    {StreamType::AC3, nullptr},
    {StreamType::DTS, nullptr},
    {StreamType::MPEG_Audio, nullptr},
    {StreamType::AAC, nullptr},
    {StreamType::MPEG1_Video, nullptr},
    {StreamType::MPEG2_Video, nullptr},
    {StreamType::OGG, nullptr},
    {StreamType::WebM, nullptr},

    {StreamType::MPEG4_Video, kSelectiveSystemsDemuxer},
    {StreamType::H261, kSelectiveSystemsDemuxer},
    {StreamType::H263, kSelectiveSystemsDemuxer},
    {StreamType::H264, kSelectiveSystemsDemuxer},
    {StreamType::MPEG_PS, kSelectiveSystemsDemuxer},
    {StreamType::MPEG_TS, kSelectiveSystemsDemuxer},
    {StreamType::MPEG_PES, kSelectiveSystemsDemuxer},

    {StreamType::MP4, createMp4Demuxer},
    {StreamType::AVI, createAviDemuxer},
    {StreamType::VC1, createVc1Demuxer},

    {StreamType::ASF, nullptr},
};

RefPtr<Demuxer> announced(RefPtr<Demuxer> demuxer, StreamType type) {
    demuxer->setStreamType(type);
    return demuxer;
}

}  // namespace

RefPtr<Demuxer> createDemuxer(StreamType type) {
    for (const auto& [readType, create] : kDemuxers) {
        if (readType == type && create) return announced(create(), type);
    }
    return nullptr;
}

RefPtr<Demuxer> createMpegSystemsReader(MpegSystemsReader reader, StreamType type) {
    const DemuxerFactory create =
        reader == MpegSystemsReader::Pushed ? kPushedSystemsDemuxer : kSequentialSystemsDemuxer;
    if (!create) throw Failure(CodecError::Unsupported);
    return announced(create(), type);
}

}  // namespace dazud::kestrune
