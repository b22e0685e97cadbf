/*
 * Builds the tables that turn coefficients into levels and levels back into scaled coefficients,
 * for one QP and one kind of block. The forward factors and the scales are stored in scan order,
 * and the scan itself is stored beside them so that raster coefficients can be reached. Lossless
 * settings are applied on top of the ordinary ones, by overwriting factors, rounding and shift.
 */
#include "core/h264enc/coding/quantisers.h"

#include "core/syntax/h264/tables.h"

namespace qre::h264::enc {
namespace {

// The multipliers that undo normAdjust with flat weights, by QP % 6 and `PositionClass`.
constexpr std::array<std::array<int, 3>, 6> kForward4x4 = {{{13107, 8066, 5243},
                                                            {11916, 7490, 4660},
                                                            {10082, 6554, 4194},
                                                            {9362, 5825, 3647},
                                                            {8192, 5243, 3355},
                                                            {7282, 4559, 2893}}};
constexpr std::array<std::array<int, 6>, 6> kForward8x8 = {{{13107, 12222, 11428, 16777, 15481, 20972},
                                                            {11916, 11058, 10826, 14980, 14290, 19174},
                                                            {10082, 9675, 8943, 12710, 11985, 15978},
                                                            {9362, 8931, 8228, 11984, 11259, 14913},
                                                            {8192, 7740, 7346, 10486, 9777, 13159},
                                                            {7282, 6830, 6428, 9118, 8640, 11570}}};

constexpr int kFlatWeight = 16;

template <int kCount>
void SetDeadZones(primitives::h264::Quantiser<kCount>& quantiser) {
    // The dead zone is the largest magnitude that still gives level 0, stored by raster position
    // although the factors are in scan order. For inter blocks at QP 24 the shift is 19 and the
    // rounding 87381, so position 0 gets 436906 / 13107 = 33: a magnitude of 34 is the first to
    // reach level 1. A zero factor gives no levels, hence the largest limit.
    for (int i = 0; i < kCount; ++i) {
        const int largest = (1 << quantiser.shift) - quantiser.rounding - 1;
        const int factor = quantiser.factor[i];
        quantiser.deadZone[quantiser.scan[i]] =
            static_cast<int16_t>(factor == 0 ? INT16_MAX : std::min(largest / factor, INT16_MAX));
    }
}

// Passes the residual through as it is.
template <int kCount>
void MakeLossless(BlockQuantiser<kCount>& quantiser) {
    // Factors that are 0 stay 0, so a DC that is coded apart is still left out.
    for (int32_t& factor : quantiser.factor) factor = factor != 0;
    quantiser.rounding = 0;
    quantiser.shift = 0;
}

}  // namespace

BlockQuantiser<16> MakeQuantiser4x4(const QuantiserSettings& settings, bool withoutDc) {
    BlockQuantiser<16> quantiser;
    quantiser.qp = settings.qp;
    quantiser.shift = 15 + settings.qp / 6;
    quantiser.rounding = (1 << quantiser.shift) / (settings.intra ? 3 : 6);
    for (int i = 0; i < 16; ++i) {
        const int position = kScan4x4[settings.fieldScan][i];
        quantiser.scan[i] = position;
        // The zero factor keeps the DC out of the levels; `QuantiseAndRate` also recognises AC
        // blocks by it.
        quantiser.factor[i] = withoutDc && i == 0 ? 0 : kForward4x4[settings.qp % 6][PositionClass<16>(position)];
        // The flat weight of 16 and the division by 16 in the standard's scaling cancel, so
        // neither appears here.
        quantiser.scale[i] = kNormAdjust4x4[settings.qp % 6][position] << settings.qp / 6;
    }
    if (settings.lossless) MakeLossless(quantiser);
    // Has to follow `MakeLossless`, because the limits depend on the final factor, rounding and
    // shift.
    SetDeadZones(quantiser);
    return quantiser;
}

BlockQuantiser<64> MakeQuantiser8x8(const QuantiserSettings& settings, const std::array<uint8_t, 64>& weights) {
    BlockQuantiser<64> quantiser;
    quantiser.qp = settings.qp;
    quantiser.shift = 12 + settings.qp / 6;
    // 682 * 2 / 4096 is about a third of a step and 342 * 2 / 4096 about a sixth, at each QP
    // because the shift grows alike.
    quantiser.rounding = (settings.intra ? 682 : 342) << (settings.qp / 6 + 1);
    for (int i = 0; i < 64; ++i) {
        const int position = kScan8x8[settings.fieldScan][i];
        const int weight = weights[position];
        quantiser.scan[i] = position;
        // Rounded division by the weight: a flat 16 turns 13107 into 819, which is why the shift
        // starts from 12 and not 16. A weight of 0 is not allowed.
        quantiser.factor[i] = (kForward8x8[settings.qp % 6][PositionClass<64>(position)] + weight / 2) / weight;
        quantiser.scale[i] = weight * kNormAdjust8x8[settings.qp % 6][position] << settings.qp / 6;
    }
    if (settings.lossless) MakeLossless(quantiser);
    return quantiser;
}

// The rounding is scaled along with the extra shift, so it stays a third or a sixth of a step
// whatever gain the transform has.
DcQuantiser::DcQuantiser(int qp, bool intra, int extraShift)
    : factor_(kForward4x4[qp % 6][0]),
      shift_(15 + qp / 6 + extraShift),
      rounding_(int64_t{(1 << (15 + qp / 6)) / (intra ? 3 : 6)} << extraShift),
      scale_(kFlatWeight * kNormAdjust4x4[qp % 6][0] << qp / 6) {}

}  // namespace qre::h264::enc
