/*
 * Checks the channel mixer by its gains. A table pairs two speaker masks with the gain expected
 * from each input channel to each output channel; the first test builds and normalises a matrix
 * for each pair, sets a mixer up with it and reads the gains back by mixing impulses. The second
 * test hands over an unnormalised matrix to show the clipping, and layouts that setup must refuse.
 */
#include "audio/convert/mixer.h"

#include <gtest/gtest.h>

#include <bit>

namespace dazud::codecs {
namespace {

struct MixCase {
    const char* name;
    // The columns are the output channels. Both orders follow the set bits of the masks from the
    // lowest up: in 0x203 the side left, bit 0x200, is the third channel.
    uint32_t from;
    uint32_t to;
    std::vector<std::vector<float>> gains;  // one row per input channel
};

// Gains of 1 and sqrt 1/2 that meet in one output are divided by their sum, 1.7071, and then add
// up to 1.
constexpr float kA = 0.585786F;  // 1 / (1 + sqrt 1/2)
// This is sqrt 1/2 times kA, but also 1 / (1 + sqrt 2), hence its use for the fronts of 4.0.
constexpr float kB = 0.414214F;

// One factor scales a whole matrix: in 7.1 to 5.1 the front left column adds up to kA + kB = 1,
// while the centre's stays at kA, so the balance between the speakers is kept. In 5.1 to stereo
// the front left collects 1 + sqrt 1/2 + sqrt 1/2 + 1 = 3.4142, and 1 / 3.4142 = 0.292893. A
// channel that is dropped, such as bit 0x40 in 0x243, needs its row of zeros, or the rows after it
// would shift.
const MixCase kCases[] = {
    {"stereo to mono", 3, 4, {{0.5}, {0.5}}},
    {"mono to stereo", 4, 3, {{1, 1}}},
    {"2.1 to stereo", 11, 3, {{kA, 0}, {0, kA}, {kB, kB}}},
    {"4.0 to stereo", 263, 3, {{kB, 0}, {0, kB}, {0.292893, 0.292893}, {0.292893, 0.292893}}},
    {"5.1 to stereo",
     63,
     3,
     {{0.292893, 0}, {0, 0.292893}, {0.207107, 0.207107}, {0.207107, 0.207107}, {0.292893, 0}, {0, 0.292893}}},
    {"5.1 to mono", 63, 4, {{0.134876}, {0.134876}, {0.269752}, {0.190744}, {0.134876}, {0.134876}}},
    {"7.1 to stereo",
     1599,
     3,
     {{0.226541, 0},
      {0, 0.226541},
      {0.160189, 0.160189},
      {0.160189, 0.160189},
      {0.226541, 0},
      {0, 0.226541},
      {0.226541, 0},
      {0, 0.226541}}},
    {"7.1 to 5.1",
     1599,
     63,
     {{kA, 0, 0, 0, 0, 0},
      {0, kA, 0, 0, 0, 0},
      {0, 0, kA, 0, 0, 0},
      {0, 0, 0, kA, 0, 0},
      {0, 0, 0, 0, kA, 0},
      {0, 0, 0, 0, 0, kA},
      {kB, 0, 0, 0, kB, 0},
      {0, kB, 0, 0, 0, kB}}},
    {"stereo to 5.1", 3, 63, {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}}},
    {"sides to backs", 0x603, 0x33, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
    // A surround pair stands for the other kind where the output has that one alone, beside a back centre too.
    {"backs to sides",
     0x3F,
     0x60F,
     {{1, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0},
      {0, 0, 1, 0, 0, 0},
      {0, 0, 0, 1, 0, 0},
      {0, 0, 0, 0, 1, 0},
      {0, 0, 0, 0, 0, 1}}},
    {"backs beside a back centre to sides",
     0x137,
     0x70F,
     {{1, 0, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0, 0},
      {0, 0, 1, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 1, 0},
      {0, 0, 0, 0, 0, 0, 1},
      {0, 0, 0, 0, 1, 0, 0}}},
    {"sides beside a back centre to backs",
     0x70F,
     0x13F,
     {{1, 0, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0, 0},
      {0, 0, 1, 0, 0, 0, 0},
      {0, 0, 0, 1, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 1},
      {0, 0, 0, 0, 1, 0, 0},
      {0, 0, 0, 0, 0, 1, 0}}},
    // Beside a back pair of their own, sides are heard from between the fronts and the backs, a back centre or not.
    {"7.1 to 6.1 with the back pair",
     0x63F,
     0x13F,
     {{kA, 0, 0, 0, 0, 0, 0},
      {0, kA, 0, 0, 0, 0, 0},
      {0, 0, kA, 0, 0, 0, 0},
      {0, 0, 0, kA, 0, 0, 0},
      {0, 0, 0, 0, kA, 0, 0},
      {0, 0, 0, 0, 0, kA, 0},
      {kB, 0, 0, 0, kB, 0, 0},
      {0, kB, 0, 0, 0, kB, 0}}},
    {"6.1 to 5.1",
     0x70F,
     0x3F,
     {{kA, 0, 0, 0, 0, 0},
      {0, kA, 0, 0, 0, 0},
      {0, 0, kA, 0, 0, 0},
      {0, 0, 0, kA, 0, 0},
      {0, 0, 0, 0, kB, kB},
      {0, 0, 0, 0, kA, 0},
      {0, 0, 0, 0, 0, kA}}},
    {"wide front keeps its centre", 0xC7, 3, {{kA, 0}, {0, kA}, {kB, kB}, {0, 0}, {0, 0}}},
    {"back centre and sides to mono", 0x703, 4, {{0.2}, {0.2}, {0.2}, {0.2}, {0.2}}},
    {"three backs to stereo",
     0x133,
     3,
     {{0.369398, 0}, {0, 0.369398}, {0.369398, 0}, {0, 0.369398}, {0.261204, 0.261204}}},
    {"an unknown speaker keeps its place", 0x243, 0x203, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}}},
    // A speaker that the output lacks is mixed into those it has, whatever else the layout holds.
    {"front left alone to mono", 0x1, 4, {{1}}},
    {"front right alone to mono", 0x2, 4, {{1}}},
    {"front left and its back to mono", 0x11, 4, {{0.5}, {0.5}}},
    {"front left and centre to stereo", 0x5, 3, {{kA, 0}, {kB, kB}}},
    {"centre and LFE to stereo", 0xC, 3, {{0.5, 0.5}, {0.5, 0.5}}},
    {"side left alone to stereo", 0x200, 3, {{1, 0}}},
    {"fronts and one side to stereo", 0x203, 3, {{0.5, 0}, {0, 0.5}, {0.5, 0}}},
    {"back left alone to sides", 0x10, 0x603, {{0, 0, 1, 0}}},
    {"side right alone to backs", 0x400, 0x3F, {{0, 0, 0, 0, 0, 1}}},
};

