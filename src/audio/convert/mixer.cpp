#include "audio/convert/mixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

#include "core/syntax/channel_layout.h"

namespace dazud::codecs {
namespace {

using namespace qre::speaker;

constexpr int kMaxChannels = Mixer::kMaxChannels;
constexpr std::array<uint32_t, kMaxChannels> kSpeakers = {
    kFrontLeft, kFrontRight, kFrontCentre, kLowFrequency, kBackLeft, kBackRight, kBackCentre, kSideLeft, kSideRight};

constexpr uint32_t kFront = kFrontPair | kFrontCentre;
constexpr uint32_t kBack = kBackPair | kBackCentre;
constexpr uint32_t kLeft = kFrontLeft | kBackLeft | kSideLeft;
constexpr uint32_t kRight = kFrontRight | kBackRight | kSideRight;

constexpr double kHalfPower = 1 / std::numbers::sqrt2;

// Collects the gains between the speakers that the two layouts have.
class Routing {
public:
    Routing(uint32_t inputLayout, uint32_t outputLayout) : input_(inputLayout), output_(outputLayout) {}

    [[nodiscard]] int inputsIn(uint32_t group) const { return std::popcount(input_ & group); }
    [[nodiscard]] int outputsIn(uint32_t group) const { return std::popcount(output_ & group); }
    [[nodiscard]] const Mixer::Matrix& matrix() const { return matrix_; }

    /// Each of `speakers` to itself.
    void keep(uint32_t speakers, double gain) {
        for (const uint32_t speaker : kSpeakers) send(speakers & speaker, speaker, gain);
    }

