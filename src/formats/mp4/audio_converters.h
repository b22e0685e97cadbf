// Makes one MP4 sample of each audio frame, however the stream was cut when it arrived.
#pragma once

#include "formats/mp4/sample_converter.h"

namespace dazud::codecs::mp4 {

/// Takes either an ADTS stream, whose headers it removes, or raw frames after a first sample that holds the
/// AudioSpecificConfig. `Unsupported` for a piece of an ADTS stream in which it finds nothing of a frame.
std::unique_ptr<SampleConverter> createAacConverter();

/// Drops what lies between the frames, such as tags.
std::unique_ptr<SampleConverter> createMpegAudioConverter();

}  // namespace dazud::codecs::mp4
