/*
 * Rebuilds the left and right spectra of a channel pair from their joint coding, band by band. The
 * mask is read first, and both later steps consult it. They work on separate bands, as mid/side
 * passes over those that the right channel codes as intensity. Noise must already be in the left
 * spectrum when mid/side runs, because the right channel may copy it.
 */
#include "core/aac/decoder/tools/stereo.h"

namespace qre::aac {
namespace {

void DeriveRightFromLeft(const StereoSpectra& pair, const Band& band, float gain) {
    for (int k = band.start; k < band.start + band.width; ++k) pair.right[k] = gain * pair.left[k];
}

}  // namespace

bool DecodeStereoMask(BitReader& bits, const IcsInfo& info, StereoMask& mask) {
    mask.mode = static_cast<StereoMask::Mode>(bits.Read(2));
    if (mask.mode == StereoMask::Mode::ByBand) {
        for (int group = 0; group < info.groupCount; ++group) {
            for (int band = 0; band < info.maxSfb; ++band) mask.used[BandSlot(group, band)] = bits.ReadFlag();
        }
    }
    return mask.mode != StereoMask::Mode::Reserved;
}

void DecodeMidSide(const StereoSpectra& pair) {
    if (pair.mask.mode == StereoMask::Mode::Off) return;
    pair.info.ForEachBand([&](const Band& band) {
        if (!pair.mask.Covers(band.slot) || pair.codedRight.IsIntensity(band.slot)) return;
        const bool leftIsNoise = pair.codedLeft.IsNoise(band.slot);
        const bool rightIsNoise = pair.codedRight.IsNoise(band.slot);
        if (leftIsNoise && rightIsNoise) {
            // The left noise already has the left energy, so only the difference is applied: scale
            // factors 20 and 24 give a gain of 2.
            const int difference = pair.codedRight.scaleFactors[band.slot] - pair.codedLeft.scaleFactors[band.slot];
            DeriveRightFromLeft(pair, band, QuarterPowerOfTwo(difference));
        }
        // Noise in just one channel has no counterpart to combine with, so both stay as they are.
        if (leftIsNoise || rightIsNoise) return;

        float* __restrict left = &pair.left[band.start];
        float* __restrict right = &pair.right[band.start];
        for (int k = 0; k < band.width; ++k) {
            const float mid = left[k];
            left[k] = mid + right[k];
            right[k] = mid - right[k];
        }
    });
}

void DecodeIntensityStereo(const StereoSpectra& pair) {
    pair.info.ForEachBand([&](const Band& band) {
        if (!pair.codedRight.IsIntensity(band.slot)) return;
        const bool invertedByBook = pair.codedRight.codebooks[band.slot] == kInvertedIntensityCodebook;
        const bool invertedByMask = pair.mask.mode == StereoMask::Mode::ByBand && pair.mask.used[band.slot];
        const float gain = QuarterPowerOfTwo(-pair.codedRight.scaleFactors[band.slot]);
        // Two inversions cancel out. A position of 4 gives a gain of 0.5, negated when exactly one
        // of book and mask inverts.
        DeriveRightFromLeft(pair, band, invertedByBook != invertedByMask ? -gain : gain);
    });
}

}  // namespace qre::aac
