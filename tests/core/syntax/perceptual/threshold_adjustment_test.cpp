/*
 * Checks that thresholds rise until the perceptual entropy of the bands meets a target, within
 * each band's limit, and that weak bands are given up when those limits leave too much. Bands are
 * built with equal settings, so only their energies differ, and are adjusted in place.
 */
#include "core/syntax/perceptual/threshold_adjustment.h"

#include <gtest/gtest.h>

#include <vector>

namespace qre::perceptual {
namespace {

// Bands of ten lines that may have 1 of noise, and at most a tenth of their energy.
std::vector<Band> Bands(std::initializer_list<float> energies) {
    std::vector<Band> bands;
    for (const float energy : energies)
        bands.emplace_back(Band{.width = 10, .threshold = 1, .ratio = 0.1F}).SetEnergy(energy);
    return bands;
}

void Adjust(std::vector<Band>& bands, float target, int groups = 1) {
    const ChannelBands channel = {bands, groups};
    AdjustThresholds({&channel, 1}, target, {.tolerance = 1.4F, .leastEnergy = 1});
}

TEST(ThresholdAdjustment, RaisesThresholdsOnlyAsFarAsTheTargetNeeds) {
    auto bands = Bands({1e8, 1e6, 1e2});
    // The figures fit an entropy of width times log10(energy / threshold): 80 + 60 + 20 = 160,
    // just within 161.
    Adjust(bands, 161);
    EXPECT_EQ(bands[0].threshold, 1);

    Adjust(bands, 90);
    EXPECT_NEAR(PerceptualEntropy(bands), 90, 2);
    EXPECT_FLOAT_EQ(bands[0].threshold, bands[1].threshold);
    // Held at a tenth of its energy, 100, while the louder two share a higher threshold.
    EXPECT_FLOAT_EQ(bands[2].threshold, 10);
}

TEST(ThresholdAdjustment, AWeakSideBandMayVanish) {
    auto bands = Bands({1e8, 1e2});
    RelaxWeakerBand(bands[0], bands[1]);
    Adjust(bands, 20);
    EXPECT_GT(bands[1].threshold, bands[1].energy);
    EXPECT_LT(bands[0].threshold, bands[0].energy);
}

TEST(ThresholdAdjustment, GivesUpTheHighestWeakBandsOfEveryGroupFirst) {
    auto bands = Bands({1e3, 1e3, 1e9, 1e3, 1e3, 1e9});
    // Six bands make 60; dropping one in each group of three leaves 40.
    Adjust(bands, 30, 2);  // Each band keeps an entropy of 10, and 42 are tolerated.
    std::vector<bool> dropped;
    dropped.reserve(bands.size());
    for (const Band& band : bands) dropped.push_back(band.threshold > band.energy);
    EXPECT_EQ(dropped, (std::vector{false, true, false, false, true, false}));
}

}  // namespace
}  // namespace qre::perceptual
