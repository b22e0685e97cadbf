// BSAC: the same quantised spectra, coded here both in layers and as LC, must give what ffmpeg makes of the LC stream.
#include <gtest/gtest.h>

#include "core/aac/decoder/bsac/tables.h"
#include "decoding.h"
#include "stream_writer.h"
#include "support/compare.h"

namespace qre::aac::bsac {
namespace {

// At 8 kHz the base has 2048 bits for each channel, and a further layer adds 64 lines and 128 bits.
constexpr int kIndex = 11;
constexpr int kBaseBits = 2048;
constexpr int kLayerBits = 128;
constexpr int kEnhancementLayers = 2;
constexpr int kBandInfoType = 31;
constexpr int kBaseBandInfo = 9;  // Five planes.
constexpr int kUpperBandInfo = 1;

// low_ is the lower end of the interval as binary digits, highest first, and range_ is its width
// in units of the last digit.
class ArithmeticEncoder {
public:
    // The model holds falling cumulative bounds: a symbol owns the part from its own entry up to
    // the previous one, and symbol 0 reaches up to kCertainty.
    void Symbol(Model model, int symbol) { Narrow(model[symbol], symbol > 0 ? model[symbol - 1] : kCertainty); }
    void Bit(int probabilityOfZero, bool bit) {
        Narrow(bit ? probabilityOfZero : 0, bit ? kCertainty : probabilityOfZero);
    }

    // The lower end itself lies in the interval, and range_ is at least 2^29 units wide, so the
    // bits that follow cannot change what is decoded.
    void WriteTo(BitWriter& bits) const {
        for (const int bit : low_) bits.Write(bit, 1);
    }

private:
    void Narrow(int from, int to) {
        const int64_t step = range_ >> kProbabilityBits;
        auto digit = low_.rbegin();
        // Adds step * from to the digits, starting at the last. With digits 0011 and 6 to add, the
        // carry runs 7, 4, 2, 1 and leaves 1001.
        for (int64_t carry = step * from; carry != 0; carry >>= 1) {
            carry += *digit;
            *digit++ = static_cast<int>(carry & 1);
        }
        // Each doubling needs one more digit, to keep range_ and the last digit in the same unit.
        // A width of 2^27 doubles twice and appends two zeros.
        for (range_ = step * (to - from); range_ < 1 << 29; range_ *= 2) low_.push_back(0);
    }

    std::vector<int> low_ = std::vector<int>(30);
    int64_t range_ = 1 << 30;
};

struct TestLayer {
    int group;
    int begin;
    int end;
    bool isBase;
};

struct TestFrame {
    std::vector<TestChannel> channels;
    int baseBand;
    std::vector<TestLayer> layers;

    // Within a group the lines are numbered four from each window in turn. All groups are equally long here.
    int& Line(int channel, int group, int number) {
        const int windows = channels[0].groups[0];
        const int window = group * windows + number / 4 % windows;
        return channels[channel].lines[window * kShortWindowLength + number / 4 / windows * 4 + number % 4];
    }

    // The fewest bands that reach `lines`. A band that straddles two layers is counted for the
    // lower one, and so is coded once.
    int BandsCovering(int lines) const {
        int bands = 0;
        while (channels[0].Offsets()[bands] * channels[0].groups[0] < lines) ++bands;
        return bands;
    }

    // Draws as many numbers either way, so equal generators give equal base lines. Enhancement
    // lines are zeroed rather than skipped, to clear what an earlier call left.
    void Fill(std::mt19937& random, bool withEnhancement) {
        for (const TestLayer& layer : layers) {
            for (int channel = 0; channel < std::ssize(channels); ++channel) {
                for (int k = layer.begin; k < layer.end; ++k) {
                    // Base values stay within 31, which five planes hold. The others are -1, 0 or
                    // 1, since only a draw of -15 or 15 survives the division.
                    const int value =
                        layer.isBase ? Draw(random, -31, 31) / Draw(random, 1, 6) : Draw(random, -15, 15) / 15;
                    Line(channel, layer.group, k) = layer.isBase || withEnhancement ? value : 0;
                }
            }
        }
    }

