// The first samples of a stream of sound that give no sample of their own when decoded: a job stopped before the
// stream has given any sound reads it on to the first sample that does.
#pragma once

#include <cstdint>
#include <span>

#include "codecs/media/media_sample.h"

namespace dazud::kestrune {

/// Follows a stream's samples from its first: Vorbis's headers and first audio packet (Vorbis I, 1.3.2 and 4.3.8),
/// MPEG audio bytes before a frame header, and layer III frames whose main data begin before the stream (ISO/IEC
/// 11172-3, 2.4.3.4.2), give no sound. Of other formats every sample does, and of MPEG audio a frame that the sample
/// cuts short.
class SoundLeadIn {
public:
    /// Whether the sample, given after those before it, gives sound; once one has, every later one counts as doing so.
    /// One that ends before the start position, where what is decoded is cut off, is followed but gives none.
    bool givesSound(codecs::StreamType type, const codecs::MediaSample& sample, bool beforeStart = false);
    /// Whether a sample given so far has.
    bool hasGivenSound() const { return sounding_; }

private:
    bool layerThreeGivesSound(std::span<const uint8_t> bytes);

    bool sounding_ = false;
    int vorbisHeaders_ = 0;
    bool vorbisPrimed_ = false;
    uint64_t mainDataBytes_ = 0;  ///< Of the layer III frames so far, what the next may take its main data from.
};

}  // namespace dazud::kestrune
