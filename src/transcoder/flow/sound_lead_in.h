// The first samples of a stream of sound that give no sample of their own when decoded: a job stopped before the
// stream has given any sound reads it on to the first sample that does.
#pragma once

#include <cstdint>
#include <span>

#include "codecs/media/media_sample.h"

namespace dazud::kestrune {

/// Follows a stream's samples from its first: Vorbis's headers and first audio packet (Vorbis I, 1.3.2 and 4.3.8),
/// and layer III frames whose main data begin before the stream (ISO/IEC 11172-3, 2.4.3.4.2), give no sound. Of
/// other formats, and of bytes that no frame header explains, every sample does.
class SoundLeadIn {
public:
    /// Whether the sample, given after those before it, gives sound; once one has, every later one counts as doing so.
    bool givesSound(codecs::StreamType type, const codecs::MediaSample& sample);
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
