// The parts of ALS that the conformance streams at hand leave out: sample formats, the source file's framing, floats
// and the RLS-LMS mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/aac/als/masked_lz.h"
#include "core/aac/als/rls_lms.h"
#include "core/syntax/aac/als_specific_config.h"
#include "decoding.h"
#include "stream_writer.h"
#include "support/compare.h"
#include "support/referee.h"

namespace qre::aac::als {
namespace {

using test::Bytes;

// Two channels. Without tools, a sample is its own residual.
struct TestStream {
    int bits = 16;
    bool bigEndian = false;
    bool floating = false;
    bool rlsLms = false;
    bool swapped = false;
    uint32_t tools = 0;  // The 32 bits from ra_flag on.
    // Counted in frames: 1 makes each frame a random access point, 4 makes frames 0, 4, 8 and so
    // on.
    int randomAccess = 1;
    int frameLength = 4;
    // Not a multiple of frameLength: the defaults give a frame of 4 samples and a last one of 2.
    int samples = 6;
    std::string framing;  // Both the header and the trailer.

    void WriteConfig(BitWriter& out) const {
        for (const uint32_t field : {kAlsIdentifier, 48000U, static_cast<uint32_t>(samples)}) out.Write(field, 32);
        // The channel count is stored less one, as are the bytes per sample and the frame length
        // below.
        out.Write(1, 16);
        out.Write(1 << 5 | (bits / 8 - 1) << 2 | floating << 1 | bigEndian, 8);
        out.Write(frameLength - 1, 16);
        out.Write(randomAccess, 8);
        out.Write(tools | swapped << 8 | rlsLms << 6, 32);
        // One bit for each channel gives its place in the output: 1 for the first, 0 for the
        // second. The other six bits pad to a byte.
        if (swapped) out.Write(0x80, 8);
        // Both sizes come before both contents, so the header and trailer follow each other at the
        // end.
        for (int i = 0; i < 2; ++i) out.Write(static_cast<uint32_t>(framing.size()), 32);
        for (const char letter : framing + framing) out.Write(letter, 8);
    }

    // The code is a run of ones, a zero, the sign (1 for zero and above) and the low parameter - 1
    // bits. For -40 with parameter 5 the magnitude is ~-40 = 39: 39 >> 4 = 2 ones, then 00, then
    // 39 & 15 = 0111. The magnitude is passed unmasked, so this relies on Write keeping the low
    // bits. `parameter` must be at least 1.
    static void WriteRice(BitWriter& out, int value, int parameter) {
        const auto magnitude = static_cast<uint32_t>(value < 0 ? ~value : value);
        for (uint32_t prefix = magnitude >> (parameter - 1); prefix > 0; --prefix) out.Write(1, 1);
        out.Write(value >= 0, 2);
        out.Write(magnitude, parameter - 1);
    }

    // With RLS-LMS the first three residuals have codes of their own.
    void WriteBlock(BitWriter& out, std::span<const int> residual) const {
        // Large enough to keep the run of ones short for full-range samples: at 16 bits the
        // parameter is 12, and 32767 >> 11 gives 15 ones.
        const int parameter = bits - 4;
        // The first bit marks a block with coded residuals, the second, here 0, a joint stereo
        // difference. The single 0 bit after the parameter says that no low bits were shifted out.
        out.Write(2, 2);
        out.Write(parameter, bits > 16 ? 5 : 4);
        out.Write(0, 1);
        for (size_t n = 0; n < residual.size(); ++n) {
            // In a random access block the first residual is coded with bits - 4, which
            // `parameter` already is, so just the second and third need an offset.
            WriteRice(out, residual[n], parameter + (rlsLms && n == 1 ? 3 : rlsLms && n == 2 ? 1 : 0));
        }
    }

