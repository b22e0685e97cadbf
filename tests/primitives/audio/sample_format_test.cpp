/*
 * Tests the conversion of float samples to and from stored integer and float formats. A table of
 * exact cases pins down the plain kernels, and the kernels for the processor's level must then
 * give the same bytes as the plain ones, in both byte orders. Both kernel tables are indexed by
 * the bytes of a sample less one.
 */
#include "primitives/audio/sample_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "support/compare.h"
#include "support/guarded_buffer.h"

namespace primitives {
namespace {

using enum SampleCoding;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

TEST(SampleFormats, ScaleRoundAndSaturate) {
    // A signed sample of n bytes is scaled by 2 to the power 8n - 1, and an unsigned one is then
    // shifted by half its range. Halves differ by size: in 16 bits 0.5 is stored as 1 and -0.5 as
    // -1, while in 24 bits 0.5 gives 0 and 1.5 gives 2. Full scale saturates, and NaN is stored as
    // silence, 0x8000 in unsigned 16 bits.
    const struct {
        SampleFormat format;
        float value;
        test::Bytes stored;
        float decoded;
    } cases[] = {
        {{2, Signed}, 1.0F, {0xFF, 0x7F}, 32767 * 0x1p-15F},
        {{2, Signed, true}, -1.5F, {0x80, 0x00}, -1.0F},
        {{2, Signed}, 0x1p-16F, {1, 0}, 0x1p-15F},
        {{2, Signed}, -0x1p-16F, {0xFF, 0xFF}, -0x1p-15F},
        {{3, Signed}, 0x1p-24F, {0, 0, 0}, 0.0F},
        {{3, Signed, true}, 3 * 0x1p-24F, {0, 0, 2}, 0x1p-22F},
        {{4, Signed}, 1.0F, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0F},
        {{1, Signed}, -0.5F, {0xC0}, -0.5F},
        {{1, Unsigned}, 1.0F, {255}, 0.9921875F},
        {{1, Unsigned}, -0x1p-8F, {128}, 0.0F},
        {{2, Unsigned}, kNaN, {0x00, 0x80}, 0.0F},
        {{3, Unsigned}, -1.0F, {0, 0, 0}, -1.0F},
        {{4, Float, true}, 1.5F, {0x3F, 0xC0, 0, 0}, 1.5F},
    };
    const SampleFormatKernels& plain = SampleFormats(CpuLevel::Plain);
    for (const auto& row : cases) {
        test::Bytes stored(row.format.bytes);
        plain.fromFloat[row.format.bytes - 1](&row.value, stored.data(), row.format, 1);
        EXPECT_EQ(stored, row.stored) << row.value;
        float decoded = 0;
        // Decodes the bytes of the table and not those just encoded, so the two directions fail
        // independently.
        plain.toFloat[row.format.bytes - 1](row.stored.data(), row.format, &decoded, 1);
        EXPECT_EQ(decoded, row.decoded) << row.value;
    }
}

// Special values, rounding ties with their neighbours, and noise, 4096 values in all.
std::vector<float> AwkwardValues() {
    std::vector<float> values = {kNaN, kInfinity, -kInfinity, 1, -1, 1e30F, -1e30F, -0.0F, 0x1.fffffep-1F};
    // Half a step of 8, 16, 24 and 32-bit samples. Odd multiples are ties and even ones whole
    // steps; 3 * 0x1p-16F is 1.5 steps in 16 bits. The next float on either side must round by its
    // nearer step.
    for (const float halfStep : {0x1p-8F, 0x1p-16F, 0x1p-24F, 0x1p-32F}) {
        for (int n = -7; n <= 7; ++n) {
            const float tie = static_cast<float>(n) * halfStep;
            values.insert(values.end(), {tie, std::nextafter(tie, 1.0F), std::nextafter(tie, -1.0F)});
        }
    }
    std::mt19937 random(1);
    // Goes a little past full scale so that some values saturate; the scaling by up to 2 to the
    // power -11 adds quiet ones.
    std::uniform_real_distribution<float> any(-1.1F, 1.1F);
    while (values.size() < 4096) values.push_back(std::ldexp(any(random), -static_cast<int>(random() % 12)));
    return values;
}

void ExpectLevelsAgree(SampleFormat format, const std::vector<float>& values) {
    const SampleFormatKernels& plain = SampleFormats(CpuLevel::Plain);
    const SampleFormatKernels& fast = SampleFormats(SupportedCpuLevel());
    // The guarded edge is at the end, where a kernel that stores whole vectors would run over.
    const test::GuardedBuffer stored(values.size() * format.bytes, test::GuardedBuffer::Edge::End);
    test::Bytes expectedStored(stored.Bytes().size());
    plain.fromFloat[format.bytes - 1](values.data(), expectedStored.data(), format, values.size());
    fast.fromFloat[format.bytes - 1](values.data(), stored.Bytes().data(), format, values.size());
    EXPECT_TRUE(test::SameBytes(stored.Bytes(), expectedStored, format.bytes));

    // Replaces the encoded samples, already compared, with random bytes, so that decoding also
    // meets patterns that encoding does not produce.
    std::ranges::generate(stored.Bytes(), std::mt19937(2));
    std::vector<float> decoded(values.size());
    std::vector<float> expected(values.size());
    plain.toFloat[format.bytes - 1](stored.Bytes().data(), format, expected.data(), values.size());
    fast.toFloat[format.bytes - 1](stored.Bytes().data(), format, decoded.data(), values.size());
    // Compared as bytes because random floats include NaN, which is unequal to itself.
    EXPECT_TRUE(test::SameBytes(test::AsBytes(decoded), test::AsBytes(expected), sizeof(float)));
}

TEST(SampleFormats, VectorKernelsMatchThePlainOnes) {
    const std::vector<float> values = AwkwardValues();
    for (SampleFormat format : std::initializer_list<SampleFormat>{{1, Signed},
                                                                   {2, Signed},
                                                                   {3, Signed},
                                                                   {4, Signed},
                                                                   {1, Unsigned},
                                                                   {2, Unsigned},
                                                                   {3, Unsigned},
                                                                   {4, Float}}) {
        SCOPED_TRACE(testing::Message() << format.bytes << " bytes, coding " << static_cast<int>(format.coding));
        ExpectLevelsAgree(format, values);
        format.bigEndian = true;
        // 4093 values are no multiple of a vector's lanes, so the remainder is tested too; 4096
        // leave none.
        ExpectLevelsAgree(format, {values.begin(), values.end() - 3});
    }
}

}  // namespace
}  // namespace primitives
