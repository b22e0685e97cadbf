// WebM files with VP8 and Vorbis tracks.
#pragma once

#include "codecs/demuxer.h"
#include "codecs/muxer.h"

namespace dazud::codecs {

/// Needs a seekable input, and passes over tracks of other codecs. A Vorbis track starts with its three headers.
/// Samples keep the segment's times; positions count from the first frame of any track that is read.
RefPtr<Demuxer> createWebMDemuxer();

/// Needs a seekable output. No input may run more than 10 seconds ahead of the others.
RefPtr<Muxer> createWebMMuxer();

}  // namespace dazud::codecs
