// SBR and parametric stereo against ffmpeg on random side information, which reaches the headers, grids and stereo
// modes that encoders rarely choose.
#include <gtest/gtest.h>

#include <bit>

#include "core/aac/sbr/frequency_tables.h"
#include "core/aac/sbr/ps/tables.h"
#include "core/syntax/aac/band_tables.h"
#include "core/syntax/aac/sbr_tables.h"
#include "decoding.h"
#include "stream_writer.h"
#include "support/compare.h"

namespace qre::aac::sbr {
namespace {

constexpr int kFrames = 8;
// It has no transient, since decoders differ on sinusoids that wait for one at the very end of a frame.
constexpr int kFirstSineFrame = 2;

// Writes one extension payload for each frame. The end of the last grid, the stereo modes and the
// state of the generator carry over from call to call, so `Write` must be called once for each
// frame, in order from 0.
class RandomPayloads {
public:
    RandomPayloads(unsigned seed, int coreIndex, int channels, bool stereo)
        : random_(seed), channels_(channels), stereo_(stereo) {
        std::optional<FrequencyTables> tables;
        // Where the patches stop short of the last subband, the standard leaves the limiter's last band undefined.
        while (!tables || tables->patches.back().width < 3 || PatchedEnd(*tables) != tables->EndSubband()) {
            header_ = {{Any(15), Any(15), Any(3), Any(3), Any(1) != 0, Any(3)},
                       Any(1) != 0,
                       Any(3),
                       Any(3),
                       Any(1) != 0,
                       Any(1) != 0};
            // The tables are for the output, at twice the core's rate, which sits three places
            // earlier in the standard's list of rates: index 6 is 24000 Hz and index 3 is 48000
            // Hz.
            tables = ComputeFrequencyTables(header_, coreIndex - 3);
        }
        tables_ = *tables;
    }

    void Write(BitWriter& bits, int frame) {
        bits.Write(13, 4);
        bits.WriteFlag(frame % 4 == 0);
        if (frame % 4 == 0) WriteHeader(bits, frame);
        bits.Write(0, channels_);  // No reserved bits, no coupling.

        std::vector<std::vector<bool>> resolutions;
        // `WriteGrid` also sets `singleFixed_`, which picks the amplitude step further down, so
        // the grids must come first here as they do in the stream.
        for (int channel = 0; channel < channels_; ++channel)
            resolutions.push_back(WriteGrid(bits, channel, frame != kFirstSineFrame));
        const auto noiseFloors = [](const auto& envelopes) { return envelopes.size() > 1 ? 2 : 1; };
        // The shift in two parts gives a zero and then ones: four envelopes give 0111 and one
        // gives 0, without shifting by 32 bits at once, which would be undefined.
        for (const auto& envelopes : resolutions) {
            // The first envelope and noise floor along frequency, the others along time.
            bits.Write(~0U >> 1 >> (32 - envelopes.size()), static_cast<int>(envelopes.size()));
            bits.Write(noiseFloors(envelopes) - 1, noiseFloors(envelopes));
        }
        for (int i = 0; i < channels_ * BandCount(tables_.noise); ++i) bits.Write(Any(3), 2);
        for (int channel = 0; channel < channels_; ++channel) {
            // A fixed grid with a single envelope uses the fine step whatever the header says. A
            // fine step is half a coarse one, so 36 and 18 start at the same level.
            const bool coarse = header_.coarseAmplitudes && !singleFixed_[channel];
            for (size_t i = 0; i < resolutions[channel].size(); ++i) {
                WriteValues(bits, SbrEnvelopeCodebooks(coarse, false), i > 0, coarse ? 18 : 36,
                            tables_.Envelope(resolutions[channel][i]));
            }
        }
        for (const auto& envelopes : resolutions) {
            for (int i = 0; i < noiseFloors(envelopes); ++i)
                WriteValues(bits, SbrNoiseCodebooks(false), i > 0, 8, tables_.noise);
        }
        for (int channel = 0; channel < channels_; ++channel) {
            bits.WriteFlag(true);
            for (int band = 0; band < BandCount(tables_.high); ++band)
                bits.WriteFlag(frame >= kFirstSineFrame && band % 4 == 1);
        }
        bits.WriteFlag(stereo_);
        if (stereo_) WriteExtension(bits, [&](BitWriter& extension) { WriteStereo(extension, frame); });
    }

private:
    static int PatchedEnd(const FrequencyTables& tables) {
        int end = tables.FirstSubband();
        for (const Patch& patch : tables.patches) end += patch.width;
        return end;
    }

