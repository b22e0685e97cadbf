/*
 * Turns a channel's PCM into MDCT lines one granule at a time while looking ahead for attacks.
 * `Advance` shifts the three stored granules, filters new input into the last and reports an
 * attack; `Transform` then codes the coming granule from the front of the same buffer. Call them
 * in that order, once each per granule, because both move state on. The caller may change the
 * attack flag in between, for instance to keep two channels on the same block type.
 */
#include "core/mpegaudio/encoder/layer3_analysis.h"

#include <algorithm>
#include <utility>

namespace qre::mpegaudio {
namespace {

// Slots 27 to 44, in three runs of six, are centred on the three short windows of the granule
// after the coming one.
constexpr int kFirstWatchedSlot = kGranuleSlots + 9;
constexpr int kSubBlockSlots = 6;
constexpr int kFirstWatchedSubband = 3;
constexpr float kSilentEnergy = 1e-9F;
constexpr float kLoudHighEnergy = 0.001F;
// At 64 kbit/s the rise must exceed 20 times, at 128 only 10 times.
constexpr float kHighAttackKilobits = 1280;  // divided by the channel's bit rate, the rise that is an attack
constexpr float kTotalAttackRise = 100;
constexpr float kWindowRise = 20;

// The last sub-block that is far above the one before; -1 without one.
int LocateAttack(const std::array<float, 3>& energies, float before) {
    // Each energy is compared with its direct predecessor: 1, 25, 30 after 1 gives window 1, since
    // 30 is no great rise over 25.
    int window = -1;
    for (int i = 0; i < 3; ++i) {
        if (energies[i] > kWindowRise * before) window = i;
        before = energies[i];
    }
    return window;
}

}  // namespace

bool Layer3Analysis::Advance(const float* pcm) {
    // The copy ends where the newest granule belongs. Only that granule is inverted below; the
    // older two already are.
    float* newest = std::copy(subbands_.begin() + kGranuleLines, subbands_.end(), subbands_.data());
    AnalyzeBandLimited(filter_, pcm, kGranuleSlots, setup_->upsampleShift, newest);
    InvertFrequencies(newest);
    return DetectAttack();
}

Layer3Analysis::SubBlockEnergies Layer3Analysis::MeasureSubBlocks(int firstSubband, int endSubband) const {
    SubBlockEnergies energies{};
    const float* row = &subbands_[size_t{kFirstWatchedSlot} * kSubbands];
    for (float& energy : energies) {
        std::array<float, kSubbands> sums{};
        for (int slot = 0; slot < kSubBlockSlots; ++slot, row += kSubbands) {
            for (int i = 0; i < kSubbands; ++i) sums[i] += row[i] * row[i];
        }
        for (int i = firstSubband; i < endSubband; ++i) energy += sums[i];
    }
    return energies;
}

bool Layer3Analysis::DetectAttack() {
    const int half = (setup_->subbands + 1) / 2;
    const SubBlockEnergies high = MeasureSubBlocks(half, setup_->subbands);
    // The minimum keeps the high range inside the total one even when very few subbands are coded.
    const SubBlockEnergies total = MeasureSubBlocks(std::min(kFirstWatchedSubband, half), setup_->subbands);

    bool highAttack = false;
    bool totalAttack = false;
    for (size_t i = 0; i < high.size(); ++i) {
        highAttack |= high[i] > kHighAttackKilobits / setup_->channelKilobits * smoothedHigh_;
        // The average follows a rise slowly and a fall at once: from 1, an energy of 11 moves it
        // to 2, but 0.5 moves it to 0.5. The test above comes first, so that a sub-block is not
        // measured against itself.
        smoothedHigh_ = high[i] > smoothedHigh_ ? 0.9F * smoothedHigh_ + 0.1F * high[i] : high[i];
        totalAttack |= total[i] > kTotalAttackRise * smoothedTotal_;
        smoothedTotal_ = (total[i] + smoothedTotal_) / 2;
    }
    const float highPeak = std::ranges::max(high);
    highAttack &= highPeak >= kSilentEnergy;
    totalAttack &= std::ranges::max(total) >= kSilentEnergy && highPeak < kLoudHighEnergy;

    int window = -1;
    if (highAttack) {
        window = LocateAttack(high, lastHigh_);
    } else if (totalAttack) {
        window = LocateAttack(total, lastTotal_);
    }
    lastHigh_ = high.back();
    lastTotal_ = total.back();
    // An attack this late is found again in the next granule.
    if (window == 2) {
        // Going back to the energy before the attack keeps the rise visible to the next call.
        smoothedHigh_ = high[1];
        window = -1;
    }
    // The attack just found lies one granule beyond the coming one, so its window waits for one
    // call.
    attackWindow_ = std::exchange(nextAttackWindow_, window);
    return highAttack || totalAttack;
}

// One attack followed by calm gives Start, Short, Stop, Normal. An attack that arrives when Stop
// is due turns it into Short, as Stop would end with a long slope just before a short block.
BlockType Layer3Analysis::NextBlockType(bool attack) {
    BlockType type = pendingType_;
    if (attack) {
        type = type == BlockType::Normal ? BlockType::Start : BlockType::Short;
        pendingType_ = BlockType::Short;
    } else {
        pendingType_ = type == BlockType::Short ? BlockType::Stop : BlockType::Normal;
    }
    return type;
}

void Layer3Analysis::Transform(bool attack, GranuleWork& granule) {
    granule.info = {.blockType = NextBlockType(attack)};
    granule.attackWindow = attackWindow_;

    Spectrum columns;
    primitives::Subbands().multiply(MdctOf(granule.info.blockType).forward.data(), kGranuleSlots,
                                    MdctMatrices::kSamples, subbands_.data(), columns.data(), kSubbands);
    Spectrum lines{};
    for (int subband = 0; subband < setup_->subbands; ++subband) {
        for (int i = 0; i < kGranuleSlots; ++i) lines[subband * kGranuleSlots + i] = columns[i * kSubbands + subband];
    }

    if (!granule.info.IsShort()) {
        ReduceAliases(lines, kSubbands - 1, AliasDirection::Encode);
        // The cut follows the alias butterflies, which carry energy across subband edges.
        std::fill(lines.begin() + setup_->longLines, lines.end(), 0.0F);
        granule.lines = lines;
        return;
    }
    std::fill(lines.begin() + ptrdiff_t{kShortWindows} * setup_->shortLines, lines.end(), 0.0F);
    for (const Band& band : setup_->layout.Bands(granule.info)) {
        for (int i = 0; i < band.width; ++i) {
            granule.lines[band.start + i] = lines[kShortWindows * (band.firstLine + i) + band.window];
        }
    }
}

}  // namespace qre::mpegaudio
