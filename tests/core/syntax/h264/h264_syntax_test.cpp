/*
 * Checks the splitting of H.264 streams into NAL units and the reading of configuration records,
 * parameter sets and slice headers, on bytes written by hand and on a stream from libx264. Units
 * are taken one at a time from the front of a span that shrinks. Parameter sets are gathered in a
 * ParameterSets first, since picture parameter sets and slice headers are parsed against it.
 */
#include <gmock/gmock.h>

#include "core/syntax/h264/configuration_record.h"
#include "core/syntax/h264/pps.h"
#include "core/syntax/h264/slice_header.h"
#include "support/referee.h"

namespace qre::h264 {
namespace {

using test::Bytes;
using testing::ElementsAre;

// Calls `take` until it gives no unit; each call must move `rest` past what it consumed, or the
// loop would not end. The bytes are copied out for comparison, and nothing may be left over.
template <class Take>
std::vector<Bytes> AllUnits(const Bytes& stream, Take take) {
    std::vector<Bytes> units;
    std::span<const uint8_t> rest(stream);
    while (const auto unit = take(rest)) units.emplace_back(unit->bytes.begin(), unit->bytes.end());
    EXPECT_TRUE(rest.empty());
    return units;
}

TEST(H264NalUnits, AnnexBDropsGarbageEmptyUnitsAndTrailingZeros) {
    // The two 7s precede the first start code, and the zeros after 5 belong to no unit. Two start
    // codes in a row enclose an empty unit, as does the one at the end. The 3 in 0, 0, 3, 1 is an
    // emulation prevention byte and stays in the unit.
    const Bytes stream = {7, 7, 0, 0, 0, 1, 0x67, 5, 0, 0, 0, 0, 1, 0, 0, 1, 0x09, 0, 0, 1, 0x65, 0, 0, 3, 1, 0, 0, 1};
    EXPECT_THAT(AllUnits(stream, TakeAnnexBUnit), ElementsAre(Bytes{0x67, 5}, Bytes{0x09}, Bytes{0x65, 0, 0, 3, 1}));
}

TEST(H264NalUnits, LengthsAreHeldToTheSample) {
    // With two-byte lengths: 1 gives {0x09}, 0 gives no unit, and 0xFFFF is cut to the two bytes
    // that remain.
    const Bytes sample = {0, 1, 0x09, 0, 0, 0xFF, 0xFF, 0x65, 4};
    EXPECT_THAT(AllUnits(sample, [](auto& rest) { return TakeLengthPrefixedUnit(rest, 2); }),
                ElementsAre(Bytes{0x09}, Bytes{0x65, 4}));
}

TEST(H264ConfigurationRecord, ReadsAndWritesTheLayoutOfTheStandardAndRefusesEveryTruncation) {
    // The low two bits of 0xFD hold the length size less one, 1 for 2 bytes; the low five bits of
    // 0xE1 count one SPS. The 2 after that SPS counts the PPSs.
    const Bytes bytes = {1, 100, 0, 31, 0xFD, 0xE1, 0, 2, 0x67, 9, 2, 0, 1, 0x68, 0, 2, 0x68, 8};
    const auto record = ParseConfigurationRecord(bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->lengthSize, 2);
    EXPECT_THAT(record->pps, ElementsAre(Bytes{0x68}, Bytes{0x68, 8}));
    EXPECT_EQ(WriteConfigurationRecord(*record), bytes);
    for (size_t size = 0; size < bytes.size(); ++size) {
        EXPECT_FALSE(ParseConfigurationRecord(std::span(bytes).first(size))) << size;
    }
}

TEST(H264Headers, DescribeAStreamAsItsEncoderWasTold) {
    const Bytes stream = test::ReadFile(test::referee::Fixture(
        "headers.h264", test::referee::VideoSource(100, 60, 5, "30000/1001") +
                            " -vf setsar=40/33 -pix_fmt yuv422p10le -c:v libx264 -flags +ildct -b:v 256k"
                            " -x264-params cqm=jvt:slices=2:nal-hrd=vbr:vbv-maxrate=512:vbv-bufsize=512"));
    ParameterSets sets;
    std::vector<H264SliceHeader> slices;
    std::span<const uint8_t> rest(stream);
    while (const auto unit = TakeAnnexBUnit(rest)) {
        if (unit->Type() == NalType::Sps) sets.AddSps(*unit);
        if (unit->Type() == NalType::Pps) sets.AddPps(*unit);
        // value() throws if the header can't be parsed, for instance when its parameter sets
        // haven't been added yet.
        if (unit->IsSlice()) slices.push_back(ParseSliceHeaderStart(*unit, sets).value());
    }

    const H264SeqParamSet& sps = *sets.Sps(0);
    EXPECT_THAT((std::array{sps.Width(), sps.Height(), sps.bit_depth_chroma}), ElementsAre(100, 60, 10));
    EXPECT_EQ(sps.chroma_format_idc, kChroma422);
    EXPECT_THAT(sps.SampleAspect(), testing::FieldsAre(40, 33));
    EXPECT_DOUBLE_EQ(sps.vui.FrameRate(), 30000.0 / 1001);
    // vbv-maxrate is given in kbit/s, so 512 is read back as 512000 bit/s.
    EXPECT_EQ(sps.vui.Hrd()->schedules[0].bitRate, 512000u);
    EXPECT_EQ(ActiveScalingLists(sps, *sets.Pps(0)), DefaultScalingLists());
    ASSERT_EQ(slices.size(), 10u);
    for (size_t i = 1; i < slices.size(); ++i) {
        // Five pictures of two slices make ten, so a new picture starts at each even index.
        EXPECT_EQ(BelongToDifferentPictures(slices[i - 1], slices[i]), i % 2 == 0) << i;
    }
}

// H.264 7.4.2.2: a PPS whose bits run out in the fields after redundant_pic_cnt_present_flag, as when it loses its
// last byte, is read without them; one that runs out before is refused, and only its ids can be read.
TEST(H264Headers, APictureParameterSetCutShortLosesOnlyItsOptionalFields) {
    // x264's High profile SPS of 176x144; then a PPS with transform_8x8_mode_flag 1, no matrix and
    // second_chroma_qp_index_offset 1, cut after its fourth byte and after its second.
    const Bytes sps = {0x67, 0x64, 0x00, 0x0B, 0xAC, 0xD9, 0x42, 0xC4, 0xEC, 0x04, 0x40, 0x00,
                       0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0C, 0x83, 0xC5, 0x0A, 0x65, 0x80};
    const Bytes whole = {0x68, 0xEF, 0x8F, 0xC9, 0x40};
    const Bytes tail = {0x68, 0xEF, 0x8F, 0xC9};
    const Bytes head = {0x68, 0xEF, 0x8F};
    ParameterSets sets;
    ASSERT_TRUE(sets.AddSps(NalUnit{sps}));

    const auto intact = ParsePps(NalUnit{whole}, sets);
    ASSERT_TRUE(intact);
    EXPECT_FALSE(intact->cutShort);
    EXPECT_TRUE(intact->transform_8x8_mode_flag);
    EXPECT_THAT(intact->chroma_qp_index_offset, ElementsAre(0, 1));

    const auto cut = ParsePps(NalUnit{tail}, sets);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->cutShort);
    // The flag's bit, 1, is still there in the fourth byte, but the optional fields are dropped
    // together once one of them runs out.
    EXPECT_FALSE(cut->transform_8x8_mode_flag);
    EXPECT_FALSE(cut->scalingMatrix);
    // Without its own value, the second offset takes that of the first, 0.
    EXPECT_THAT(cut->chroma_qp_index_offset, ElementsAre(0, 0));
    EXPECT_TRUE(cut->deblocking_filter_control_present_flag);

    EXPECT_FALSE(ParsePps(NalUnit{head}, sets));
    const auto ids = ReadPpsIds(NalUnit{head});
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->seq_parameter_set_id, 0);

    // The set cut short serves until a whole one comes, and does not replace it then.
    EXPECT_TRUE(sets.AddPps(NalUnit{tail})->cutShort);
    EXPECT_FALSE(sets.AddPps(NalUnit{whole})->cutShort);
    // AddPps gives the set in force, here still the whole one, hence false for a unit that is
    // itself cut short.
    EXPECT_FALSE(sets.AddPps(NalUnit{tail})->cutShort);
}

}  // namespace
}  // namespace qre::h264
