// What `AACDecoder` asks of the decoder of one family of object types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/bit_reader.h"

namespace qre::aac {

struct FrameFormat {
    int channels = 1;
    uint32_t channelMask = 0;
    int coreSampleRate = 0;
    int sampleRate = 0;
    int bitsPerSample = 16;
    bool floating = false;
    bool hasSbr = false;
    int samples = 0;  ///< for each channel
    size_t bytes = 0;
};

/// A frame is first read, which has no lasting effect and may be repeated, and then either rendered or concealed.
class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;

    /// Reads one frame, whose bytes must stay in place until it is rendered. `crc`, if given, is continued over the
    /// bits that ADTS protects. False for a damaged frame, and when the reader overruns.
    [[nodiscard]] virtual bool Read(BitReader& bits, uint16_t* crc) = 0;
    /// What `Read` last found wrong, in English, or null when it does not say.
    virtual const char* Fault() const { return nullptr; }

    /// Of the frame just read if it is `sound`, else of the silence that stands in for it.
    virtual FrameFormat Format(bool sound) const = 0;

    /// Both write `Format().bytes` bytes. When `Render` finds the frame damaged after all, it conceals it.
    [[nodiscard]] virtual bool Render(uint8_t* out) = 0;
    virtual void Conceal(uint8_t* out) = 0;

    /// Forgets the signal so far.
    virtual void Reset() = 0;

    /// Bytes that hold any frame.
    virtual size_t MaxInputSize() const = 0;
    virtual size_t MaxOutputSize() const = 0;

    /// In seconds, after so many frames.
    virtual float Duration(int64_t frames) const = 0;
};

}  // namespace qre::aac
