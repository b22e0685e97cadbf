// Chooses between long and short windows, looking one frame ahead for attacks.
#pragma once

#include "core/aac/common/filter_bank.h"

namespace qre::aac::encoder {

inline constexpr int kNoAttack = -1;

/// The state of one channel.
class BlockSwitch {
public:
    /// An attack is a short window with more than `attackRatio` times the energy of those before it.
    explicit BlockSwitch(float attackRatio) : attackRatio_(attackRatio) {}

    /// Whether the next block, which is made of these two frames, has an attack. To be called once for each frame.
    bool DetectAttack(const Frame& current, const Frame& lookAhead);

    /// The short window of the present block that holds an attack, or `kNoAttack`.
    int AttackWindow() const { return attackWindow_; }

private:
    float attackRatio_;
    float lastInput_ = 0;
    float lastOutput_ = 0;
    float smoothedEnergy_ = 0;
    int attackWindow_ = 0;
    int nextAttackWindow_ = 0;
};

/// The windows of the block after one that had `previous`; the flags tell whether that block and the next have attacks.
Windowing NextWindowing(const Windowing& previous, bool attackNow, bool attackNext);

}  // namespace qre::aac::encoder
