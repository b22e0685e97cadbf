// The demultiplexers of MP4 files, AVI files and VC-1 elementary streams.
#pragma once

#include "codecs/demuxer.h"

namespace dazud::codecs {

/// "mp4-demuxer" and "avi-demuxer", which need a stream that can seek.
RefPtr<Demuxer> createMp4Demuxer();
RefPtr<Demuxer> createAviDemuxer();

/// "vc1-demuxer". Its `seek` succeeds without moving.
RefPtr<Demuxer> createVc1Demuxer();

}  // namespace dazud::codecs
