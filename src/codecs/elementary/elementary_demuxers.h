// The demultiplexers of files that hold one bare stream. Each reads its input through once at `open`, for the duration.
#pragma once

#include "codecs/demuxer.h"

namespace dazud::codecs {

/// Also turns ID3 tags into metadata.
RefPtr<Demuxer> createMpegAudioDemuxer();
RefPtr<Demuxer> createAc3Demuxer();
RefPtr<Demuxer> createDtsDemuxer();
/// ADTS frames, delivered with their headers. It cannot seek.
RefPtr<Demuxer> createAacSplitter();
/// MPEG-1 or MPEG-2 video, a picture a sample. A sample's end time is its decoding time.
RefPtr<Demuxer> createMpeg2VideoDemuxer();

}  // namespace dazud::codecs