    // Codes one bit of one line in a unit of four; plane 1 is the lowest bit. The contexts use
    // only what a decoder knows by then: the higher planes of all four lines, and this plane of
    // the earlier ones.
    void EncodeSlice(ArithmeticEncoder& encoder, const CodingBand& band, int plane, const int* unit,
                     int position) const {
        const int depth = band.topPlane - plane;
        const int higher = std::abs(unit[position]) >> plane;
        const bool bit = (std::abs(unit[position]) >> (plane - 1) & 1) != 0;
        // The sign went out with the line's first one, so only the bit is left. For 13 at plane 2
        // of five, higher and depth are both 3.
        if (higher != 0) return encoder.Bit(band.probabilities->ofNonZeroLine[depth - 1][higher - 1], bit);
        int significant = 0;
        int earlier = 0;
        // For the unit 5, -2, 0, 1 at plane 2 and position 2, only the 5 is already non-zero, so
        // significant is 8. The earlier bits are 0 and 1, so the column is 3 + 1 = 4.
        for (int i = 0; i < 4; ++i) significant |= (std::abs(unit[i]) >> plane != 0 ? 8 : 0) >> i;
        for (int i = 0; i < position; ++i) earlier |= (std::abs(unit[i]) >> (plane - 1) & 1) << (position - 1 - i);
        encoder.Bit(band.probabilities
                        ->ofZeroLine[std::min(depth, 3)][kZeroContexts[significant][(1 << position) - 1 + earlier]],
                    bit);
        if (bit) encoder.Bit(kCertainty / 2, unit[position] < 0);
    }

    // Every layer has the bits to finish its lines.
    void EncodeLayer(ArithmeticEncoder& encoder, const TestLayer& layer) {
        const int bandInfo = layer.isBase ? kBaseBandInfo : kUpperBandInfo;
        for (size_t i = 0; i < channels.size() * (layer.end - layer.begin) / 32; ++i) {
            encoder.Symbol(layer.begin == 0 ? kFirstBandInfoModel : kBandInfoTypes[kBandInfoType].model, bandInfo);
        }
        for (size_t channel = 0; channel < channels.size(); ++channel) {
            for (int band = BandsCovering(layer.begin); band < BandsCovering(layer.end); ++band) {
                // The flag belongs to the band, not the channel, so it goes out once, ahead of the
                // first channel's scale factor.
                if (channel == 0 && channels.size() == 2) encoder.Symbol(kMidSideModel, band % 2);
                encoder.Symbol(kScaleFactorModels[layer.isBase ? 3 : 1],
                               channels[channel].gain - channels[channel].ScaleFactor(band));
            }
        }
        // Planes go from the top down because EncodeSlice takes its contexts from the planes
        // above.
        for (int plane = kCodingBands[bandInfo].topPlane; plane > 0; --plane) {
            for (int k = layer.begin; k < layer.end; ++k) {
                for (int channel = 0; channel < std::ssize(channels); ++channel) {
                    EncodeSlice(encoder, kCodingBands[bandInfo], plane, &Line(channel, layer.group, k - k % 4), k % 4);
                }
            }
        }
    }

