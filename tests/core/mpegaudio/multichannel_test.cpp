// The tools of the multichannel extension that our encoder does not use, on extensions written by hand.
#include <gtest/gtest.h>

#include "bitstream/bit_writer.h"
#include "bitstream/crc.h"
#include "core/mpegaudio/decoder/multichannel_decoder.h"

namespace qre::mpegaudio {
namespace {

constexpr uint32_t kCentre = 0x2000;
constexpr uint32_t kLfe = 0x0400;
constexpr uint32_t kUnmatrixed = 0x0180;
constexpr size_t kAllocationBits = 88;  // of one channel at 48 kHz

void WriteDigits(std::string_view digits, BitWriter& bits) {
    for (const char digit : digits) {
        if (digit != ' ') bits.WriteFlag(digit == '1');
    }
}

// In subband 0, the left channel has an impulse of 1 and the right channel a steady 0.5.
class MultichannelExtension : public testing::Test {
protected:
    // `status` is what the CRC protects after the header. Returns the number of added channels.
    int Decode(uint32_t header, const std::string& status, const std::string& data, uint16_t crcDamage = 0) {
        std::array<uint8_t, 64> statusBytes{};
        BitWriter statusBits(statusBytes);
        WriteDigits(status, statusBits);
        const uint16_t crc =
            CalcCrc16Bits(BitReader(statusBits.Flush()), statusBits.Position(), UpdateCrc16(0xFFFF, header, 16));
        std::array<uint8_t, 128> bytes{};
        BitWriter bits(bytes);
        bits.Write(header << 16 | (crc ^ crcDamage), 32);
        WriteDigits(status + data, bits);

        for (int channel = 0; channel < 2; ++channel) coded_[channel].coding[0] = {1, kOneScaleFactor, {3, 3, 3}};
        coded_[0].fractions[0] = 1;
        for (size_t slot = 0; slot < kMaxSlots; ++slot) coded_[1].fractions[slot * kSubbands] = 0.5F;
        const int added = decoder_.Read(BitReader(bits.Flush()), 48000, coded_).AddedChannels();
        if (added == 0) return 0;
        for (size_t i = 0; i < coded_.size(); ++i) ApplyScaleFactors(coded_[i], kMaxSlots, channels_[i]);
        decoder_.PredictAndDematrix(channels_);
        return added;
    }

    float Sample(int channel, size_t slot) const { return channels_[channel][slot * kSubbands]; }

    const std::string unallocated_ = std::string(kAllocationBits, '0');
    MultichannelDecoder decoder_;
    CodedChannels coded_{};
    SubbandChannels channels_{};
};

TEST_F(MultichannelExtension, CrosstalkCopiesSamplesUnderTheirOwnScaleFactor) {
    const std::string status = "110 00 1 111111111111 10";
    ASSERT_EQ(Decode(kCentre | kUnmatrixed, status, "000110"), 1);
    EXPECT_FLOAT_EQ(Sample(2, 20), 0.25F);
    EXPECT_EQ(Decode(kCentre | kUnmatrixed, status, "000110", 1), 0);
    EXPECT_EQ(Decode(kCentre | kUnmatrixed, status, ""), 0) << "its scale factor lies beyond the frame";
}

TEST_F(MultichannelExtension, PredictionAddsADelayedBaseChannel) {
    ASSERT_EQ(Decode(kCentre | kUnmatrixed, "101 00 1 10 00 0000000" + unallocated_, "010 10001111 01110111"), 1);
    EXPECT_FLOAT_EQ(Sample(2, 1), 0);
    EXPECT_FLOAT_EQ(Sample(2, 2), 0.5F);
    EXPECT_FLOAT_EQ(Sample(2, 3), -0.25F);
}

TEST_F(MultichannelExtension, TheCentreIsDerivedWhenTheExtensionCarriesTheRight) {
    ASSERT_EQ(Decode(kCentre, "100 10" + unallocated_, ""), 1);
    EXPECT_NEAR(Sample(0, 0), (1 - 0.5) * 2.4142137, 1e-5);
    EXPECT_NEAR(Sample(1, 0), 0, 1e-5);
    EXPECT_NEAR(Sample(2, 0), 0.5 * 3.4142137, 1e-5);
}

TEST_F(MultichannelExtension, TheLfeCanBeLeftUnfiltered) {
    ASSERT_EQ(Decode(kCentre | kLfe, "100 00 0001" + unallocated_, "000011 01 10" + std::string(20, '0')), 2);
    std::array<float, kMaxFrameSamples> pcm{};
    decoder_.UpsampleLfe(false, pcm.data());
    EXPECT_FLOAT_EQ(pcm[95], 0);
    EXPECT_FLOAT_EQ(pcm[96], 32768 * 2.0F / 3);
}

}  // namespace
}  // namespace qre::mpegaudio
