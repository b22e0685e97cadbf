// The hardware encoders. Each takes one uncompressed frame a call and delivers at most one access unit, in Annex B
// form; an absent or empty input drains.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// H.264 on Intel Quick Sync, from NV12, YV12 or YUV420. The end time of an access unit is its decoding time.
RefPtr<Codec> createQSVEncoder();

/// H.264 and HEVC on NVIDIA NVENC, from YUV420.
RefPtr<Codec> createNvH264Encoder();
RefPtr<Codec> createNvHevcEncoder();

/// H.264 on AMD VCE through OpenVideo, from progressive YUV420. Draining succeeds with "End of stream" recorded.
RefPtr<Codec> createAmdH264Encoder();

/// H.264 on AMD VCE through Media Foundation, from YUV420. A call may deliver output and leave its input for the next.
RefPtr<Codec> createMftAsyncEncoder();

}  // namespace dazud::codecs
