/*
 * Chooses the reader for an input by its stream type. One table, `kDemuxers`, answers both whether
 * a type can be read and what reads it, and also supplies the list in the error hints, so the
 * three agree. Still images are readable but have no row, so a caller has to test for them before
 * it asks `createDemuxer`. `createMpegSystemsReader` goes past the table to the two readers for
 * special purposes.
 */
#include "api/demuxers.h"

#include <algorithm>
#include <vector>

#include "api/stream_text.h"

#include "audio/wav/pcm_demuxer.h"
#include "audio/wav/wav_demuxer.h"
#include "codecs/containers/file_demuxers.h"
#include "codecs/elementary/elementary_demuxers.h"
#include "codecs/media/stream_classes.h"
#include "codecs/mpeg2_systems/mpeg2_systems.h"
#include "formats/asf/asf.h"
#include "formats/ogg/ogg.h"
#include "formats/webm/webm.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

using DemuxerFactory = RefPtr<Demuxer> (*)();

// A null factory stands for a component that the library does not have.
constexpr std::pair<StreamType, DemuxerFactory> kDemuxers[] = {
    {StreamType::WAVE, createWavDemuxer},
    {StreamType::LPCM, createPcmDemuxer},
    {StreamType::ALAW_PCM, createPcmDemuxer},
    {StreamType::MULAW_PCM, createPcmDemuxer},

    {StreamType::AC3, createAc3Demuxer},
    {StreamType::DTS, createDtsDemuxer},
    {StreamType::MPEG_Audio, createMpegAudioDemuxer},
    {StreamType::AAC, createAacSplitter},
    {StreamType::MPEG1_Video, createMpeg2VideoDemuxer},
    {StreamType::MPEG2_Video, createMpeg2VideoDemuxer},
    {StreamType::OGG, createOggDemuxer},
    {StreamType::WebM, createWebMDemuxer},

    {StreamType::MPEG4_Video, createMpeg2DemuxerSelective},
    {StreamType::H261, createMpeg2DemuxerSelective},
    {StreamType::H263, createMpeg2DemuxerSelective},
    {StreamType::H264, createMpeg2DemuxerSelective},
    {StreamType::MPEG_PS, createMpeg2DemuxerSelective},
    {StreamType::MPEG_TS, createMpeg2DemuxerSelective},
    {StreamType::MPEG_PES, createMpeg2DemuxerSelective},

    {StreamType::MP4, createMp4Demuxer},
    {StreamType::AVI, createAviDemuxer},
    {StreamType::VC1, createVc1Demuxer},

    {StreamType::ASF, createWMDemuxer},
};

// Factories take no argument and some serve several types: `createPcmDemuxer` stands for linear,
// A-law and mu-law PCM. The type therefore has to be set on the new object, while it is still
// closed. `demuxer` must not be null.
RefPtr<Demuxer> announced(RefPtr<Demuxer> demuxer, StreamType type) {
    demuxer->setStreamType(type);
    return demuxer;
}

}  // namespace

RefPtr<Demuxer> createDemuxer(StreamType type) {
    for (const auto& [readType, create] : kDemuxers) {
        // A row with a null factory counts as no row, so the search runs on and ends in null
        // instead of calling it.
        if (readType == type && create) return announced(create(), type);
    }
    return nullptr;
}

bool isReadableFileType(StreamType type) {
    if (isImageStreamType(type)) return true;
    return std::ranges::any_of(kDemuxers, [&](const auto& row) { return row.first == type && row.second; });
}

std::string readableFileTypes() {
    std::vector<StreamType> types;
    for (const auto& [type, create] : kDemuxers) {
        if (create) types.push_back(type);
    }
    // `isImageStreamType` can test a type but not list the types, so they are repeated here. An
    // image type added there must be added here too, or the hint will not mention it.
    for (const StreamType image :
         {StreamType::BMP, StreamType::PNG, StreamType::JPEG, StreamType::TIFF, StreamType::GIF})
        types.push_back(image);
    return streamTypeList(types);
}

ErrorInfo unreadableTypeError(const MediaSocket& socket) {
    // `MediaInfo::open` turns away a plain file of unknown type earlier, with a hint about its
    // extension. For an application's stream there is no name to blame, so the hint asks for the
    // type instead.
    if (socket.streamType() == StreamType::Unknown) {
        return {CodecError::Unsupported,
                "The input is an application's stream without a stream type, which has no file name to tell it by: "
                "set the socket's type (MediaSocket_setStreamType) to one of " +
                    readableFileTypes() + "."};
    }
    return {CodecError::Unsupported, "The input is of stream type " + streamTypeText(socket.streamType()) +
                                         ", which no reader takes. An input socket takes " + readableFileTypes() + "."};
}

// The type is not looked up here, so the caller must have checked that the reader suits it, as
// `MediaInfo::openForPushing` does with its own list.
RefPtr<Demuxer> createMpegSystemsReader(MpegSystemsReader reader, StreamType type) {
    return announced(reader == MpegSystemsReader::Pushed ? createMpeg2PushDemuxer() : createMpeg2Demuxer(), type);
}

}  // namespace dazud::kestrune