    /// Each of `sources` to each of `targets`, but never from one side to the other.
    void send(uint32_t sources, uint32_t targets, double gain) {
        for (int row = 0; row < kMaxChannels; ++row) {
            for (int column = 0; column < kMaxChannels; ++column) {
                const uint32_t source = kSpeakers[row] & sources & input_;
                const uint32_t target = kSpeakers[column] & targets & output_;
                const bool crosses = ((source | target) & kLeft) != 0 && ((source | target) & kRight) != 0;
                if (source != 0 && target != 0 && !crosses) matrix_[row][column] = gain;
            }
        }
    }

private:
    uint32_t input_;
    uint32_t output_;
    Mixer::Matrix matrix_{};
};

// A front speaker of the pair goes into the centre whatever else the layout holds, one alone (FL beside its back)
// as well as both.
void foldIntoCentre(Routing& routing, const Mixer::Levels& levels) {
    routing.send(kFrontPair, kFrontCentre, kHalfPower);
    if (routing.inputsIn(kFront) == 3) routing.keep(kFrontCentre, levels.centre * std::numbers::sqrt2);
    routing.send(kBack | kSidePair, kFrontCentre, levels.surround * kHalfPower);
}

// A centre that the output lacks is spread over its front pair, beside one front speaker of the input too.
void foldCentre(Routing& routing, double level) {
    if (routing.outputsIn(kFrontPair) != 2 || routing.outputsIn(kFrontCentre) != 0) return;
    routing.send(kFrontCentre, kFrontPair, (routing.inputsIn(kFront) == 1 ? 1 : level) * kHalfPower);
}

// A surround pair stands for the other kind where the output has that one alone and the input none of it, as 5.1 is
// written with its sides: it moves there, at its level, one speaker of it alone as well as both.
bool standsFor(const Routing& routing, uint32_t pair, uint32_t other) {
    return routing.inputsIn(pair) != 0 && routing.outputsIn(pair) == 0 && routing.outputsIn(other) == 2 &&
           routing.inputsIn(other) == 0;
}

void foldBacks(Routing& routing, double level) {
    const bool moved = standsFor(routing, kBackPair, kSidePair);
    if (moved) routing.send(kBackPair, kSidePair, level);
    const uint32_t pair = moved ? 0 : kBackPair;
    switch (routing.outputsIn(kBack)) {
        case 0:
            routing.send(kBackCentre, kFrontPair, level * kHalfPower);
            routing.send(pair, kFrontPair, level);
            break;
        case 1: routing.send(pair, kBackCentre, level * kHalfPower); break;
        case 2: routing.send(kBackCentre, kBackPair, level * kHalfPower); break;
        default: break;
    }
}

// Sides take the place of a back pair or a back centre that the input does not use, and otherwise are heard from
// between the fronts and the backs.
void foldSides(Routing& routing, double level) {
    if (routing.inputsIn(kSidePair) == 0 || routing.outputsIn(kSidePair) != 0) return;
    uint32_t behind = 0;
    if (routing.outputsIn(kBackPair) == 2) {
        behind = kBackPair;
    } else if (routing.outputsIn(kBackCentre) == 1) {
        behind = kBackCentre;
    }
    if (behind == 0) {
        routing.send(kSidePair, kFrontPair, level);
    } else if (behind == kBackPair ? standsFor(routing, kSidePair, kBackPair) : routing.inputsIn(kBack) == 0) {
        routing.send(kSidePair, behind, level);
    } else {
        routing.send(kSidePair, kFrontPair | behind, level * kHalfPower);
    }
}

void foldLowFrequency(Routing& routing, double level) {
    if (routing.outputsIn(kLowFrequency) != 0) {
        routing.keep(kLowFrequency, level);
    } else if (routing.outputsIn(kFront) > 1) {
        routing.send(kLowFrequency, kFrontPair, level * kHalfPower);
    } else {
        routing.send(kLowFrequency, kFrontCentre, level);
    }
}

template <int Inputs, int Outputs>
void mixFloat(size_t frames, const float* input, float* output, const Mixer::Matrix& gains) {
    for (size_t frame = 0; frame < frames; ++frame, input += Inputs, output += Outputs) {
        for (int column = 0; column < Outputs; ++column) {
            float sum = 0;
            for (int row = 0; row < Inputs; ++row) sum += static_cast<float>(input[row] * gains[row][column]);
            output[column] = std::clamp(sum, -1.0F, 1.0F);
        }
    }
}

template <int... Index>
constexpr auto kernelsOf(std::integer_sequence<int, Index...> /*indexes*/) {
    return std::array{mixFloat<Index / kMaxChannels + 1, Index % kMaxChannels + 1>...};
}

constexpr auto kKernels = kernelsOf(std::make_integer_sequence<int, kMaxChannels * kMaxChannels>());

int channelOf(uint32_t speaker, uint32_t layout) {
    return std::popcount(layout & (speaker - 1));
}

}  // namespace

Mixer::Matrix Mixer::buildMatrix(uint32_t inputLayout, uint32_t outputLayout, const Levels& levels) {
    Routing routing(inputLayout, outputLayout);
    routing.keep(kFrontPair, 1);
    routing.keep(kFrontCentre, levels.centre);
    routing.keep(kBack | kSidePair, levels.surround);
    if (routing.outputsIn(kFront) == 1) {
        foldIntoCentre(routing, levels);
    } else {
        foldCentre(routing, levels.centre);
        foldBacks(routing, levels.surround);
        foldSides(routing, levels.surround);
    }
    foldLowFrequency(routing, levels.lowFrequency);
    return routing.matrix();
}

void Mixer::normalizeMatrix(Matrix& matrix) {
    double largestSum = 0;
    for (int column = 0; column < kMaxChannels; ++column) {
        double sum = 0;
        for (const auto& row : matrix) sum += std::abs(row[column]);
        largestSum = std::max(largestSum, sum);
    }
    if (largestSum == 0) return;
    for (auto& row : matrix) {
        for (double& gain : row) gain /= largestSum;
    }
}

bool Mixer::setup(uint32_t inputLayout, uint32_t outputLayout, const Matrix& matrix) {
    const int inputs = std::popcount(inputLayout);
    const int outputs = std::popcount(outputLayout);
    if (std::min(inputs, outputs) == 0 || std::max(inputs, outputs) > kMaxChannels) return false;

    gains_ = {};
    for (int row = 0; row < kMaxChannels; ++row) {
        for (int column = 0; column < kMaxChannels; ++column) {
            if ((inputLayout & kSpeakers[row]) == 0 || (outputLayout & kSpeakers[column]) == 0) continue;
            gains_[channelOf(kSpeakers[row], inputLayout)][channelOf(kSpeakers[column], outputLayout)] =
                matrix[row][column];
        }
    }
    kernel_ = kKernels[(inputs - 1) * kMaxChannels + outputs - 1];
    return true;
}

}  // namespace dazud::codecs
