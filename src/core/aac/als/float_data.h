// diff_float_data (ISO/IEC 14496-3, 11.6.9): what turns the integer samples of a frame into the source's floats.
#pragma once

#include "core/aac/als/masked_lz.h"

namespace qre::aac::als {

class FloatDecoder {
public:
    explicit FloatDecoder(int channels) : channels_(channels) {}

    /// Reads what follows num_bytes_diff_float, and replaces the samples of each channel by the bits of floats.
    [[nodiscard]] bool Decode(BitReader& bits, bool randomAccess, std::span<const std::span<int32_t>> channels);

private:
    // Both hold until the stream sends new ones.
    struct Scaling {
        uint32_t multiplier = 0;  // The mantissa of the factor that all samples have in common.
        int exponent = 0;

        uint32_t Apply(int32_t sample, uint32_t difference) const;
    };

    bool DecodeChannel(BitReader& bits, Scaling& scaling, std::span<int32_t> samples);
    template <class Width>
    bool ReadValues(BitReader& bits, std::span<const int32_t> samples, Width widthOf);

    std::vector<Scaling> channels_;
    MaskedLz dictionary_;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> values_;  // By sample: a whole float where the integer is 0, else the mantissa's difference.
};

}  // namespace qre::aac::als
