// From one channel's PCM to its layer III spectrum: polyphase filter bank, block switching and MDCT.
#pragma once

#include "core/mpegaudio/encoder/layer3_setup.h"

namespace qre::mpegaudio {

/// Its output is a granule behind its input, which lets an attack be seen in time.
class Layer3Analysis {
public:
    explicit Layer3Analysis(const Layer3Setup& setup) : setup_(&setup) {}

    /// Takes the next 576 samples. True when the granule after the coming one needs short blocks.
    bool Advance(const float* pcm);

    /// Fills in the block type, the attack window and the lines of the coming granule.
    void Transform(bool attack, GranuleWork& granule);

private:
    using SubBlockEnergies = std::array<float, 3>;

    bool DetectAttack();
    SubBlockEnergies MeasureSubBlocks(int firstSubband, int endSubband) const;
    BlockType NextBlockType(bool attack);

    const Layer3Setup* setup_;
    AnalysisFilter filter_;
    alignas(32) std::array<float, size_t{3} * kGranuleLines> subbands_{};  // three granules, the oldest first
    BlockType pendingType_ = BlockType::Normal;
    float smoothedHigh_ = 0;
    float smoothedTotal_ = 0;
    float lastHigh_ = 0;
    float lastTotal_ = 0;
    int attackWindow_ = 0;
    int nextAttackWindow_ = 0;
};

}  // namespace qre::mpegaudio
