// Changes the channel layout of interleaved float audio: every output channel is a weighted sum of the input channels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dazud::codecs {

/// Knows the speakers of 7.1 and the back centre. Any other speaker of a layout neither gives nor receives sound.
class Mixer {
public:
    static constexpr int kMaxChannels = 9;
    /// Gains from an input (the row) to an output (the column).
    using Matrix = std::array<std::array<double, kMaxChannels>, kMaxChannels>;

    struct Levels {
        double centre = 1;
        double surround = 1;
        double lowFrequency = 1;
    };

    /// Which speakers fold into which. Rows and columns are the nine known speakers in the order of their mask bits.
    /// Speakers that only the output has stay silent, unless a centre is spread over a pair.
    static Matrix buildMatrix(uint32_t inputLayout, uint32_t outputLayout, const Levels& levels);

    /// Scales all gains alike, so that the loudest output just reaches full scale when all inputs do.
    static void normalizeMatrix(Matrix& matrix);

    /// False for a layout of no speaker or of more than nine.
    [[nodiscard]] bool setup(uint32_t inputLayout, uint32_t outputLayout, const Matrix& matrix);

    /// After `setup`. The output is limited to full scale.
    void mix(size_t frames, const float* input, float* output) const { kernel_(frames, input, output, gains_); }

private:
    void (*kernel_)(size_t frames, const float* input, float* output, const Matrix& gains) = nullptr;
    Matrix gains_{};  // by channel rather than by speaker
};

}  // namespace dazud::codecs
