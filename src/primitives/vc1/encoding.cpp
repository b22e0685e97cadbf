#include "primitives/vc1/encoding.h"

#include <algorithm>
#include <cstdlib>

namespace primitives::vc1 {
namespace {

int16_t Project(const int16_t* values, ptrdiff_t stride, int frequency, int shift) {
    int sum = 1 << (shift - 1);
    for (int i = 0; i < 8; ++i) sum += values[i * stride] * kForwardBasis8[frequency][i];
    return static_cast<int16_t>(sum >> shift);
}

void Transform8x8(int16_t* coefficients, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                  ptrdiff_t predictionStride) {
    std::array<int16_t, 64> rows;
    for (int y = 0; y < 8; ++y, source += sourceStride, prediction += predictionStride) {
        std::array<int16_t, 8> residual;
        for (int x = 0; x < 8; ++x) residual[x] = static_cast<int16_t>(source[x] - prediction[x]);
        for (int x = 0; x < 8; ++x) rows[8 * y + x] = Project(residual.data(), 1, x, kForwardRowShift);
    }
    for (int i = 0; i < 64; ++i) coefficients[i] = Project(&rows[i % 8], 8, i / 8, kForwardColumnShift);
}

uint64_t Quantize(int16_t* coefficients, ForwardQuantizer quantizer) {
    uint64_t nonZero = 0;
    for (int i = 0; i < 64; ++i) {
        const int magnitude = std::max(std::abs(coefficients[i]) + quantizer.bias, 0) * quantizer.reciprocal >> 16;
        coefficients[i] = static_cast<int16_t>(coefficients[i] < 0 ? -magnitude : magnitude);
        if (magnitude != 0) nonZero |= uint64_t{1} << i;
    }
    return nonZero;
}

void SadsAlongRow4x4(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* reference,
                     ptrdiff_t referenceStride, int count) {
    for (int position = 0; position < count; ++position, ++reference) {
        int sum = 0;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x)
                sum += std::abs(source[y * sourceStride + x] - reference[y * referenceStride + x]);
        }
        sads[position] = static_cast<uint16_t>(sum);
    }
}

}  // namespace

const EncodingKernels& Encoding(CpuLevel level) {
    static constexpr EncodingKernels kPlain = {Transform8x8, Quantize, SadsAlongRow4x4};
    return level == CpuLevel::Avx2 ? kAvx2EncodingKernels : kPlain;
}

}  // namespace primitives::vc1
