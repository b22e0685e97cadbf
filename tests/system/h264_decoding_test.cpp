// H.264 decoding through the C interface.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>

#include "support/compare.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

Path Encode(std::string_view name, const std::string& options) {
    return referee::Fixture(name, referee::VideoSource(176, 144, 30, "30000/1001") + " -c:v libx264 " + options);
}

TEST(H264Decoding, PyramidsWithSlicesAndDelimitersComeOutInOrderAndOnTime) {
    for (const std::string name : {"pyramid.h264", "pyramid.mp4", "pyramid.ts"}) {
        const Path clip = Encode(name, "-x264-params slices=4:aud=1:bframes=3:b-adapt=0:b-pyramid=normal:keyint=20");
        const auto pictures = PullAll(Socket::File(clip), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
        EXPECT_TRUE(SameBytes(Join(pictures), referee::DecodeVideo(clip))) << name;

        // A byte stream has only a frame rate. Containers are compared from their first picture on.
        const auto frames = referee::Probe(clip, "-show_frames");
        const auto timeOf = [&](size_t index) {
            return name.ends_with("h264") ? index * 1001 / 30000.0 : std::stod(frames.at(index).at("pts_time"));
        };
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_NEAR(pictures[i].startTime - pictures[0].startTime, timeOf(i) - timeOf(0), 0.001)
                << name << " " << i;
        }
    }
}

TEST(H264Decoding, OtherSampleFormatsAreDeliveredAsEightBit420) {
    for (const std::string format : {"yuv420p10le", "yuv422p", "yuv422p10le"}) {
        const Path clip = Encode("format.mp4", "-pix_fmt " + format);
        EXPECT_GT(Psnr(DecodeVideo(clip), referee::DecodeVideo(clip, "-pix_fmt yuv420p")), 38) << format;
    }
    const Path grey = Encode("grey.mp4", "-pix_fmt gray");
    EXPECT_TRUE(SameBytes(DecodeVideo(grey), referee::DecodeVideo(grey)));
}

TEST(H264Decoding, FullChromaIsRefused) {
    const Socket output = Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
    EXPECT_EQ(ErrorOf(Socket::File(Encode("444.mp4", "-pix_fmt yuv444p")), output),
              Error::Codec(KST_CODEC_ERROR_UNSUPPORTED));
}

TEST(H264Decoding, AnOverrideOfZeroGivesEachPictureAsSoonAsItIsPushed) {
    const Path clip = Encode("prompt.h264", "-profile:v baseline -x264-params ref=1");
    const Bytes stream = ReadFile(clip);
    const Pin input = Yuv(176, 144).Set(StreamInfo_setStreamType, KST_STREAM_TYPE_H264);
    const Pin output = Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Param("DECODER_H264_MAX_DEC_FRAME_BUFFERING", 0);
    Job job(Socket::Bare().Add(input), Socket::Bare().Add(output));
    ASSERT_TRUE(job.Open());
    for (const referee::Record& packet : referee::Probe(clip, "-show_packets")) {
        const auto first = stream.begin() + std::stoi(packet.at("pos"));
        EXPECT_EQ(job.Push({{Bytes(first, first + std::stoi(packet.at("size")))}}, 0, false).size(), 1u);
    }
}

// Luma pictures by their place in time, in frames from the first picture of the clean decode.
struct Timeline {
    size_t pictureSize = 0;
    Bytes samples;
    std::map<long, size_t> pictures;  // Where each begins in `samples`.

    void Add(long frame, ByteSpan luma) {
        pictures.emplace(frame, samples.size());
        samples.insert(samples.end(), luma.begin(), luma.begin() + static_cast<ptrdiff_t>(pictureSize));
    }
    ByteSpan At(size_t offset) const { return ByteSpan(samples).subspan(offset, pictureSize); }
};

