// The chunks of a RIFF WAVE file that surround its samples: reading them in any order, and writing them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kestrune/cxx/stream.h>

#include "foundation/error_codes.h"

namespace dazud::codecs {

/// The format tags that have a stream type. A file may hold any other value.
enum class WavTag : uint16_t { None = 0, Pcm = 1, Float = 3, ALaw = 6, MuLaw = 7, G726 = 0x45 };

/// The "fmt " chunk. Of WAVE_FORMAT_EXTENSIBLE, `tag` is that of its subformat, and the file's own tag is 0xFFFE.
struct WavFormat {
    WavTag tag = WavTag::None;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    bool extensible = false;
    uint32_t channelMask = 0;  ///< of an extensible format; 0 when its speakers are not given

    /// True when a block is one sample of every channel.
    [[nodiscard]] bool isPcmFamily() const;
    /// The rate by which places in the data and times correspond.
    [[nodiscard]] uint64_t bytesPerSecond() const;
    /// True when there is a tag and none of the rates and sizes that times are computed from is 0.
    [[nodiscard]] bool isUsable() const;
    /// The sample frames in that much data of a usable format.
    [[nodiscard]] uint64_t framesIn(uint32_t bytes) const;
};

struct WavHeader {
    WavFormat format;
    std::vector<uint8_t> info;  ///< the sub-chunks of the LIST chunk of type INFO
    uint32_t sampleCount = 0;   ///< of the "fact" chunk; 0 when there is none to be believed
    uint32_t dataSize = 0;
    int64_t dataOffset = 0;

    /// Reads a whole file's chunks and leaves `stream` at the first sample. Sizes are cut to what the stream holds. A
    /// PCM block align that cannot hold one sample of every channel is taken from the channels and the sample size.
    /// When the file is refused, `cause` says what is wrong with it, and where.
    [[nodiscard]] CodecError parse(Stream& stream, std::string& cause);

    /// All that precedes the samples. Until the file is `finished`, the sizes that depend on them are 0.
    [[nodiscard]] std::vector<uint8_t> serialize(bool finished) const;
};

}  // namespace dazud::codecs