    test::Bytes AsBsac(bool segmented) {
        const auto count = static_cast<int>(channels.size());
        return Written([&](BitWriter& bits) {
            const auto padToLayer = [&](int layer) {
                ASSERT_LE(bits.Position(), static_cast<uint64_t>(count * (kBaseBits + layer * kLayerBits)));
                while (bits.Position() < static_cast<uint64_t>(count * (kBaseBits + layer * kLayerBits)))
                    bits.Write(0, 1);
            };
            bits.Write(count * (kBaseBits + kEnhancementLayers * kLayerBits) / 8, 11);
            bits.Write(segmented, 5);
            bits.Write(kEnhancementLayers << 2, 8);
            for (const TestChannel& channel : channels) bits.Write(channel.gain, 8);
            bits.Write(baseBand, 5);
            // The 3 and the 1 are the scale factor models that EncodeLayer uses for base and
            // enhancement.
            for (int i = 0; i < count; ++i) bits.Write(kBandInfoType << 10 | 3 << 7 | 1 << 4, 15);
            channels[0].WriteWindows(bits);
            bits.Write(count == 2 ? 1 : 0, count == 2 ? 3 : 1);  // No noise; mid/side by band.
            bits.Write(0, 2 * count);
            bits.AlignToByte();

            ArithmeticEncoder encoder;
            for (int i = 0; i < std::ssize(layers); ++i) {
                EncodeLayer(encoder, layers[i]);
                if (!segmented) continue;
                // Each layer gets a code of its own, ended here and padded to where the next layer
                // begins.
                std::exchange(encoder, {}).WriteTo(bits);
                padToLayer(i);
            }
            if (!segmented) encoder.WriteTo(bits);
            padToLayer(kEnhancementLayers);
        });
    }

    test::Bytes AsLowComplexity() const {
        return Block([&](BitWriter& bits) {
            if (channels.size() == 1) return WriteSingle(bits, channels[0]);
            WritePair(bits, channels[0], channels[1], 1);
        });
    }
};

TEST(AacBsac, EqualsTheSameSpectraInLowComplexity) {
    const struct {
        int channels;
        bool segmented;
        // 0 keeps the base alone; -1 and 9 are both expected to give all layers.
        int layerLimit;
    } cases[] = {{1, false, -1}, {2, false, 9}, {2, false, 0}, {1, true, -1}, {2, true, -1}, {2, true, 0}};

    for (const auto& [channels, segmented, layerLimit] : cases) {
        Track track{Config(ObjectType::BSAC, kIndex, channels)};
        std::vector<test::Bytes> blocks;
        // Segments are placed here only for the single base layer of a long window.
        for (const int number : {0, 1, 2, 3, 0}) {
            const auto sequence = static_cast<WindowSequence>(segmented ? 0 : number);
            const bool isShort = sequence == WindowSequence::EightShort;
            const TestChannel channel{kIndex, sequence, isShort ? std::vector{4, 4} : std::vector{1}, 14, 150, 2};
            TestFrame frame{
                std::vector(channels, channel), 1, {{0, 0, 32, true}, {0, 32, 96, false}, {0, 96, 160, false}}};
            if (isShort) {
                // Four times four lines in each of four windows make the 64 numbered base lines of
                // a group.
                frame.baseBand = 4;
                frame.layers = {{0, 0, 32, true},  {0, 32, 64, true},   {1, 0, 32, true},
                                {1, 32, 64, true}, {0, 64, 128, false}, {0, 128, 192, false}};
            }
            std::mt19937 random(static_cast<unsigned>(blocks.size()));
            // Copied before Fill advances it, so that the second Fill repeats the first.
            std::mt19937 sameAgain = random;
            frame.Fill(random, true);
            track.units.push_back(frame.AsBsac(segmented));
            frame.Fill(sameAgain, layerLimit != 0);
            blocks.push_back(frame.AsLowComplexity());
        }

        const Decoded decoded = DecodeTrack(track, {.layerLimit = layerLimit});
        const Pcm expected = RefereePcm(test::TempFile("twin.aac", AdtsStream(blocks, kIndex, channels)));
        EXPECT_EQ(decoded.failure, Status::Ok);
        EXPECT_LE(test::MaxDifference(decoded.Samples(), expected), 1)
            << channels << " " << segmented << " " << layerLimit;
    }
}

}  // namespace
}  // namespace qre::aac::bsac