    // The payload is written apart first, since its size in bytes goes ahead of it. Sizes from 15
    // up need the second field: 20 bytes are sent as 15 and 5.
    static void WriteExtension(BitWriter& bits, const Writing& write) {
        const test::Bytes bytes = Written(write);
        const auto size = static_cast<uint32_t>(bytes.size());
        bits.Write(std::min(size, 15U), 4);
        if (size >= 15) bits.Write(size - 15, 8);
        bits.WriteBytes(bytes);
    }

    int Any(int max) { return Draw(random_, 0, max); }

    // The second header changes the limiter alone.
    void WriteHeader(BitWriter& bits, int frame) const {
        const BandLayout& layout = header_.layout;
        bits.Write(header_.coarseAmplitudes << 8 | layout.startFrequency << 4 | layout.stopFrequency, 9);
        // The low bits 3 set both flags that announce optional fields, so the next three lines
        // must follow.
        bits.Write(layout.crossoverBand << 4 | 3, 7);
        bits.Write(layout.frequencyScale << 3 | layout.alterScale << 2 | layout.noiseBands, 5);
        // Frame 4 sends the next limiter setting; just the low two bits count, so 3 is followed by
        // 0.
        bits.Write(header_.limiterBands + frame / 4, 2);
        bits.Write(header_.limiterGains << 2 | header_.interpolateFrequency << 1 | header_.smoothingOff, 4);
    }

    std::vector<bool> WriteGrid(BitWriter& bits, int channel, bool mayHaveTransient) {
        const int start = overhang_[channel];
        // An envelope that ran past the end of the last frame forces this one to start at that
        // border, so a variable start is a free choice only when nothing hangs over.
        const bool variableStart = start != 0 || Any(1) != 0;
        const bool variableEnd = Any(1) != 0;
        overhang_[channel] = variableEnd ? Any(3) : 0;
        bits.Write(variableStart << 1 | variableEnd, 2);
        singleFixed_[channel] = false;
        if (!variableStart && !variableEnd) {
            const int log2Count = Any(2);
            const int resolution = Any(1);
            bits.Write(log2Count << 1 | resolution, 3);
            singleFixed_[channel] = log2Count == 0;
            return std::vector<bool>(1 << log2Count, resolution != 0);
        }

        const int fromStart = variableStart ? Any(1) : 0;
        const int fromEnd = variableEnd ? Any(2) : 0;
        // One to four envelopes. Borders lie 2 or 4 time slots apart; at worst the one from the
        // start is at 3 + 4 = 7 and the earliest from the end at 16 - 8 = 8, so they stay in
        // order.
        const int count = fromStart + fromEnd + 1;
        bits.Write(start, variableStart ? 2 : 0);
        bits.Write(overhang_[channel], variableEnd ? 2 : 0);
        bits.Write(fromStart, variableStart ? 2 : 0);
        bits.Write(fromEnd, variableEnd ? 2 : 0);
        for (int i = 1; i < count; ++i) bits.Write(Any(1), 2);
        // The pointer takes values from 0 to `count`, so 4 envelopes need 3 bits; 0 means no
        // transient.
        bits.Write(mayHaveTransient ? Any(count) : 0, std::bit_width(static_cast<unsigned>(count)));
        std::vector<bool> resolutions(count);
        // With only the end variable, the flags go from the last envelope to the first: for three
        // envelopes, 2, 1, 0.
        for (int i = 0; i < count; ++i) bits.WriteFlag(resolutions[variableStart ? i : count - 1 - i] = Any(1) != 0);
        return resolutions;
    }

