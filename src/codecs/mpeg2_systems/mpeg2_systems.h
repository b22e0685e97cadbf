// The components that read and write MPEG program and transport streams.
#pragma once

#include <kestrune/cxx/codec.h>
#include <kestrune/cxx/muxer.h>

#include "codecs/demuxer.h"

namespace dazud::codecs {

// The demultiplexers also read elementary streams of MPEG audio and video, H.261, H.263 and H.264.

/// "mpeg2-systems-demuxer-sequential": the frames of all streams in the order of the input, with the packets of a
/// transport stream's tables as `kAnyStream`. It takes `Mpeg2DemuxerParams`.
RefPtr<Demuxer> createMpeg2Demuxer();
/// "mpeg2-systems-demuxer-selective": each stream is read by its own index.
RefPtr<Demuxer> createMpeg2DemuxerSelective();
/// The sequential demultiplexer, fed by `pushBuffer`.
RefPtr<Demuxer> createMpeg2PushDemuxer();

/// "mpeg2-systems-muxer": MPEG_PS, MPEG_TS or MPEG_PES. It adds 0.3 s to all times.
RefPtr<Muxer> createMpeg2Muxer();

/// "mpeg-ts-filter": takes one transport packet a sample, and empties those that `MpegTsFilterParams` do not select.
RefPtr<Codec> createMpegTsFilter();

}  // namespace dazud::codecs
