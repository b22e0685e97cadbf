#include <gmock/gmock.h>

#include <random>

#include "bitstream/bit_writer.h"
#include "bitstream/start_code.h"
#include "core/containers/mpeg2/frames/audio_frame_constructors.h"
#include "core/containers/mpeg2/frames/h264_frame_constructor.h"
#include "core/containers/mpeg2/frames/presentation_clock.h"
#include "core/containers/mpeg2/parsers/program_map.h"
#include "core/syntax/mpeg2video/headers.h"
#include "core/syntax/mpegaudio/frame_header.h"
#include "fixtures.h"

namespace test::mpeg2 {
namespace {

using qre::TrackType;
using testing::ElementsAre;

/// Feeds each sample as one chunk, `step` bytes at a time.
std::vector<Sample> Construct(qre::FrameConstructor& constructor, const std::vector<Sample>& chunks,
                              size_t step = SIZE_MAX) {
    std::vector<Sample> frames;
    const auto drain = [&] {
        while (auto frame = constructor.NextFrame()) frames.emplace_back(frame->bytes, frame->times.start);
    };
    uint64_t position = 0;
    for (const Sample& chunk : chunks) {
        ++position;
        for (ByteSpan rest = chunk.bytes; !rest.empty(); rest = rest.subspan(std::min(step, rest.size()))) {
            const qre::InputChunk origin{.times = {chunk.time}, .position = position};
            EXPECT_EQ(constructor.PutInput(rest.first(std::min(step, rest.size())), origin), Status::Ok);
            drain();
        }
    }
    constructor.PutEndOfStream();
    drain();
    return frames;
}

TEST(H264FrameConstructor, KeepsDelimitersAndSeiWithTheirPictureHoweverTheInputIsCut) {
    const Path file = Clip("sei.h264",
                           "-an -c:v libx264 -preset veryfast -pix_fmt yuv444p -s 171x139 "
                           "-x264-params aud=1:pic-struct=1:keyint=10:cqm=jvt",
                           1);
    const auto sizes = PacketField(file, "v", "size");
    for (const size_t step : {1, 7, 184, 100000}) {
        qre::Mpeg2TrackInfo track(TrackType::H264, 0);
        qre::H264FrameConstructor constructor(track);
        const auto frames = Construct(constructor, {{ReadFile(file), 1.0}}, step);
        std::vector<int64_t> actual;
        for (const Sample& frame : frames) actual.push_back(std::ssize(frame.bytes));
        EXPECT_EQ(actual, sizes);
        EXPECT_EQ(frames[0].time, 1.0);
        EXPECT_EQ(frames[1].time, -1.0);
        EXPECT_EQ(track.video->width, 171);
        EXPECT_EQ(track.video->height, 139);
        EXPECT_EQ(track.video->frameRate, 25);
        EXPECT_EQ(track.decoderConfig.at(3) & 31, 7);
    }
}

TEST(H264FrameConstructor, StartsAPictureAtAnIdrSliceWithTheSameFrameNumber) {
    // Baseline, 16 x 16, picture order type 2; then I slices of frame 0, the second of them IDR.
    const Bytes sets = {0, 0, 0, 1, 0x67, 66, 0, 10, 0xDA, 0x79, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    Bytes stream = sets;
    stream.insert(stream.end(), {0, 0, 1, 0x61, 0x88, 0x83, 0xFF, 0, 0, 1, 0x65, 0x88, 0x84, 0xFF});
    qre::Mpeg2TrackInfo track(TrackType::H264, 0);
    qre::H264FrameConstructor constructor(track);
    EXPECT_EQ(Construct(constructor, {{stream, 1.0}}).size(), 2u);
    EXPECT_EQ(track.video->frameRate, 15);
}

/// One NAL unit with a four-byte start code, whose payload `write` puts down before the stop bit.
template <class Write>
void AppendUnit(Bytes& stream, uint8_t header, Write write) {
    std::vector<uint8_t> buffer(64);
    qre::BitWriter bits(buffer);
    write(bits);
    bits.WriteFlag(true);
    bits.AlignToByte();
    const auto payload = bits.Flush();
    stream.insert(stream.end(), {0, 0, 0, 1, header});
    qre::AppendWithEmulationPrevention(payload, stream);
}

/// A baseline stream of 16 x 16 frames whose order counts are of type 1 (H.264 8.2.1.2), the bottom field's
/// `bottomOffset` from the top's; each slice with its frame_num, delta_pic_order_cnt and whether it ends with memory
/// management operation 5.
struct CountedSlice {
    int frameNum = 0;
    std::array<int32_t, 2> deltas{};
    bool unmarksAll = false;
};

Bytes CountedStream(int32_t bottomOffset, std::span<const CountedSlice> slices) {
    Bytes stream;
    AppendUnit(stream, 0x67, [&](qre::BitWriter& bits) {
        bits.Write(66, 8);  // profile_idc
        bits.Write(0, 8);
        bits.Write(10, 8);  // level_idc
        bits.WriteUe(0);    // seq_parameter_set_id
        bits.WriteUe(0);    // log2_max_frame_num_minus4
        bits.WriteUe(1);    // pic_order_cnt_type
        bits.WriteFlag(false);
        bits.WriteSe(0);  // offset_for_non_ref_pic
        bits.WriteSe(bottomOffset);
        bits.WriteUe(0);  // num_ref_frames_in_pic_order_cnt_cycle
        bits.WriteUe(1);  // max_num_ref_frames
        bits.WriteFlag(false);
        bits.WriteUe(0);  // pic_width_in_mbs_minus1
        bits.WriteUe(0);
        bits.WriteFlag(true);  // frame_mbs_only_flag
        bits.WriteFlag(true);
        bits.WriteFlag(false);
        bits.WriteFlag(false);
    });
    AppendUnit(stream, 0x68, [](qre::BitWriter& bits) {
        bits.WriteUe(0);
        bits.WriteUe(0);
        bits.WriteFlag(false);  // entropy_coding_mode_flag
        bits.WriteFlag(true);   // bottom_field_pic_order_in_frame_present_flag
        bits.WriteUe(0);
        bits.WriteUe(0);
        bits.WriteUe(0);
        bits.Write(0, 3);  // weighted_pred_flag, weighted_bipred_idc
        bits.WriteSe(0);
        bits.WriteSe(0);
        bits.WriteSe(0);
        bits.Write(0, 3);
    });
    for (const CountedSlice& slice : slices) {
        const bool idr = slice.frameNum == 0 && !slice.unmarksAll;
        AppendUnit(stream, idr ? 0x65 : 0x41, [&](qre::BitWriter& bits) {
            bits.WriteUe(0);            // first_mb_in_slice
            bits.WriteUe(idr ? 7 : 5);  // slice_type: I or P
            bits.WriteUe(0);
            bits.Write(slice.frameNum, 4);
            if (idr) bits.WriteUe(0);  // idr_pic_id
            bits.WriteSe(slice.deltas[0]);
            bits.WriteSe(slice.deltas[1]);
            if (!idr) bits.Write(0, 2);  // num_ref_idx_active_override_flag, ref_pic_list_modification_flag_l0
            if (idr) {
                bits.Write(0, 2);
            } else {
                bits.WriteFlag(slice.unmarksAll);  // adaptive_ref_pic_marking_mode_flag
                if (slice.unmarksAll) {
                    bits.WriteUe(5);
                    bits.WriteUe(0);
                }
            }
            bits.WriteSe(0);  // slice_qp_delta
            bits.Write(0xA5, 8);
        });
    }
    return stream;
}

/// The frames of a bare stream that begins at `position` of its source, fed `step` bytes at a time.
std::vector<qre::Frame> ConstructBare(qre::FrameConstructor& constructor, ByteSpan stream, size_t step,
                                      uint64_t position = 0) {
    std::vector<qre::Frame> frames;
    for (size_t offset = 0; offset < stream.size(); offset += step) {
        const qre::InputChunk chunk{.position = position + offset, .verbatim = true};
        EXPECT_EQ(constructor.PutInput(stream.subspan(offset, std::min(step, stream.size() - offset)), chunk),
                  Status::Ok);
        while (auto frame = constructor.NextFrame()) frames.push_back(std::move(*frame));
    }
    constructor.PutEndOfStream();
    while (auto frame = constructor.NextFrame()) frames.push_back(std::move(*frame));
    return frames;
}

/// Each frame's presentation time in frame periods, or its decoding time.
std::vector<int64_t> PeriodsOf(const std::vector<qre::Frame>& frames, double frameRate, bool decoding = false) {
    std::vector<int64_t> periods;
    for (const qre::Frame& frame : frames) {
        const double time = decoding ? frame.times.end : frame.times.start;
        periods.push_back(time >= 0 ? std::llround(time * frameRate) : -1);
    }
    return periods;
}

/// The presentation times that the referee reads from a file of `file` whose time base is a frame period, from the
/// first picture shown, for the pictures from the `first`th in decoding order on.
std::vector<int64_t> ShownPeriods(const Path& file, size_t first = 0) {
    std::vector<int64_t> times = PacketField(file, "v", "pts");
    times.erase(times.begin(), times.begin() + static_cast<ptrdiff_t>(first));
    const int64_t start = std::ranges::min(times);
    for (int64_t& time : times) time -= start;
    return times;
}

// Pyramids of B pictures in open groups (picture order count type 0), and P pictures only (type 2); each stream whole,
// and cut so that it begins at the I picture of the second group, which in an open group is not IDR and is followed by
// B pictures that refer to the group that was cut away. x264's own times are the referee.
TEST(H264FrameConstructor, TimesABareStreamByTheOrderInWhichItsPicturesAreShown) {
    for (const char* options : {"-bf 3 -x264-params open-gop=1:b-pyramid=2", "-bf 0"}) {
        SCOPED_TRACE(options);
        const Path file = referee::Fixture("pyramids.mp4", referee::VideoSource(96, 64, 40) +
                                                               " -c:v libx264 -g 12 -keyint_min 12 -sc_threshold 0 " +
                                                               options + " -video_track_timescale 25");
        // The parameter sets go in front of every key picture.
        const Bytes stream = referee::Ffmpeg("-i " + Quote(file) +
                                             " -c copy -bsf:v h264_mp4toannexb,dump_extra=freq=keyframe -f h264 -");
        const auto packets = referee::Probe(file, "-select_streams v -show_entries packet=flags");
        const auto isKey = [](const referee::Record& packet) { return packet.at("flags").starts_with('K'); };
        const auto secondKey =
            static_cast<size_t>(std::find_if(packets.begin() + 1, packets.end(), isKey) - packets.begin());
        for (const size_t step : {size_t{7}, stream.size()}) {
            qre::Mpeg2TrackInfo track(TrackType::H264, 0);
            qre::H264FrameConstructor constructor(track, true);
            const auto frames = ConstructBare(constructor, stream, step);
            EXPECT_EQ(PeriodsOf(frames, 25), ShownPeriods(file));
            EXPECT_THAT(PeriodsOf(frames, 25, true), testing::Each(-1));

            ASSERT_LT(secondKey, frames.size());
            Bytes cut;
            for (size_t index = secondKey; index < frames.size(); ++index) {
                cut.insert(cut.end(), frames[index].bytes.begin(), frames[index].bytes.end());
            }
            qre::Mpeg2TrackInfo cutTrack(TrackType::H264, 0);
            qre::H264FrameConstructor cutConstructor(cutTrack, true);
            EXPECT_EQ(PeriodsOf(ConstructBare(cutConstructor, cut, step), 25), ShownPeriods(file, secondKey));
        }
        // Read from elsewhere, or at another rate, the stream keeps the times that it carries: none.
        qre::Mpeg2TrackInfo track(TrackType::H264, 0);
        qre::H264FrameConstructor constructor(track, true);
        EXPECT_THAT(PeriodsOf(ConstructBare(constructor, stream, stream.size(), 188), 25), testing::Each(-1));
        constructor.Reset();
        constructor.SetRate(0.5);
        EXPECT_EQ(PeriodsOf(ConstructBare(constructor, stream, stream.size()), 25), ShownPeriods(file));
        constructor.Reset();
        constructor.SetRate(2);
        EXPECT_THAT(PeriodsOf(ConstructBare(constructor, stream, stream.size()), 25), testing::Each(-1));
    }
}

// 8.2.1: memory management operation 5 takes the lesser of the two counts from both, whose difference may be as large
// as the counts' whole range; the picture that follows is still shown after it.
TEST(H264FrameConstructor, RestartsTheOrderOfCountsAsFarApartAsTheyMayBe) {
    constexpr int32_t kFar = INT32_MAX;
    const CountedSlice slices[] = {{0, {0, kFar}}, {1, {kFar, -kFar}, true}, {1, {2, kFar}}, {2, {4, kFar}}};
    const Bytes stream = CountedStream(-kFar, slices);
    qre::Mpeg2TrackInfo track(TrackType::H264, 0);
    qre::H264FrameConstructor constructor(track, true);
    EXPECT_THAT(PeriodsOf(ConstructBare(constructor, stream, stream.size()), 15), ElementsAre(0, 1, 2, 3));
}

// ISO/IEC 14496-2, 6.3.5: the planes' own times, which ffmpeg's agree with; a reference plane is decoded when the one
// before it is shown.
TEST(Mpeg4FrameConstructor, TimesABareStreamByItsPlanesOwnTimes) {
    const Path file = referee::Fixture(
        "planes.mp4", referee::VideoSource(96, 64, 60) + " -c:v mpeg4 -bf 2 -g 8 -video_track_timescale 25");
    const Bytes stream = referee::Ffmpeg("-i " + Quote(file) + " -c copy -bsf:v dump_extra -f m4v -");
    for (const size_t step : {size_t{5}, stream.size()}) {
        qre::Mpeg2TrackInfo track(TrackType::Mpeg4Video, 0);
        qre::Mpeg4FrameConstructor constructor(track, true);
        const auto frames = ConstructBare(constructor, stream, step);
        std::vector<int64_t> shown = PeriodsOf(frames, 25);
        const std::vector<int64_t> decoded = PeriodsOf(frames, 25, true);
        ASSERT_EQ(frames.size(), size_t{60});
        EXPECT_EQ(decoded.front(), 0);
        int64_t lastReference = shown.front();
        for (size_t index = 1; index < frames.size(); ++index) {
            const bool bidirectional = frames[index].type == qre::FrameType::B;
            EXPECT_EQ(decoded[index], bidirectional ? shown[index] : std::exchange(lastReference, shown[index]))
                << index;
            EXPECT_GE(decoded[index], decoded[index - 1]) << index;
        }
        const int64_t start = std::ranges::min(shown);
        for (int64_t& time : shown) time -= start;
        EXPECT_EQ(shown, ShownPeriods(file));
    }

    // Two such streams one after the other, whose clock starts again with the second's layer header: the second goes
    // on a frame after the first.
    Bytes twice = stream;
    twice.insert(twice.end(), stream.begin(), stream.end());
    qre::Mpeg2TrackInfo track(TrackType::Mpeg4Video, 0);
    qre::Mpeg4FrameConstructor constructor(track, true);
    const std::vector<int64_t> shown = PeriodsOf(ConstructBare(constructor, twice, twice.size()), 25);
    ASSERT_EQ(shown.size(), size_t{120});
    const int64_t firstEnd = std::ranges::max(std::span(shown).first(60));
    for (size_t index = 0; index < 60; ++index) {
        EXPECT_EQ(shown[60 + index], shown[index] - shown[0] + firstEnd + 1) << index;
    }
}

/// A bare MPEG-4 stream of `frames` planes at `rate`, with B-VOPs.
Bytes BarePlanes(const std::string& rate, int frames) {
    return ReadFile(referee::Fixture("planes-" + std::to_string(frames) + ".m4v",
                                     referee::VideoSource(96, 64, frames, rate) + " -c:v mpeg4 -bf 2 -g 8 -f m4v"));
}

std::vector<double> ShownSeconds(const std::vector<qre::Frame>& frames) {
    std::vector<double> times;
    for (const qre::Frame& frame : frames) times.push_back(frame.times.start);
    return times;
}

// Streams of other vop_time_increment_resolutions joined one after another: every plane once, and each stream's planes
// at their own distances, after all of the stream before.
TEST(Mpeg4FrameConstructor, TimesJoinedStreamsOfOtherRatesInOneClock) {
    for (const auto& [firstRate, secondRate] : {std::pair("25", "25"), {"25", "30000/1001"}, {"30000/1001", "25"}}) {
        SCOPED_TRACE(std::string(firstRate) + " + " + secondRate);
        const Bytes first = BarePlanes(firstRate, 60);
        const Bytes second = BarePlanes(secondRate, 50);
        Bytes joined = first;
        joined.insert(joined.end(), second.begin(), second.end());
        const auto alone = [](const Bytes& stream) {
            qre::Mpeg2TrackInfo track(TrackType::Mpeg4Video, 0);
            qre::Mpeg4FrameConstructor constructor(track, true);
            return ShownSeconds(ConstructBare(constructor, stream, stream.size()));
        };
        const std::vector<double> firstShown = alone(first);
        const std::vector<double> secondShown = alone(second);
        qre::Mpeg2TrackInfo track(TrackType::Mpeg4Video, 0);
        qre::Mpeg4FrameConstructor constructor(track, true);
        const std::vector<double> shown = ShownSeconds(ConstructBare(constructor, joined, 4096));
        ASSERT_EQ(shown.size(), 110U);
        const double firstEnd = std::ranges::max(firstShown);
        for (size_t index = 0; index < 60; ++index) EXPECT_NEAR(shown[index], firstShown[index], 1e-6) << index;
        for (size_t index = 0; index < 50; ++index) {
            EXPECT_GT(shown[60 + index], firstEnd) << index;
            EXPECT_NEAR(shown[60 + index] - shown[60], secondShown[index] - secondShown[0], 1e-6) << index;
        }
    }
}

// A second plane whose header is damaged (its marker bit after vop_time_increment cleared) gives no time: the planes
// are not held for want of it, those after it keep their distances, and the decoding times still rise.
TEST(Mpeg4FrameConstructor, TimesThePlanesAfterOneWhoseHeaderIsDamaged) {
    const Bytes stream = BarePlanes("25", 200);
    Bytes damaged = stream;
    // The second VOP: 2 bits of type, modulo_time_base, a marker, 5 bits of increment (a resolution of 25), a marker.
    const Bytes vopCode = {0, 0, 1, 0xB6};
    const auto firstVop = std::ranges::search(damaged, vopCode).begin();
    const auto secondVop = std::search(firstVop + 4, damaged.end(), vopCode.begin(), vopCode.end());
    ASSERT_LT(secondVop + 8, damaged.end());
    const auto vop = static_cast<size_t>(secondVop - damaged.begin());
    size_t bit = (vop + 4) * 8 + 2;
    while ((damaged[bit / 8] >> (7 - bit % 8) & 1) != 0) ++bit;
    bit += 1 + 1 + 5;
    damaged[bit / 8] &= static_cast<uint8_t>(~(0x80 >> bit % 8));

    qre::Mpeg2TrackInfo whole(TrackType::Mpeg4Video, 0);
    qre::Mpeg4FrameConstructor reference(whole, true);
    const std::vector<double> expected = ShownSeconds(ConstructBare(reference, stream, stream.size()));

    qre::Mpeg2TrackInfo track(TrackType::Mpeg4Video, 0);
    qre::Mpeg4FrameConstructor constructor(track, true);
    std::vector<qre::Frame> frames;
    for (size_t offset = 0; offset < damaged.size(); offset += 512) {
        const qre::InputChunk chunk{.position = offset, .verbatim = true};
        const ByteSpan piece = ByteSpan(damaged).subspan(offset, std::min<size_t>(512, damaged.size() - offset));
        ASSERT_EQ(constructor.PutInput(piece, chunk), Status::Ok);
        while (auto frame = constructor.NextFrame()) frames.push_back(std::move(*frame));
    }
    EXPECT_GE(frames.size(), expected.size() - 20) << "planes held until the end";
    constructor.PutEndOfStream();
    while (auto frame = constructor.NextFrame()) frames.push_back(std::move(*frame));

    ASSERT_EQ(frames.size(), expected.size());
    EXPECT_LT(frames[1].times.start, 0) << "the damaged plane has a time";
    const double shift = frames[0].times.start - expected[0];
    double decoded = 0;
    for (size_t index = 0; index < frames.size(); ++index) {
        if (index == 1) continue;
        EXPECT_NEAR(frames[index].times.start - shift, expected[index], 1e-6) << index;
        EXPECT_GE(frames[index].times.end, decoded) << index;
        decoded = frames[index].times.end;
    }
}

// A picture is placed once more pictures wait than the stream may reorder, and the fields of a frame half a period
// apart.
TEST(PresentationClock, PlacesPicturesInTheOrderShownAsSoonAsThatIsCertain) {
    qre::PresentationClock clock;
    clock.SetReorderLimit(2);
    clock.SetFramePeriod(1);
    const auto add = [&](std::vector<int64_t> orders, bool beginsPeriod = false) {
        std::vector<qre::PresentationClock::Part> parts;
        for (const int64_t order : orders) parts.push_back({qre::Frame{.bytes = {static_cast<uint8_t>(order)}}, order});
        clock.Add(std::move(parts), beginsPeriod);
    };
    std::vector<double> times;
    const auto take = [&] {
        while (auto frame = clock.Take()) times.push_back(frame->times.start);
    };
    add({0});
    add({8});
    take();
    EXPECT_TRUE(times.empty());
    add({4});
    add({2});
    take();
    EXPECT_THAT(times, ElementsAre(0));
    add({7, 6});  // A field pair whose second field is shown first.
    add({0}, true);
    take();
    clock.Flush();
    take();
    EXPECT_THAT(times, ElementsAre(0, 4, 2, 1, 3.5, 3, 5));
}

/// Hands out its whole input at the end as one frame, its runs of zeros cut as in a stream of start codes.
class WholeStream : public qre::FrameConstructor {
public:
    static constexpr size_t kKept = kKeptZeros;
    WholeStream() { collapsesZeroRuns_ = true; }

protected:
    std::optional<qre::Frame> GetFrame() override { return Ended() ? FrameConstructor::GetFrame() : std::nullopt; }
};

// Runs of zeros of every length about the one kept, at the start, between units and at the end, however the input is
// cut: each keeps its first 4096 bytes, and every other byte stays.
TEST(FrameConstructor, KeepsTheFirstBytesOfEachRunOfZerosHoweverTheInputIsCut) {
    std::mt19937 random(7);
    Bytes stream, expected;
    const auto zeros = [&](size_t count) {
        stream.resize(stream.size() + count, 0);
        expected.resize(expected.size() + std::min(count, WholeStream::kKept), 0);
    };
    const auto unit = [&](size_t count) {
        stream.push_back(1);
        expected.push_back(1);
        for (size_t i = 1; i < count; ++i) {
            // Start codes and short runs of zeros, as in a unit's neighbourhood.
            const uint8_t byte = random() % 5 == 0 ? 0 : static_cast<uint8_t>(random() % 255 + 1);
            stream.push_back(byte);
            expected.push_back(byte);
        }
        stream.back() = expected.back() = 1;
    };
    for (const size_t run : {4097, 1, 4095, 4096, 4097, 4098, 8192, 8193, 12289, 70000, 3, 4097}) {
        zeros(run);
        unit(random() % 9000 + 1);
    }
    zeros(20000);
    for (const size_t step : {size_t{7}, size_t{1000}, size_t{4096}, size_t{4097}, size_t{65536}, stream.size()}) {
        WholeStream constructor;
        for (size_t at = 0; at < stream.size(); at += step) {
            const auto piece = ByteSpan(stream).subspan(at, std::min(step, stream.size() - at));
            ASSERT_EQ(constructor.PutInput(piece, {.position = at / 50000}), Status::Ok);
            ASSERT_FALSE(constructor.NextFrame());
        }
        constructor.PutEndOfStream();
        const auto frame = constructor.NextFrame();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->bytes == expected) << "in pieces of " << step;
    }
}

TEST(Mpeg2FrameConstructor, WaitsForASequenceHeaderAndRefusesAnEndlessPicture) {
    const Bytes stream = ReadFile(Clip("raw.m2v", "-an -g 25"));
    qre::Mpeg2TrackInfo track(TrackType::Mpeg2Video, 0);
    qre::Mpeg2FrameConstructor constructor(track);
    const auto frames = Construct(constructor, {{Bytes(stream.begin() + 5, stream.end()), -1}}, 3);
    EXPECT_EQ(frames.size(), 25u);

    constructor.Reset();
    const Bytes filler(1 << 20, 0x55);
    Status status = constructor.PutInput(frames[0].bytes, {});
    for (int i = 0; i < 100 && status == Status::Ok && !constructor.NextFrame(); ++i) {
        status = constructor.PutInput(filler, {});
    }
    EXPECT_EQ(status, Status::InvalidStream);
}

// Damage to the first picture coding extension's start code makes of it a second picture header before the slices.
TEST(Mpeg2FrameConstructor, KeepsASecondPictureHeaderBeforeTheSlicesInThePicture) {
    const Bytes stream = ReadFile(Clip("raw.m2v", "-an -g 25"));
    Bytes damaged = stream;
    size_t extension = qre::FindStartCode(damaged);
    while (damaged[extension + 3] != qre::mpeg2::kPictureStartCode)
        extension = qre::FindStartCode(damaged, extension + 3);
    extension = qre::FindStartCode(damaged, extension + 3);
    ASSERT_EQ(damaged[extension + 3], qre::mpeg2::kExtensionStartCode);
    damaged[extension + 3] = qre::mpeg2::kPictureStartCode;

    qre::Mpeg2TrackInfo track(TrackType::Mpeg2Video, 0);
    qre::Mpeg2FrameConstructor constructor(track);
    const auto intact = Construct(constructor, {{stream, -1}}, 3);
    constructor.Reset();
    const auto frames = Construct(constructor, {{damaged, -1}}, 3);
    ASSERT_EQ(frames.size(), intact.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].bytes.size(), intact[i].bytes.size()) << i;
}

TEST(AudioFrameConstructors, HandOutEveryByteFromTheFirstTime) {
    qre::Mpeg2TrackInfo text(TrackType::Teletext, 0);
    qre::TimeStampedAudioFrameConstructor stamped(text);
    EXPECT_THAT(Construct(stamped, {{{1}, -1}, {{2}, 1.0}, {{3}, -1}, {{4}, 2.0}, {{5}, 2.0}, {{6}, -1}}),
                ElementsAre(Sample({2, 3}, 1.0), Sample({4}, 2.0), Sample({5, 6}, -1)));

    qre::Mpeg2TrackInfo pcm(TrackType::Lpcm, 0);
    pcm.audio->channels = 1;
    qre::BufferedAudioFrameConstructor buffered(pcm, 0.5, 16);
    EXPECT_THAT(Construct(buffered, {{{1, 2}, 0.0}, {{3}, 0.2}, {{4, 5}, 0.4}, {{6}, 0.6}}),
                ElementsAre(Sample({2, 1, 4, 3}, 0.0), Sample({6, 5}, 0.6)));

    qre::BufferedAudioFrameConstructor twentyBits(pcm, 0.5, 20);
    EXPECT_THAT(Construct(twentyBits, {{{1, 2, 3, 4, 0x56}, 1.0}}), ElementsAre(Sample({0x50, 2, 1, 0x60, 4, 3}, 1.0)));
}

TEST(AudioFrameConstructors, SkipAFalseSyncWord) {
    const Bytes frames = ReadFile(Clip("raw.mp2", "-vn", 1));
    Bytes stream = {0xFF, 0xFB, 0x90, 0x00, 7};
    stream.insert(stream.end(), frames.begin(), frames.end());
    qre::Mpeg2TrackInfo track(TrackType::MpegAudio, 0);
    qre::BufferedAudioFrameConstructor constructor(track, 0.05, 0);
    EXPECT_THAT(Construct(constructor, {{stream, 1.0}}, 100), ElementsAre(Sample(frames, 1.0)));
    EXPECT_EQ(track.audio->streamType, qre::AudioStreamType::Mpeg1Layer2);

    // A seek back to the start meets the same bytes before the first header, which a decoder cannot take.
    constructor.Reset();
    track.audio->channels = 0;
    EXPECT_THAT(Construct(constructor, {{stream, 2.0}}, 100), ElementsAre(Sample(frames, 2.0)));
    EXPECT_EQ(track.audio->channels, 0) << "the description is not written again";
}

TEST(AudioFrameConstructors, MeasureAFreeFormatFrameByTheHeaderAfterIt) {
    // The same frames, with their bit rate left out of the header.
    Bytes freeFormat = ReadFile(Clip("raw.mp2", "-vn", 1));
    const auto first = qre::mpegaudio::ParseFrameHeader(freeFormat);
    ASSERT_TRUE(first);
    for (size_t at = 0; at + qre::mpegaudio::kHeaderBytes <= freeFormat.size();) {
        const auto header = qre::mpegaudio::ParseFrameHeader(ByteSpan(freeFormat).subspan(at));
        ASSERT_TRUE(header) << at;
        freeFormat[at + 2] &= 0x0F;
        at += header->FrameBytes();
    }
    qre::Mpeg2TrackInfo track(TrackType::MpegAudio, 0);
    qre::BufferedAudioFrameConstructor constructor(track, 0.05, 0);
    EXPECT_THAT(Construct(constructor, {{freeFormat, 1.0}}, 100), ElementsAre(Sample(freeFormat, 1.0)));
    EXPECT_EQ(track.audio->sampleFrequency, static_cast<int>(first->SampleRate()));

    // No header follows this one, so it is no header, though its length of 0 would point back at itself.
    Bytes lone = {0xFF, 0xFF, 0x0A, 0x25};
    lone.resize(3000, 0x55);
    qre::Mpeg2TrackInfo other(TrackType::MpegAudio, 0);
    qre::BufferedAudioFrameConstructor nothing(other, 0.05, 0);
    EXPECT_THAT(Construct(nothing, {{lone, 1.0}}, 100), testing::IsEmpty());
    EXPECT_EQ(other.audio->sampleFrequency, 0);
}

TEST(ProgramMap, TypesTracksByTheirDescriptors) {
    using qre::mpeg2systems::CodingType;
    const Bytes initialObject = {0x1D, 35, 0, 1, 0x02, 31,   0,  0x4F, 0,    0,    0,   0, 0,
                                 0x03, 22, 0, 9, 0,    0x04, 17, 0x40, 0x15, 0,    0,   0, 0,
                                 0,    0,  0, 0, 0,    0xFA, 0,  0x05, 2,    0x11, 0x90};
    const qre::mpeg2systems::ProgramMap map{
        .descriptors = initialObject,
        .streams = {{CodingType::PrivateData, 0x20, {0x52, 1, 0}},
                    {CodingType::PrivateData, 0x21, {0x56, 5, 'e', 'n', 'g', 0x09, 0x88}},
                    {CodingType::Mpeg2Video, 0x22, {0x02, 1, 0x1C}},
                    {CodingType::H264, 0x23, {0x02, 1, 0x1C}},
                    {CodingType::Mpeg2Audio, 0x24, {0x03, 1, 0x50}},
                    {CodingType::Mpeg4Video, 0x25, {0x1F, 2, 0, 9}},
                    {CodingType::Mpeg4Audio, 0x26, {}}}};  // LATM, which is not read.
    std::deque<qre::Mpeg2TrackInfo> tracks;
    CreateTracksFromProgramMap(map, 7, tracks);
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[0].type, TrackType::Teletext);
    EXPECT_EQ(tracks[0].teletext.page, 0x88);
    EXPECT_EQ(tracks[0].programNumber, 7u);
    EXPECT_EQ(tracks[1].type, TrackType::Mpeg1Video);
    EXPECT_EQ(tracks[1].video->frameRate, 25);
    EXPECT_EQ(tracks[2].type, TrackType::H264);
    EXPECT_EQ(tracks[3].audio->streamType, qre::AudioStreamType::Mpeg1Layer3);
    EXPECT_THAT(tracks[4].decoderConfig, ElementsAre(0x11, 0x90));
    EXPECT_EQ(tracks[4].video->bitrate, 64000);
}

TEST(ProgramMap, MakesAProgramStreamCarryH264) {
    Bytes stream = ReadFile(Clip("h264.vob", "-an -c:v libx264 -preset veryfast", 1));
    EXPECT_TRUE(Demultiplex(stream).empty());

    const Bytes map = {0, 0, 1, 0xBC, 0, 14, 0xE0, 0xFF, 0, 0, 0, 4, 0x1B, 0xE2, 0, 0, 1, 2, 3, 4};
    stream.insert(stream.begin() + 14, map.begin(), map.end());
    EXPECT_EQ(Demultiplex(stream).at(0).samples.size(), 25u);
}

}  // namespace
}  // namespace test::mpeg2