    // Along frequency, the first band is sent as `level` itself and the others stay within one
    // step of it, coded as differences from the band below. Along time, each band moves by at most
    // one step from the envelope before.
    void WriteValues(BitWriter& bits, const SbrCodebooks& books, bool alongTime, int level, const Borders& bands) {
        const auto words = alongTime ? books.time : books.frequency;
        if (!alongTime) bits.Write(level, books.startBits);
        for (int band = alongTime ? 0 : 1, previous = 0; band < BandCount(bands); ++band) {
            const int value = Any(2) - 1;
            // The middle word stands for no difference. Along frequency the values 1 and -1 become
            // the differences 1 and -2.
            Put(bits, words[std::ssize(words) / 2 + value - (alongTime ? 0 : std::exchange(previous, value))]);
        }
    }

    // Along frequency; phases wrap around.
    void WriteIndices(BitWriter& bits, const ps::PsCodebooks& books, int count, int min, int max) {
        bits.WriteFlag(false);
        for (int band = 0, previous = 0; band < count; ++band) {
            // ffmpeg departs from the standard in bands that may have a subband of negative frequency.
            const bool mirrored = books.lowest == 0 && (band < 4 || band == 6 || band == 10);
            const int value = mirrored ? 0 : min + Any(max - min);
            const int difference = value - std::exchange(previous, value);
            // Phases have only differences from 0 to 7, so -3 becomes 5. The other codebooks start
            // at their lowest difference, which therefore has index 0.
            Put(bits, books.frequency[books.lowest == 0 ? difference & 7 : difference - books.lowest]);
        }
    }

    void WriteStereo(BitWriter& bits, int frame) {
        constexpr int kBands[] = {10, 20, 34};
        constexpr int kPhaseBands[] = {5, 11, 17};
        if (frame == 0) {
            iidMode_ = Any(5);
            iccMode_ = Any(5);
        }
        bits.Write(2, 2);
        bits.Write(1 << 9 | (8 | iidMode_) << 5 | (8 | iccMode_) << 1 | 1, 10);
        const bool variable = Any(1) != 0;
        // Without envelopes a frame keeps the last parameters, so frame 0 must have some. Index 2
        // means two envelopes in the fixed class, while 5 is the variable class's flag with index
        // 1, also two.
        const int envelopes = frame > 0 && !variable && Any(2) == 0 ? 0 : 2;
        bits.Write(variable ? 5 : envelopes, 3);
        if (variable) bits.Write(Any(12) << 5 | (20 + Any(11)), 10);

        const bool fine = iidMode_ >= 3;
        for (int i = 0; i < envelopes; ++i) {
            WriteIndices(bits, fine ? ps::kFineIidCodebooks : ps::kIidCodebooks, kBands[iidMode_ % 3], 0, 5);
        }
        for (int i = 0; i < envelopes; ++i) WriteIndices(bits, ps::kIccCodebooks, kBands[iccMode_ % 3], 2, 6);
        WriteExtension(bits, [&](BitWriter& phases) {
            phases.Write(1, 3);
            for (int i = 0; i < 2 * envelopes; ++i) {
                WriteIndices(phases, i % 2 == 0 ? ps::kIpdCodebooks : ps::kOpdCodebooks, kPhaseBands[iidMode_ % 3], 0,
                             7);
            }
            phases.Write(0, 1);
        });
    }

