/*
 * Checks the filters that repackage H.264 samples from AVC1 to Annex B and raw AAC frames to ADTS.
 * Small samples go through Filter one at a time against worked-out bytes, while Extract runs a
 * whole MP4 stream through a filter so that its decoded result can be compared with the source's.
 * The H.264 filter keeps state from one sample to the next, so the order of the calls matters.
 */
#include "codecs/bitstream_filters/bitstream_filters.h"

#include <gmock/gmock.h>

#include "codecs/containers/file_demuxers.h"
#include "codecs/params/audio_params.h"
#include "codecs/params/video_params.h"
#include "support/compare.h"
#include "support/corpus.h"
#include "support/fake_stream.h"
#include "support/referee.h"

namespace dazud::codecs {
namespace {

using namespace test;

/// The filter's output for one sample; nothing when it fails.
Bytes Filter(Codec& filter, ByteSpan bytes) {
    const auto input = createMediaSample();
    const auto output = createMediaSample();
    input->setBuffer(createMediaBuffer(bytes));
    input->setStartTime(2.0);
    const bool converted = filter.process(input.get(), output.get());
    // The input is emptied only on success, so a failed sample is still there for the caller; the
    // start time must reach the output either way.
    EXPECT_EQ(isEmpty(input.get()), converted);
    EXPECT_EQ(output->startTime(), 2.0);
    return {output->bytes().begin(), output->bytes().end()};
}

template <class Params>
RefPtr<Params> ParamsWith(ByteSpan config) {
    auto params = makeRef<Params>();
    params->decoderConfig = createMediaBuffer(config);
    return params;
}

bool OpenH264(Codec& filter, ByteSpan record) {
    const auto video = createVideoStreamInfo();
    video->setStreamType(StreamType::H264);
    video->setStreamSubType(StreamSubType::AVC1);
    return filter.open(video.get(), nullptr, ParamsWith<VideoDecoderParams>(record).get());
}

bool OpenAac(Codec& filter, ByteSpan config) {
    const auto raw = createAudioStreamInfo();
    raw->setStreamType(StreamType::AAC);
    raw->setSampleRate(44100);
    raw->setChannels(2);
    // Cloned before either subtype is set, so that input and output differ in nothing else. Rate
    // and channels come from here when `config` is empty.
    const auto adts = raw->clone();
    raw->setStreamSubType(StreamSubType::AAC_MP4);
    adts->setStreamSubType(StreamSubType::AAC_ADTS);
    return filter.open(raw.get(), adts.get(), ParamsWith<AudioDecoderParams>(config).get());
}

/// The first stream of an MP4 file, filtered into a file called `name`.
Path Extract(const Path& source, const std::string& name) {
    const auto demuxer = createMp4Demuxer();
    EXPECT_TRUE(demuxer->open(makeRef<FakeStream>(ReadFile(source)).get(), nullptr));
    const SplitterStreamInfo& stream = *demuxer->splitterInfo()->streams()->at(0);
    const bool isVideo = asVideo(stream.streamInfo());
    const auto filter = isVideo ? createH264BitstreamFilterAvc1ToAnnexB() : createAacBitstreamFilter();
    EXPECT_TRUE((isVideo ? OpenH264 : OpenAac)(*filter, stream.decoderConfig()->bytes()));

    Bytes output;
    for (const auto sample = createMediaSample(); demuxer->read(sample.get(), 0);) {
        std::ranges::copy(Filter(*filter, sample->bytes()), std::back_inserter(output));
    }
    return TempFile(name, output);
}

TEST(H264BitstreamFilter, GivesAStreamThatDecodesAsItsSource) {
    const Path source = referee::Fixture("groups.mp4", referee::VideoSource() + " -c:v libx264 -g 4 -slices 2");
    EXPECT_TRUE(SameBytes(referee::DecodeVideo(Extract(source, "groups.h264")), referee::DecodeVideo(source)));
}

TEST(H264BitstreamFilter, InsertsAllParameterSetsAtTheStartAndAtEachNewIdrPicture) {
    // An avcC record: the low two bits of 0xFC give lengths of 0 + 1 byte, the low five of 0xE1
    // give one sequence set (0x67), and the 2 after it gives two picture sets, each behind a
    // 16-bit size.
    Bytes record = {1, 66, 0, 10, 0xFC, 0xE1, 0, 1, 0x67, 2, 0, 2, 0x68, 1, 0, 2, 0x68, 2};
    const auto filter = createH264BitstreamFilterAvc1ToAnnexB();
    ASSERT_TRUE(OpenH264(*filter, record));
    const auto annexB = [](std::initializer_list<Bytes> units) {
        Bytes stream;
        for (const Bytes& unit : units) {
            stream.insert(stream.end(), {0, 0, 0, 1});
            std::ranges::copy(unit, std::back_inserter(stream));
        }
        return stream;
    };
    // The sets go after the access unit delimiter (0x09), and open the stream even though 0x41 is
    // not an IDR slice.
    EXPECT_EQ(Filter(*filter, Bytes{1, 0x09, 1, 0x41}), annexB({{0x09}, {0x67}, {0x68, 1}, {0x68, 2}, {0x41}}));
    // A unit of length 0 is dropped and leaves no start code.
    EXPECT_EQ(Filter(*filter, Bytes{1, 0x41, 0}), annexB({{0x41}}));
    // The sets come before the sample's own 0x68 3, and once for both slices of the IDR picture.
    EXPECT_EQ(Filter(*filter, Bytes{2, 0x68, 3, 1, 0x65, 1, 0x65}),
              annexB({{0x67}, {0x68, 1}, {0x68, 2}, {0x68, 3}, {0x65}, {0x65}}));
    // An IDR slice that follows another gets no second copy, even in a new sample.
    EXPECT_EQ(Filter(*filter, Bytes{1, 0x65}), annexB({{0x65}}));
    EXPECT_EQ(Filter(*filter, Bytes{3, 0x41}), Bytes());
    EXPECT_TRUE(filter->error()->is(CodecError::InvalidStream));

    record[4] = 0xFE;  // Lengths of three bytes.
    EXPECT_FALSE(OpenH264(*filter, record));
    EXPECT_TRUE(filter->error()->is(CodecError::InvalidParameter));
}

TEST(AacBitstreamFilter, TakesTheHeaderFromTheConfigurationOrElseTheDescription) {
    // In the first header, 0x50 holds profile 1 (LC) and rate index 4 (44.1 kHz), and the top bits
    // of 0x80 hold two channels. 0x2F and the top three bits of 0x5F give the frame length, 47 * 8
    // + 2 = 378, which is 7 + 371.
    const std::pair<Bytes, Bytes> cases[] = {
        {{}, {0xFF, 0xF9, 0x50, 0x80, 0x2F, 0x5F, 0xFC}},
        {{0x09, 0xB0}, {0xFF, 0xF9, 0x0D, 0x80, 0x2F, 0x5F, 0xFC}},              // Main, 48 kHz, 5.1.
        {{0xEB, 0x8A, 0x08, 0x00}, {0xFF, 0xF9, 0x5C, 0x40, 0x2F, 0x5F, 0xFC}},  // HE-AAC v2 on LC, 22.05 kHz, mono.
    };
    for (const auto& [config, header] : cases) {
        const auto filter = createAacBitstreamFilter();
        ASSERT_TRUE(OpenAac(*filter, config));
        Bytes expected = header;
        expected.resize(7 + 371, 9);
        EXPECT_EQ(Filter(*filter, Bytes(371, 9)), expected);
        // The length field has 13 bits and counts the header: 7 + 8184 = 8191 just fits, and one
        // byte more must fail.
        EXPECT_EQ(Filter(*filter, Bytes(8184)).size(), 8191u);
        EXPECT_EQ(Filter(*filter, Bytes(8185)), Bytes());
        EXPECT_TRUE(filter->error()->is(CodecError::InvalidStream));
    }
    const auto filter = createAacBitstreamFilter();
    EXPECT_FALSE(OpenAac(*filter, Bytes{0xB9, 0x90, 0x00}));  // Low delay.
    EXPECT_TRUE(filter->error()->is(CodecError::Unsupported));
}

void ExpectSameSound(const Path& source) {
    // An MP4 edit list can trim samples that the encoder put before the sound. ADTS has no such
    // list, so the source is decoded without applying it.
    const auto expected = referee::DecodeAudio(source, "", "-ignore_editlist 1");
    EXPECT_TRUE(SameBytes(AsBytes(referee::DecodeAudio(Extract(source, "sound.aac"))), AsBytes(expected))) << source;
}

TEST(AacBitstreamFilter, GivesAStreamThatDecodesAsItsSource) {
    ExpectSameSound(referee::Fixture("stereo.m4a", referee::AudioSource() + " -c:a aac"));
    // Quad is not among AAC's numbered channel layouts (number 4 has a front centre and a single
    // rear speaker), so a channel number in the header cannot describe it alone.
    ExpectSameSound(
        referee::Fixture("quad.m4a", referee::AudioSource() + " -af aformat=channel_layouts=quad -c:a aac"));
}

TEST(AacBitstreamFilter, KeepsHighEfficiencyStreamsWhole) {
    SKIP_WITHOUT_CORPUS_FILES("aac/al_sbr_cm_48_2.mp4");
    ExpectSameSound(corpus::File("aac/al_sbr_cm_48_2.mp4"));
}

}  // namespace
}  // namespace dazud::codecs
