// ITU-T G.711: A-law and mu-law companding of 16-bit linear samples.
#pragma once

#include <cstdint>
#include <span>

namespace primitives {

/// How a sample is represented. The numbers are those that the speech codecs take as their `law` option.
enum class PcmLaw : int32_t { Linear = 0, ALaw = 1, MuLaw = 2 };

/// A G.711 code taken apart: its sign and which of the 128 levels of that sign it is, counted from zero outwards.
struct G711Level {
    static constexpr int kLargest = 127;
    bool negative = false;
    int magnitude = 0;
};

// In all of the following, `law` is ALaw or MuLaw.

G711Level SplitG711Code(PcmLaw law, uint8_t code);
uint8_t JoinG711Code(PcmLaw law, G711Level level);

uint8_t CompressG711(PcmLaw law, int16_t sample);
int16_t ExpandG711(PcmLaw law, uint8_t code);

/// Writes one code per sample.
void CompressG711(PcmLaw law, std::span<const int16_t> samples, uint8_t* codes);
/// Writes one sample per code.
void ExpandG711(PcmLaw law, std::span<const uint8_t> codes, int16_t* samples);

}  // namespace primitives
