// The multiplexer that writes MP4 files.
#pragma once

#include "codecs/muxer.h"

namespace dazud::codecs {

/// "mp4-muxer", which takes `Mp4MuxerParams` and writes no metadata. Its inputs are H.264 and HEVC with start codes,
/// MPEG-1, MPEG-2 and MPEG-4 video, Motion JPEG, MPEG audio and AAC. Raw AAC, and MPEG-4 video whose headers are not in
/// its pictures, need their decoder configuration as the first sample. H.264 described as AVC1 may have its
/// configuration record as the first sample: its samples, whose units have lengths before them as that record says,
/// are then written as they are. `push` answers "not enough buffer", and keeps
/// nothing, while that input is more than 20 seconds ahead of another.
RefPtr<Muxer> createMp4Muxer();

}  // namespace dazud::codecs
