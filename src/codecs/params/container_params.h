// The settings of demultiplexers, multiplexers and the transport-packet filter, which read them when they open.
#pragma once

#include <kestrune/cxx/codec.h>
#include <kestrune/cxx/muxer.h>

#include <string>
#include <vector>

#include "codecs/demuxer.h"

namespace dazud::codecs {

struct PcmDemuxerParams : ReferenceImp<DemuxerParams> {
    RefPtr<StreamInfo> streamInfo;  ///< Raw PCM has no header to say what it is.
};

struct Mpeg2DemuxerParams : ReferenceImp<DemuxerParams> {
    bool outputTsPackets = false;  ///< Delivers whole transport packets, with stream index `kAnyStream`.
    bool outputFrames = true;      ///< Delivers the frames of the elementary streams.
};

struct MpegTsFilterParams : ReferenceImp<CodecParams> {
    std::vector<uint32_t> programs;
    std::vector<uint32_t> pids;
    RefPtr<Demuxer> demuxer;  ///< Knows which streams the programs have. May be null.
};

struct Mp4MuxerParams : ReferenceImp<MuxerParams> {
    bool fastStart = false;  ///< Puts the movie header before the media data.
    bool useTempFile = false;
    std::u16string tempFileDirectory;  ///< Empty: the system's.
    /// The time of the samples, in seconds, at which the presentation begins, as a source's edit lists had it: what
    /// every track holds before it is decoded and not shown. 0 for none.
    double presentationStart = 0;
};

}  // namespace dazud::codecs
