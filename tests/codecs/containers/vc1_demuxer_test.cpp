// Cutting VC-1 elementary streams into units.
#include <gmock/gmock.h>

#include "codecs/containers/qre_stream_reader.h"
#include "core/containers/vc1/vc1_splitter.h"
#include "demuxer_support.h"
#include "support/corpus.h"

namespace dazud::codecs {
namespace {

using namespace test;

Bytes operator+(Bytes left, const Bytes& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

Bytes Unit(uint8_t code, const Bytes& payload = {}) {
    return Bytes{0, 0, 1, code} + payload;
}

// Advanced profile, 320 x 180, with hints for 30 pictures and 2016 kbit a second.
const Bytes kSequenceHeader = Unit(0x0F, {0xCB, 0xFE, 0x09, 0xF0, 0x59, 0x08, 0x80});

std::vector<Bytes> ReadUnits(Demuxer& demuxer) {
    std::vector<Bytes> units;
    for (StoredPacket& packet : ReadPackets(demuxer, 0)) units.push_back(std::move(packet.data));
    EXPECT_EQ(ErrorOf(demuxer), CodecError::EndOfStream);
    return units;
}

std::tuple<int, int, double> FormatOf(Demuxer& demuxer) {
    const VideoStreamInfo& video = *asVideo(InfoOf(demuxer, 0));
    return {video.frameWidth(), video.frameHeight(), video.frameRate()};
}

TEST(Vc1Demuxer, CutsAStartCodeStream) {
    const Bytes entryPoint = Unit(0x0E, {1, 2});
    const Bytes frame = Unit(0x0D, {5, 0, 0, 3, 1}) + Unit(0x1D, {6});
    const Bytes secondField = Unit(0x0C, {7}) + Unit(0x0B, {8});
    // The sizes put the next start code across the end of a read, at every offset.
    for (const size_t size : {size_t{1}, size_t{16330}, size_t{16331}, size_t{16332}, size_t{16333}, size_t{16334},
                              size_t{16335}, size_t{16336}, size_t{16337}, size_t{300000}}) {
        const Bytes large = Unit(0x0D, Bytes(size, 9));
        const auto demuxer =
            OpenOn(createVc1Demuxer(), kSequenceHeader + entryPoint + frame + Bytes{0, 0} + secondField + Bytes{0} +
                                           large + Unit(0x0A) + kSequenceHeader + frame);
        ASSERT_TRUE(demuxer->enableStream(0, false) && demuxer->enableStream(0, true));
        EXPECT_EQ(FormatOf(*demuxer), std::tuple(320, 180, 30.0));
        EXPECT_TRUE(ReadUnits(*demuxer) ==
                    std::vector({kSequenceHeader, entryPoint, frame + secondField, large, kSequenceHeader, frame}))
            << size;
    }
}

TEST(Vc1Demuxer, CutsAnRcvFile) {
    // Main profile with a hint for 30 pictures a second, 176 x 144, and STRUCT_B without its last word.
    const Bytes header = {2,   0, 0, 0xC5, 4,  0, 0, 0, 0x4E, 0x29, 0x1A, 0x01, 144, 0, 0, 0,
                          176, 0, 0, 0,    12, 0, 0, 0, 0,    0,    0,    0,    0,   0, 0, 0};
    const Bytes statedRate = header + Bytes{24, 0, 0, 0};
    const Bytes keyFrame = Bytes{0, 0, 4, 0x80, 0, 0, 0, 0} + Bytes(0x40000, 7);
    const Bytes frame = {1, 0, 0, 0, 40, 0, 0, 0, 9};

    const auto demuxer = OpenOn(createVc1Demuxer(), statedRate + keyFrame + frame);
    EXPECT_EQ(FormatOf(*demuxer), std::tuple(176, 144, 24.0));
    EXPECT_TRUE(ReadUnits(*demuxer) == std::vector({statedRate, keyFrame, frame}));
    EXPECT_EQ(FormatOf(*OpenOn(createVc1Demuxer(), header + Bytes(4, 0xFF))), std::tuple(176, 144, 30.0));
    // A header cut short is damage, which the refusal names.
    EXPECT_EQ(ErrorOf(*OpenOn(createVc1Demuxer(), header)), CodecError::InvalidStream);
}

// A frame lasts its period whether it is coded or skipped (of size 0), so the duration counts the records, whatever
// the bit rate that the header hints at. A skipped frame's record carries its time in milliseconds; records that are
// all zeros after the data are the zeros that may end a file, which hold no frame.
TEST(Vc1Demuxer, GivesAnRcvFileTheDurationOfItsFrames) {
    const Bytes header = {2, 0, 0,  0xC5, 4, 0, 0, 0, 0x4E, 0x29, 0x1A, 0x01, 144, 0, 0,  0, 176, 0,
                          0, 0, 12, 0,    0, 0, 0, 0, 0,    0,    0,    0,    0,   0, 24, 0, 0,   0};
    Bytes file = header + Bytes{16, 0, 0, 0x80, 0, 0, 0, 0} + Bytes(16, 7);
    for (int skipped = 1; skipped <= 1000; ++skipped) {
        const int milliseconds = skipped * 1000 / 24;
        file = file + Bytes{0,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(milliseconds),
                            static_cast<uint8_t>(milliseconds >> 8),
                            static_cast<uint8_t>(milliseconds >> 16),
                            0};
    }

    const auto demuxer = OpenOn(createVc1Demuxer(), file);
    EXPECT_DOUBLE_EQ(InfoOf(*demuxer, 0)->duration(), 1001 / 24.0);
    EXPECT_EQ(ReadUnits(*demuxer).size(), 1002U);
}

TEST(Vc1Demuxer, DeliversEveryPictureOfTheCorpus) {
    SKIP_WITHOUT_CORPUS_FILES("vc1/SMM0005.rcv", "vc1/SMM0015.rcv", "vc1/elephants_dream_320x180.vc1");
    for (const char* name : {"vc1/SMM0005.rcv", "vc1/SMM0015.rcv", "vc1/elephants_dream_320x180.vc1"}) {
        const corpus::Entry entry = corpus::Find(name);
        const auto demuxer = OpenOn(createVc1Demuxer(), ReadFile(entry.path));
        const auto [width, height, rate] = FormatOf(*demuxer);
        EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height) + " yuv420p", entry.dimensions);
        const bool rcv = entry.path.extension() == ".rcv";
        const auto isPicture = [rcv](const Bytes& unit) { return rcv ? unit[3] != 0xC5 : unit[3] == 0x0D; };
        EXPECT_EQ(std::ranges::count_if(ReadUnits(*demuxer), isPicture), entry.frames) << name;
    }
}

TEST(Vc1Splitter, IndexesStartCodesAndDeliversWords) {
    const auto stream = makeRef<FakeStream>(kSequenceHeader + Unit(0x0D, {5, 0, 0, 3, 1, 6}) + Unit(0x0B, {7}));
    QreStreamReader reader(*stream);
    qre::SplitterParams params;
    params.flags = qre::kSplitVideo | qre::kSplitIntoWords;
    params.dataReader = &reader;
    qre::VC1Splitter splitter;
    qre::MediaDataEx unit;
    ASSERT_EQ(splitter.Init(&params), qre::Status::Ok);
    ASSERT_EQ(splitter.GetNextData(&unit, 0), qre::Status::Ok);
    ASSERT_EQ(splitter.CheckNextData(&unit, 0), qre::Status::Ok);
    ASSERT_EQ(splitter.GetNextData(&unit, 0), qre::Status::Ok);

    EXPECT_EQ(unit.GetDataSize(), 17U);
    EXPECT_THAT(AsSamples<uint32_t>({unit.GetBufferPointer(), unit.GetBufferSize()}),
                testing::ElementsAre(0x10D, 0x05000001, 0x06000000, 0x10B, 0x07000000));
    EXPECT_THAT(*unit.GetExData(),
                testing::ElementsAre(testing::FieldsAre(0, 0x0D010000), testing::FieldsAre(12, 0x0B010000)));
    EXPECT_EQ(splitter.GetNextData(&unit, 0), qre::Status::EndOfStream);
}

}  // namespace
}  // namespace dazud::codecs