    std::mt19937 random_;
    int channels_;
    bool stereo_;
    Header header_;
    FrequencyTables tables_;
    std::array<int, 2> overhang_{};
    std::array<bool, 2> singleFixed_{};
    int iidMode_ = 0;
    int iccMode_ = 0;
};

TestChannel Core(int index) {
    return {.frequencyIndex = index, .bands = BandTablesOfRate(index).longWindow.Count(), .gain = 156};
}

std::vector<test::Bytes> RandomBlocks(unsigned seed, int coreIndex, int channels, bool stereo) {
    RandomPayloads payloads(seed, coreIndex, channels, stereo);
    // A generator apart from the payloads' own, so the core's lines do not depend on how many
    // draws the payloads take, and a test can draw them again.
    std::mt19937 random(seed);
    std::vector<test::Bytes> blocks;
    for (int frame = 0; frame < kFrames; ++frame) {
        const TestChannel core = Core(coreIndex);
        blocks.push_back(Block([&](BitWriter& bits) {
            if (channels == 1) WriteSingle(bits, core.WithNoise(random));
            if (channels == 2) WritePair(bits, core.WithNoise(random), core.WithNoise(random));
            WriteFill(bits, [&](BitWriter& payload) { payloads.Write(payload, frame); });
        }));
    }
    return blocks;
}

void ExpectAgreement(unsigned seed, int channels, bool stereo) {
    // Indices 3 to 11, so that the output's index, three lower, stays at 0 or above.
    const int coreIndex = 3 + static_cast<int>(seed % 9);
    const std::vector<test::Bytes> blocks = RandomBlocks(seed, coreIndex, channels, stereo);
    const Decoded decoded =
        DecodeTrack({Config(ObjectType::LC, coreIndex, channels), blocks}, {.psMode = PsMode::Unrestricted});
    const Pcm ours = decoded.Samples();
    const Pcm theirs = RefereePcm(test::TempFile("random.aac", AdtsStream(blocks, coreIndex, channels)));
    ASSERT_EQ(ours.size(), theirs.size()) << seed;
    // ffmpeg fades the first stereo image in from silence, where this decoder starts from mono.
    const size_t skipped = stereo ? 2 * ours.size() / kFrames : 0;
    EXPECT_GE(test::Snr(std::span(ours).subspan(skipped), std::span(theirs).subspan(skipped)), 70) << seed;
}

TEST(AacSbr, RandomHeadersAndGridsFollowTheReferee) {
    // Parity and the nine rates combine fully within 18 seeds, so 24 cover each rate with one
    // channel and with two.
    for (unsigned seed = 0; seed < 24; ++seed) ExpectAgreement(seed, 1 + seed % 2, false);
}

TEST(AacSbr, RandomStereoImagesFollowTheReferee) {
    for (unsigned seed = 0; seed < 12; ++seed) ExpectAgreement(seed, 1, true);
}

TEST(AacSbr, FramesWithMissingOrDamagedDataKeepTheRateAndTheCore) {
    constexpr int kCoreIndex = 6;
    constexpr unsigned kSeed = 3;  // Its header replicates bands above the core's range.
    std::vector<test::Bytes> blocks = RandomBlocks(kSeed, kCoreIndex, 1, false);
    const test::Bytes config = Config(ObjectType::LC, kCoreIndex, 1);
    const Pcm sound = DecodeTrack({config, blocks}, {.downSampled = false}).Samples();

    std::mt19937 random(kSeed);
    for (int frame = 0; frame < 3; ++frame) {
        const TestChannel core = Core(kCoreIndex).WithNoise(random);
        // Frame 0 stays intact, but its lines must be drawn to keep the generator in step with
        // `RandomBlocks`.
        if (frame == 0) continue;
        // Frame 1 loses its payload. In frame 2 the 16 bits are type 13, no header, a fixed grid
        // and 3 as the logarithm of the number of envelopes.
        blocks[frame] = Block([&](BitWriter& bits) {
            WriteSingle(bits, core);
            // Eight envelopes, which disable the tool until the header of frame 4.
            if (frame == 2) WriteFill(bits, [](BitWriter& payload) { payload.Write(13 << 12 | 3 << 6, 16); });
        });
    }
    const Decoded decoded = DecodeTrack({config, blocks}, {.downSampled = false});
    EXPECT_EQ(decoded.failure, Status::Ok);
    ASSERT_EQ(decoded.Samples().size(), sound.size());

    const auto frames = [](const Pcm& pcm, int first) {
        return Pcm(pcm.begin() + first * 2048, pcm.begin() + (first + 2) * 2048);
    };
    // Frequencies are fractions of the output rate, and the core ends at 0.25. In frames 2 and 3
    // the core keeps its level while the high band is gone; frames 6 and 7 have it back after the
    // header of frame 4.
    EXPECT_NEAR(BandLevel(frames(decoded.Samples(), 2), 0, 0.04), BandLevel(frames(sound, 2), 0, 0.04), 0.01);
    EXPECT_LT(BandLevel(frames(decoded.Samples(), 2), 0.26, 0.5), BandLevel(frames(sound, 2), 0.26, 0.5) - 20);
    EXPECT_NEAR(BandLevel(frames(decoded.Samples(), 6), 0.26, 0.5), BandLevel(frames(sound, 6), 0.26, 0.5), 1);
}

}  // namespace
}  // namespace qre::aac::sbr
