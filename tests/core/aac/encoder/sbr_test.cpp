// The parts of the SBR encoder whose rare cases no short recording reaches.
#include <gtest/gtest.h>

#include "core/aac/encoder/sbr/envelope.h"

namespace qre::aac::encoder {
namespace {

std::vector<int> Slots(const FrameGrid& grid) {
    // The closing border is counted too, so a frame of n envelopes yields n + 1 slots.
    std::vector<int> slots(grid.borders.count);
    for (int i = 0; i < grid.borders.count; ++i) slots[i] = grid.borders[i].slot;
    return slots;
}

// A failed ASSERT here leaves only this helper, and the calling test carries on.
void ExpectReadsBack(const FrameGrid& grid) {
    std::array<uint8_t, 8> bytes{};
    BitWriter writer(bytes);
    EncodeSbrGrid(writer, grid);
    BitReader reader(writer.Flush());
    sbr::Grid read;
    ASSERT_TRUE(sbr::DecodeSbrGrid(reader, read));
    // The reader must stop exactly where the writer did, or whatever follows the grid would be
    // misread.
    EXPECT_EQ(reader.Position(), writer.Position());
    ASSERT_EQ(read.envelopes, grid.Envelopes());
    EXPECT_EQ(read.forcesFineAmplitudes, !grid.CoarseAmplitudes());
    // The reader may give a negative index where the grid holds 0, so both count as equal.
    EXPECT_EQ(std::max(read.transientEnvelope, 0), grid.transientEnvelope);
    // Borders read back in half slots: slot 16 becomes 32, and the minimum of 4 below is two
    // slots.
    EXPECT_EQ(read.End(), 2 * grid.borders.LastSlot());
    for (int i = 0; i < read.envelopes; ++i) {
        EXPECT_EQ(read.borders[i], 2 * grid.borders[i].slot);
        EXPECT_GE(read.borders[i + 1] - read.borders[i], 4);
        EXPECT_EQ(read.highResolution[i], grid.borders[i].highResolution);
    }
}

TEST(SbrGridGenerator, BordersPastTheFrameOpenTheNext) {
    GridGenerator generator;
    EXPECT_EQ(Slots(generator.GenerateSbrFrameInfo(10, false)), (std::vector{0, 8, 14, 16}));
    // One generator serves all four calls, so their order matters. This call and the next have
    // equal arguments; the border at 4 is left over from the transient at 10 and is used up here.
    EXPECT_EQ(Slots(generator.GenerateSbrFrameInfo({}, true)), (std::vector{0, 4, 16}));
    EXPECT_EQ(Slots(generator.GenerateSbrFrameInfo({}, true)), (std::vector{0, 8, 16}));
    EXPECT_EQ(Slots(generator.GenerateSbrFrameInfo(0, false)), (std::vector{0, 4, 6, 10, 16}));
}

// A grid depends on nothing but the transients of its frame and the one before, so this covers them all.
TEST(SbrGridGenerator, EverySequenceOfTransientsCanBeSent) {
    constexpr int kChoices = kTimeSlots + 1;
    for (int sequence = 0; sequence < kChoices * kChoices * kChoices; ++sequence) {
        SCOPED_TRACE(sequence);
        GridGenerator generator;
        int start = 0;
        // The sequence number is read as three digits in base kChoices, lowest first, and the
        // digit kTimeSlots means no transient. With 16 slots, 27 gives transients at 10, 1 and 0.
        for (const int choice : {sequence % kChoices, sequence / kChoices % kChoices, sequence / kChoices / kChoices}) {
            const auto transient = choice < kTimeSlots ? std::optional(choice) : std::nullopt;
            const FrameGrid grid = generator.GenerateSbrFrameInfo(transient, sequence % 2 == 0);
            ExpectReadsBack(grid);
            // A frame starts as far in as the previous one overran: a last slot of 18 makes the
            // next start at 2.
            ASSERT_EQ(grid.borders[0].slot, start);
            start = grid.borders.LastSlot() - kTimeSlots;
        }
    }
}

TEST(SbrDeltaCoder, ClampsWhatItCannotReachAndRemembersTheClampedValues) {
    const SbrCodebooks books = SbrEnvelopeCodebooks(true, false);
    DeltaCoder coder(3);
    const CodedValues first = coder.CodeSbrDeltas({{70, 0, 0}, 3}, books, 1);
    EXPECT_FALSE(first.alongTime);
    // 70 is cut to 63. The second band then needs -63 but gets the lowest delta, -31, so the coder
    // remembers 32 rather than 0.
    EXPECT_EQ(first.words[0].bits, 63U);
    EXPECT_EQ(first.words[1].bits, books.frequency.front().bits);

    // At the low resolution the second band refers to the second of three.
    const CodedValues second = coder.CodeSbrDeltas({{63, 32}, 2}, books, 1);
    EXPECT_TRUE(second.alongTime);
    // Entry 31 is the zero delta. Both bands hit it only because 63 and 32 were remembered;
    // against 70 and 0 the deltas would be -7 and 32.
    EXPECT_EQ(second.Bits(), 2 * books.time[31].length);
}

}  // namespace
}  // namespace qre::aac::encoder