// A broadcast with 1% of its transport packets lost at random: x264 with B pictures, and a white flash each second.
// A lost part of a picture is filled from a picture next to it in time, never from a far one or from another scene.
TEST(H264Decoding, PacketLossIsConcealedAsWellAsFfmpegConcealsIt) {
    constexpr int kWidth = 640, kHeight = 360, kRate = 25, kSeconds = 30;
    const Path clean = referee::Fixture(
        "flashes.ts",
        "-f lavfi -i testsrc2=size=640x360:rate=25:duration=30 -f lavfi -i sine=duration=30 "
        "-vf \"drawbox=color=white:thickness=fill:enable='eq(mod(n,25),12)'\" -c:v libx264 -g 50 -bf 2 "
        "-c:a aac");
    const Bytes whole = ReadFile(clean);
    Bytes kept;
    std::mt19937 random(1);
    for (size_t at = 0; at + 188 <= whole.size(); at += 188) {
        if (random() % 100 != 0) kept.insert(kept.end(), whole.begin() + at, whole.begin() + at + 188);
    }
    const Path damaged = TempFile("lossy.ts", kept);

    const auto ffmpegs = [&](const Path& file) {
        Timeline timeline{kWidth * kHeight};
        const Bytes luma = referee::DecodeVideo(file, "-vf extractplanes=y");
        const auto frames = referee::Probe(file, "-select_streams v:0 -show_entries frame=best_effort_timestamp_time");
        for (size_t i = 0; i < frames.size() && (i + 1) * timeline.pictureSize <= luma.size(); ++i) {
            const double time = std::stod(frames[i].at("best_effort_timestamp_time"));
            timeline.Add(std::lround(time * kRate), ByteSpan(luma).subspan(i * timeline.pictureSize));
        }
        return timeline;
    };
    const auto ours = [&](const Path& file) {
        Timeline timeline{kWidth * kHeight};
        Job job(Socket::File(file), Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
        EXPECT_TRUE(job.Open());
        const auto sample = Adopt(kst_create_media_sample());
        int32_t output = 0;
        while (Transcoder_pull(job.Get(), &output, sample.get())) {
            const KstMediaBuffer* buffer = MediaSample_buffer(sample.get());
            EXPECT_GE(MediaBuffer_dataSize(buffer), kWidth * kHeight);
            const ByteSpan picture(MediaBuffer_data(buffer), static_cast<size_t>(MediaBuffer_dataSize(buffer)));
            timeline.Add(std::lround(MediaSample_startTime(sample.get()) * kRate), picture);
        }
        EXPECT_EQ(job.LastError(), Error::Codec(KST_CODEC_ERROR_END_OF_STREAM));
        return timeline;
    };
    const Timeline expected = ffmpegs(clean);
    ASSERT_EQ(expected.pictures.size(), size_t{kRate * kSeconds});
    long ourStart = 0;  // The library counts time from the start of the file, ffmpeg from the clock.

    // A picture shows another time when a clean picture further than a quarter of a second from its own time, within
    // a second, is more than 1 dB nearer to it than any clean picture within that quarter.
    const auto showsAnotherTime = [&](ByteSpan picture, long frame) {
        std::array<double, 2> nearest{};  // Near and far.
        for (auto other = expected.pictures.lower_bound(frame - kRate);
             other != expected.pictures.end() && other->first <= frame + kRate; ++other) {
            double& best = nearest[std::abs(other->first - frame) > kRate / 4 ? 1 : 0];
            best = std::max(best, Psnr(picture, expected.At(other->second)));
        }
        return nearest[1] > nearest[0] + 1;
    };
    struct Figures {
        double meanPsnr = 0;  ///< Of each picture, up to 60 dB, where one is as good as equal.
        size_t count = 0;
        int elsewhere = 0;  ///< Pictures that show another time.
    };
    const auto measure = [&](const Timeline& decoded, long offset) {
        Figures figures;
        for (const auto& [at, place] : decoded.pictures) {
            const auto own = expected.pictures.find(at - offset);
            if (own == expected.pictures.end()) continue;
            const double psnr = Psnr(decoded.At(place), expected.At(own->second));
            figures.meanPsnr += std::min(psnr, 60.0);
            ++figures.count;
            figures.elsewhere += showsAnotherTime(decoded.At(place), own->first) ? 1 : 0;
        }
        figures.meanPsnr /= static_cast<double>(std::max<size_t>(figures.count, 1));
        return figures;
    };
    {
        const Timeline intact = ours(clean);
        ourStart = intact.pictures.begin()->first - expected.pictures.begin()->first;
        const Figures same = measure(intact, ourStart);
        ASSERT_EQ(same.count, expected.pictures.size());
        ASSERT_EQ(same.meanPsnr, 60) << "the clean decodes differ";
    }
    const Figures referee = measure(ffmpegs(damaged), 0);
    const Figures library = measure(ours(damaged), ourStart);
    EXPECT_GT(library.count, expected.pictures.size() * 95 / 100);
    EXPECT_GT(library.meanPsnr, referee.meanPsnr - 2) << "ffmpeg conceals the same loss better";
    EXPECT_LE(library.elsewhere, referee.elsewhere) << "pictures that show another time, of " << library.count;
}

}  // namespace
}  // namespace test
