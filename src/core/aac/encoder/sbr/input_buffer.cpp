#include "core/aac/encoder/sbr/input_buffer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "primitives/audio/polyphase.h"
#include "primitives/audio/windows.h"

namespace qre::aac::encoder {
namespace {

// The first half of a symmetric low-pass filter.
constexpr std::array kNarrowFilter = {
    0.0015280478F, 0.0010416151F, 0.0000978229F, -0.0012994115F, -0.0023179566F, -0.0016504339F, 0.0006018736F,
    0.0033271220F, 0.0041710013F, 0.0019462279F, -0.0027258422F, -0.0066026100F, -0.0064221490F, -0.0009162578F,
    0.0068917964F, 0.0115355486F, 0.0082283141F, -0.0025218173F, -0.0143943336F, -0.0181459188F, -0.0085665835F,
    0.0107755614F, 0.0274010506F, 0.0273229852F, 0.0048714275F,  -0.0301467255F, -0.0548001900F, -0.0441868864F,
    0.0132769039F, 0.1062585860F, 0.2026062608F, 0.2637601197F};
// It falls by 4 dB at this subband, so a core that reaches higher would be left with a hole.
constexpr int kNarrowFilterEdge = 17;

// A Kaiser-windowed sinc that keeps all that the core's rate can hold.
float HalfBandTap(double distance, double reach) {
    constexpr double kKaiserAlpha = 6;
    const double window = primitives::BesselI0(kKaiserAlpha * std::sqrt(1 - distance * distance / (reach * reach))) /
                          primitives::BesselI0(kKaiserAlpha);
    return static_cast<float>(window * std::sin(std::numbers::pi * distance / 2) / (std::numbers::pi * distance));
}

// How far before the frame the first output's window begins.
constexpr int kFilterReach = 65;

}  // namespace

SbrInputBuffer::SbrInputBuffer(int coreSubbands) : taps_(2 * kNarrowFilter.size()) {
    const double reach = kNarrowFilter.size();
    for (size_t i = 0; i < kNarrowFilter.size(); ++i) {
        const double distance = reach - 0.5 - static_cast<double>(i);
        taps_[i] = coreSubbands <= kNarrowFilterEdge ? kNarrowFilter[i] : HalfBandTap(distance, reach);
        taps_[taps_.size() - 1 - i] = taps_[i];
    }
}

std::span<float> SbrInputBuffer::Advance() {
    std::copy(samples_.end() - kHistory, samples_.end(), samples_.begin());
    return std::span(samples_).subspan(kHistory);
}

void SbrInputBuffer::DecimateByTwo(Frame& core) const {
    const auto dot = primitives::Fir().dot;
    for (int n = 0; n < kFrameLength; ++n) {
        core[n] = dot(taps_.data(), &samples_[kHistory - kFilterReach + 2 * n], static_cast<int>(taps_.size()));
    }
}

}  // namespace qre::aac::encoder