TEST(Mixer, ImpulsesShowTheGains) {
    for (const MixCase& mix : kCases) {
        Mixer::Matrix matrix = Mixer::buildMatrix(mix.from, mix.to, {});
        Mixer::normalizeMatrix(matrix);
        Mixer mixer;
        ASSERT_TRUE(mixer.setup(mix.from, mix.to, matrix)) << mix.name;

        const size_t inputs = std::popcount(mix.from);
        const size_t outputs = std::popcount(mix.to);
        std::vector<float> impulses(inputs * inputs);
        // Frame k is 1 in channel k and 0 elsewhere, so output frame k is row k of the matrix.
        for (size_t channel = 0; channel < inputs; ++channel) impulses[channel * inputs + channel] = 1;
        std::vector<float> mixed(inputs * outputs);
        mixer.mix(inputs, impulses.data(), mixed.data());
        for (size_t i = 0; i < mixed.size(); ++i) {
            // For stereo to 5.1, i = 7 is row 7 / 6 = 1 and column 7 % 6 = 1, the gain from right
            // to right.
            EXPECT_NEAR(mixed[i], mix.gains.at(i / outputs).at(i % outputs), 1e-6) << mix.name << ", gain " << i;
        }
    }
}

TEST(Mixer, LimitsToFullScaleAndToNineChannels) {
    const Mixer::Matrix unscaled = Mixer::buildMatrix(3, 4, {});
    Mixer mixer;
    // A layout without speakers is refused, and so are the ten speakers of 0x3FF.
    EXPECT_FALSE(mixer.setup(0, 4, unscaled));
    EXPECT_FALSE(mixer.setup(3, 0x3FF, unscaled));
    ASSERT_TRUE(mixer.setup(3, 4, unscaled));
    const float input[] = {0.8F, 0.8F, -0.8F, -0.8F};
    std::vector<float> output(2);
    // Had the matrix been normalised to 0.5 and 0.5, the frames would come out as 0.8 and -0.8 and
    // nothing would be clipped.
    mixer.mix(2, input, output.data());
    EXPECT_EQ(output, (std::vector<float>{1, -1}));
}

}  // namespace
}  // namespace dazud::codecs
