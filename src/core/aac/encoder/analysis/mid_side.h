// Mid/side stereo (ISO/IEC 14496-3, 4.6.8.1).
#pragma once

#include "core/aac/encoder/analysis/psy_result.h"

namespace qre::aac::encoder {

/// Replaces left and right by (L + R) / 2 and (L - R) / 2.
void ToMidSide(std::span<float> left, std::span<float> right);
void ToLeftRight(std::span<float> mid, std::span<float> side);

/// Turns those bands of a pair with a common window into mid and side that are cheaper so, and sets its mask.
void ChooseMidSideBands(ChannelPsyResult& left, ChannelPsyResult& right, AACChannelPair& pair);

}  // namespace qre::aac::encoder
