/*
 * Converts planes of floats to interleaved 16-bit PCM one sample at a time, and picks between this
 * plain kernel and the AVX2 one.
 */
#include "primitives/audio/float_pcm.h"

#include <algorithm>
#include <cmath>

#include "bitstream/byte_order.h"

namespace primitives {
namespace {

void Interleave16(const float* const* planes, int channels, int frames, uint8_t* out) {
    for (int frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            // A NaN fails the comparison in std::max, whose first argument then stands: -32768.
            const float limited = std::min(32767.0F, std::max(-32768.0F, planes[channel][frame]));
            qre::StoreLittleEndian(out, static_cast<int16_t>(std::lrint(limited)));
            out += sizeof(int16_t);
        }
    }
}

constexpr FloatPcmKernels kPlainFloatPcm = {Interleave16};

}  // namespace

const FloatPcmKernels& FloatPcm(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2FloatPcm : kPlainFloatPcm;
}

}  // namespace primitives