    Track AsTrack(std::vector<Bytes> frames) const {
        return {Written([&](BitWriter& out) {
                    // The start of an MPEG-4 AudioSpecificConfig: the escape 31 and then 4 give
                    // object type 32 + 4 = 36, ALS. Index 3 stands for 48000 Hz, and the remaining
                    // zeros end on a byte boundary, where the ALS configuration begins.
                    out.Write(31 << 19 | 4 << 13 | 3 << 9, 24);
                    WriteConfig(out);
                }),
                std::move(frames)};
    }
};

// ffmpeg reads ALS from any container that can carry its configuration, and FLV is the simplest.
Bytes RefereeSamples(const Track& track, const std::string& format) {
    const Bytes flv = Written([&](BitWriter& out) {
        out.WriteBytes(Bytes{'F', 'L', 'V', 1, 4, 0, 0, 0, 9, 0, 0, 0, 0});
        const auto writeTag = [&](const Bytes& data, uint32_t packetType) {
            out.Write(8 << 24 | (data.size() + 2), 32);
            out.Write(0, 24);
            // 48 bits hold the rest of the timestamp and the stream number, both 0, then 0xAF and
            // the packet type. 0xAF marks the sound as AAC, which is why the command names the als
            // decoder itself.
            out.WriteLong(0xAF00 | packetType, 48);
            out.WriteBytes(data);
            // The size of the tag just written: 11 bytes of tag header, the 2 bytes of sound
            // header and the data.
            out.Write(data.size() + 13, 32);
        };
        writeTag(track.config, 0);
        Bytes frames;
        for (const Bytes& unit : track.units) frames.insert(frames.end(), unit.begin(), unit.end());
        writeTag(frames, 1);
    });
    return test::referee::Ffmpeg("-c:a als -i " + test::Quote(test::TempFile("als.flv", flv)) + " -f " + format + " -");
}

TEST(Als, GivesBackTheSourceFileOrItsPlainSamples) {
    // The values stay within -128 to 127, so the same samples serve at 8 bits too.
    const std::vector<int> channels[] = {{1, -2, 3, -100, 5, 6}, {-7, 8, 9, 10, 100, -12}};
    for (const int bits : {8, 16, 24, 32}) {
        // 16 bits covers little-endian order, and 24 bits covers swapped channels.
        const TestStream stream{.bits = bits, .bigEndian = bits != 16, .swapped = bits == 24, .framing = "RIFF"};
        std::vector<Bytes> frames;
        for (const auto& [first, length] : {std::pair(0, 4), std::pair(4, 2)}) {
            frames.push_back(Written([&, first = first, length = length](BitWriter& out) {
                for (const auto& channel : channels) {
                    stream.WriteBlock(out, std::span(channel).subspan(first, length));
                    out.AlignToByte();
                }
            }));
        }
        const auto samples = [&](bool bigEndian) {
            Bytes bytes;
            for (int i = 0; i < 12; ++i) {
                // When swapped, the first output channel is the second one coded. 8-bit samples
                // are stored unsigned, so -100 becomes 28.
                const int sample = channels[i % 2 ^ stream.swapped][i / 2] + (bits == 8 ? 128 : 0);
                for (int shift = 0; shift < bits; shift += 8)
                    bytes.push_back(sample >> (bigEndian ? bits - 8 - shift : shift));
            }
            return bytes;
        };
        Bytes file = samples(stream.bigEndian);
        file.insert(file.begin(), stream.framing.begin(), stream.framing.end());
        file.insert(file.end(), stream.framing.begin(), stream.framing.end());

        // The configuration stands in the stream itself here, while AsTrack keeps it apart from
        // the frames. Both ways must rebuild the same file.
        const Bytes inBand = Written([&](BitWriter& out) {
            stream.WriteConfig(out);
            for (const Bytes& frame : frames) out.WriteBytes(frame);
        });
        EXPECT_EQ(DecodeStream(inBand, 1).bytes, file) << bits;
        EXPECT_EQ(DecodeTrack(stream.AsTrack(frames)).bytes, file) << bits;
        // With samplesOnly the header and trailer are gone and the samples are little-endian
        // whatever the stream says; the channel order and the unsigned 8-bit form remain.
        const Decoded plain = DecodeTrack(stream.AsTrack(frames), {.samplesOnly = true});
        EXPECT_EQ(plain.bytes, samples(false)) << bits;
        EXPECT_EQ(plain.info.outputInfo.bitsPerSample, bits);
    }
}

TEST(Als, JointStereoWithBlockSwitchingAndShiftsMatchesTheReferee) {
    constexpr int kOrder = 3;
    constexpr int kParameter = 5;
    // Prediction order 3, one level of block switching and joint stereo. 500 samples make seven
    // frames of 64 and a last one of 52.
    const TestStream stream{
        .tools = kOrder << 16 | 1 << 14 | 1 << 11, .randomAccess = 4, .frameLength = 64, .samples = 500};
    std::mt19937 random;
    const auto writeBlock = [&](BitWriter& out, int length, bool isDifference, bool randomAccess) {
        out.Write(2 | isDifference, 2);
        out.Write(kParameter, 4);
        const int shift = Draw(random, 0, 2);
        // A shift is a 1 bit and then four bits holding the shift less one; no shift is a single 0
        // bit.
        out.Write(shift > 0 ? 16 | (shift - 1) : 0, shift > 0 ? 5 : 1);
        for (int i = 0; i < kOrder; ++i) TestStream::WriteRice(out, Draw(random, 10, 40), i == 1 ? 5 : 4);
        for (int n = 0; n < length; ++n) {
            // The first three residuals of a random access block have little or no history to be
            // predicted from, so they get wider codes; the 12 is 16 bits - 4.
            const int parameter =
                randomAccess && n < 3 ? std::array{12, kParameter + 3, kParameter + 1}[n] : kParameter;
            TestStream::WriteRice(out, Draw(random, -50, 50), parameter);
        }
        out.AlignToByte();
    };

    std::vector<Bytes> frames;
    for (int frame = 0; frame < 8; ++frame) {
        frames.push_back(Written([&](BitWriter& out) {
            // Bit 6 splits the 64 samples into halves and bit 5 splits the first half again,
            // giving 16, 16 and 32. The clear top bit lets both channels share this division.
            out.Write(0x60, 8);  // Two quarters and a half, which the last frame cuts short.
            bool randomAccess = frame % stream.randomAccess == 0;
            for (const int length : {16, 16, frame < 7 ? 32 : 20}) {
                // A draw of 0 or 1 makes that channel's block the difference; a 2 matches neither,
                // and both blocks are plain.
                const int difference = Draw(random, 0, 2);
                for (int channel = 0; channel < 2; ++channel)
                    writeBlock(out, length, channel == difference, randomAccess);
                // Just the first block of a random access frame starts without history; later
                // blocks continue from it.
                randomAccess = false;
            }
        }));
    }
    const Track track = stream.AsTrack(frames);
    EXPECT_EQ(DecodeTrack(track).bytes.size(), 2000U);
    EXPECT_TRUE(test::SameBytes(DecodeTrack(track).bytes, RefereeSamples(track, "s16le")));
}

// Least significant bit first. There are too few for the codes to widen.
void WriteLzCodes(BitWriter& out, std::span<const int> codes) {
    // Each code takes 9 bits, so 258 is written as 010000001.
    for (const int code : codes) {
        for (int bit = 0; bit < 9; ++bit) out.Write(code >> bit, 1);
    }
}

Track FloatTrack(const std::vector<int>& integers, const Writing& floatData) {
    const int length = static_cast<int>(integers.size());
    const TestStream stream{.bits = 32, .floating = true, .frameLength = length, .samples = length};
    // The one frame holds both channels' integers, then the float data. That data is written apart
    // first because its size in bytes has to precede it.
    return stream.AsTrack({Written([&](BitWriter& out) {
        for (int channel = 0; channel < 2; ++channel) {
            stream.WriteBlock(out, integers);
            out.AlignToByte();
        }
        const Bytes bytes = Written(floatData);
        out.Write(bytes.size(), 32);
        out.WriteBytes(bytes);
    })});
}

TEST(Als, FloatsMatchTheReferee) {
    const std::vector<int> integers = {3000000, -70000, 5, 0, -1, 1234, 0, 8388607};
    std::mt19937 random;
    const Track track = FloatTrack(integers, [&](BitWriter& out) {
        out.WriteFlag(false);
        // The first channel is compressed and has a byte of each difference; the second has them whole.
        for (const bool first : {true, false}) {
            // Two bits give the highest byte count of a difference, two flags announce floats for
            // the zero integers and a shift, and eight bits hold the shift with a bias of 127. So
            // 126 scales by a half and 127 leaves the value alone.
            out.Write(first ? 0x7 << 8 | 126 : 0xF << 8 | 127, 12);
            out.WriteFlag(first);
            // Code 258 stands for 0x33, 1 and 260 for 2, 3, so six codes give eight bytes: one
            // float for each of the two zero integers.
            if (first) WriteLzCodes(out, std::array{0x33, 1, 2, 3, 258, 260});
            if (!first) out.WriteLong(0xB301020300000001, 64);
            out.WriteFlag(first);
            for (const int integer : integers) {
                if (integer != 0 && first) WriteLzCodes(out, std::array{Draw(random, 0, 255)});
                // A float has 24 significant bits, and the difference fills those that the integer
                // leaves open: 3000000 takes 22 bits and leaves 2, -1 leaves 23.
                if (integer != 0 && !first) out.Write(random(), 23 - std::ilogb(integer));
            }
            out.AlignToByte();
        }
    });

    const Decoded decoded = DecodeTrack(track);
    EXPECT_TRUE(decoded.info.outputInfo.isFloat);
    // Comparing bit patterns tells 0 from -0 and would not fail on equal NaNs, as comparing floats
    // would.
    EXPECT_EQ(test::AsSamples<uint32_t>(decoded.bytes), test::AsSamples<uint32_t>(RefereeSamples(track, "f32le")));
}

TEST(Als, TheCommonMultiplierRoundsAsAFloatProductDoes) {
    const std::vector<int> integers = {3000001, -70000, 5, 0, -1, 1234567, 3, 8388607};
    constexpr float kMultiplier = 1.6180339F;
    const Track track = FloatTrack(integers, [&](BitWriter& out) {
        out.WriteFlag(true);
        for (int channel = 0; channel < 2; ++channel) {
            out.Write(std::bit_cast<uint32_t>(kMultiplier), 24);  // The exponent's lowest bit serves as acf_flag.
            // No difference bytes and no floats for zeros, just a neutral shift, so the multiplier
            // alone shapes the result.
            out.Write(1 << 8 | 127, 12);
            out.AlignToByte();
        }
    });
    std::vector<float> expected;
    // These integers fit a float exactly, so the product is the one step that rounds. Each value
    // goes in twice, once for each channel.
    for (const int integer : integers)
        expected.insert(expected.end(), 2, std::ldexp(static_cast<float>(integer), -23) * kMultiplier);
    EXPECT_EQ(test::AsSamples<float>(DecodeTrack(track).bytes), expected);
}

TEST(Als, MaskedLzBuildsStringsAndRefusesUnknownCodes) {
    const auto decode = [](const std::vector<int>& codes, size_t size) {
        const Bytes bytes = Written([&](BitWriter& out) { WriteLzCodes(out, codes); });
        BitReader bits(bytes);
        Bytes out(size);
        return MaskedLz().Decode(bits, out) ? std::string(out.begin(), out.end()) : "refused";
    };
    // 258 is "ab" and 259 "ba". 260 is used before it is complete, so it is the previous string
    // plus its own first letter, "aba".
    EXPECT_EQ(decode({'a', 'b', 258, 260, 259}, 9), "ababababa");
    // 256 empties the dictionary, so 258 is assigned anew, here to "cc".
    EXPECT_EQ(decode({'a', 'b', 256, 'c', 258}, 5), "abccc");
    // After one letter the next free code is 258, so 259 cannot be resolved. The case below runs
    // out of codes before filling its three bytes.
    EXPECT_EQ(decode({'a', 259}, 3), "refused");
    EXPECT_EQ(decode({'a'}, 3), "refused");
}

// The residual that gives `signal`: each sample's prediction is what a residual of 0 decodes to.
std::vector<int> RlsLmsResidual(const RlsLmsParameters& parameters, const std::vector<int>& signal) {
    std::vector<int> residual(signal.size());
    std::vector<int> samples(signal.size());
    for (size_t n = 0; n < signal.size(); ++n) {
        // A fresh predictor replays the block from the start for each sample. The residuals before
        // n are settled and residual[n] is still 0, so samples[n] is the bare prediction.
        RlsLmsPredictor predictor;
        predictor.Reset();
        EXPECT_TRUE(RlsLmsPredictor::Run(parameters, true, {{{&predictor, residual, samples.data()}}}));
        residual[n] = signal[n] - samples[n];
    }
    return residual;
}

TEST(Als, RlsLmsLearnsToPredictAndRestoresTheSignal) {
    constexpr int kLength = 256;
    const TestStream stream{.rlsLms = true, .frameLength = kLength, .samples = kLength};
    std::vector<int> signal;
    Pcm expected;
    for (int n = 0; n < kLength; ++n) {
        signal.push_back(std::lround(6000 * std::sin(0.9 * n) + 3000 * std::sin(2.1 * n)));
        expected.insert(expected.end(), 2, static_cast<int16_t>(signal.back()));
    }

    // Order 0 leaves the RLS stage out, so the LMS stage has to learn the signal without it.
    for (const int rlsOrder : {8, 0}) {
        const std::vector<int> residual = RlsLmsResidual({.rlsOrder = rlsOrder,
                                                          .startLambda = 99,
                                                          .lambda = 999,
                                                          .stages = 1,
                                                          .orders = {16},
                                                          .steps = {2},
                                                          .combinerStep = 16777},
                                                         signal);
        // By the last 32 samples the predictor should have adapted: residuals stay below 20 in
        // size, while the signal swings by thousands.
        const auto tail = std::span(residual).last(32);
        EXPECT_LT(std::ranges::max(tail), 20) << rlsOrder;
        EXPECT_GT(std::ranges::min(tail), -20) << rlsOrder;

        const Bytes frame = Written([&](BitWriter& out) {
            for (int channel = 0; channel < 2; ++channel) {
                stream.WriteBlock(out, residual);
                out.Write(0xF, 5);
                // These fields must agree with the parameters given to RlsLmsResidual, or the
                // decoder would predict other values than the residual was made for. The RLS order
                // is halved, 8 being written as 4, and the two lambdas are present just when it is
                // not 0.
                out.Write(rlsOrder / 2 << 8 | 1 << 5 | 11, 12);
                if (rlsOrder > 0) out.Write(99 << 10 | 999, 20);
                out.Write(1 << 3 | 1, 8);
                out.AlignToByte();
            }
        });
        EXPECT_EQ(DecodeTrack(stream.AsTrack({frame})).Samples(), expected) << rlsOrder;
    }
}

}  // namespace
}  // namespace qre::aac::als
