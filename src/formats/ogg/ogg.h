// Ogg files (RFC 3533), through libogg.
#pragma once

#include "codecs/demuxer.h"
#include "codecs/muxer.h"

namespace dazud::codecs {

/// Describes every logical stream at the start of a seekable input, and delivers the packets of the Vorbis ones, the
/// three headers first. A seek past the end goes to the start.
RefPtr<Demuxer> createOggDemuxer();

/// A logical stream an input and a packet a sample. A Vorbis packet's granule position counts the samples that the
/// packets decode from the first one's time, and the last may end sooner, as its end time says; without a set-up that
/// libvorbis reads, it comes from the packet's end time or, if it has none, its start time. Times count from the start
/// of the file's first packet of sound, so that the file starts at 0.
RefPtr<Muxer> createOggMuxer();

}  // namespace dazud::codecs
