// H.264 decoding through the C interface.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <random>

#include "support/compare.h"
#include "support/damage.h"
#include "support/job.h"
#include "support/referee.h"
#include "support/remade.h"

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

// A phone's MP4 whose samples begin with a prefix unit, in one length that also covers the SEI and slices after the
// start codes of a byte stream: every picture decodes as ffmpeg decodes it.
TEST(H264Decoding, SamplesThatHoldStartCodesAreCutAtThem) {
    const Path clip = Encode("before-prefix.mp4", "-bf 2 -g 10");
    const Path phone = TempFile("prefix-one-length.mp4", WithPrefixUnits(clip, true));
    const Bytes expected = referee::DecodeVideo(clip);
    EXPECT_TRUE(SameBytes(referee::DecodeVideo(phone), expected));
    EXPECT_TRUE(SameBytes(DecodeVideo(phone), expected));
}

TEST(H264Decoding, OtherSampleFormatsAreDeliveredAsEightBit420) {
    for (const std::string format : {"yuv420p10le", "yuv422p", "yuv422p10le"}) {
        const Path clip = Encode("format.mp4", "-pix_fmt " + format);
        EXPECT_GT(Psnr(DecodeVideo(clip), referee::DecodeVideo(clip, "-pix_fmt yuv420p")), 38) << format;
    }
    const Path grey = Encode("grey.mp4", "-pix_fmt gray");
    EXPECT_TRUE(SameBytes(DecodeVideo(grey), referee::DecodeVideo(grey)));
}

// Levels 6 to 6.2 of Table A-1, which the encoder writes for pictures beyond level 5.2, decode as any other.
TEST(H264Decoding, ReadsTheLevelsOfSix) {
    for (const char* level : {"6.0", "6.2"}) {
        const Path clip = Encode(std::string("level-") + level + ".h264", std::string("-level ") + level);
        EXPECT_TRUE(SameBytes(DecodeVideo(clip), referee::DecodeVideo(clip))) << level;
    }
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

// Rewrites the RBSP of a sequence parameter set (7.3.2.1.1) as x264 writes it, with Exp-Golomb values of the VUI's
// bitstream restriction changed: max_num_reorder_frames to `reorderFrames`, and max_bytes_per_pic_denom, which
// decoders may ignore, so that the set keeps its length: the `choice`th value of the length that does that.
class ReorderEditor {
public:
    explicit ReorderEditor(ByteSpan rbsp) : rbsp_(rbsp) {}

    Bytes Edit(uint32_t reorderFrames, int choice) {
        const uint32_t profile = Copy(8);
        Copy(16);
        CopyUe();
        if (profile == 100 || profile == 110 || profile == 122 || profile == 244) {
            if (CopyUe() == 3) Copy(1);
            CopyUe();
            CopyUe();
            Copy(1);
            EXPECT_EQ(Copy(1), 0u) << "scaling matrices";
        }
        CopyUe();
        EXPECT_EQ(CopyUe(), 0u) << "pic_order_cnt_type";
        CopyUe();
        CopyUe();
        Copy(1);
        CopyUe();
        CopyUe();
        if (Copy(1) == 0) Copy(1);
        Copy(1);
        if (Copy(1) != 0) {
            for (int i = 0; i < 4; ++i) CopyUe();
        }
        EXPECT_EQ(Copy(1), 1u) << "vui_parameters_present_flag";
        if (Copy(1) != 0 && Copy(8) == 255) Copy(32);
        if (Copy(1) != 0) Copy(1);
        if (Copy(1) != 0 && (Copy(4) & 1) != 0) Copy(24);
        if (Copy(1) != 0) {
            CopyUe();
            CopyUe();
        }
        if (Copy(1) != 0) {
            Copy(32);
            Copy(32);
            Copy(1);
        }
        EXPECT_EQ(Copy(2), 0u) << "HRD parameters";
        Copy(1);
        EXPECT_EQ(Copy(1), 1u) << "bitstream_restriction_flag";
        Copy(1);
        const size_t denominator = out_.size();
        const uint32_t oldDenominator = CopyUe();
        for (int i = 0; i < 3; ++i) CopyUe();
        const uint32_t oldReorder = ReadUe();
        WriteUe(reorderFrames);
        const int lengthChange = UeLength(reorderFrames) - UeLength(oldReorder);
        uint32_t newDenominator = 0;
        while (UeLength(newDenominator) != UeLength(oldDenominator) - lengthChange) ++newDenominator;
        newDenominator += static_cast<uint32_t>(choice);
        std::vector<bool> rewritten(out_.begin(), out_.begin() + static_cast<ptrdiff_t>(denominator));
        std::swap(rewritten, out_);
        WriteUe(newDenominator);
        out_.insert(out_.end(), rewritten.begin() + static_cast<ptrdiff_t>(denominator + UeLength(oldDenominator)),
                    rewritten.end());
        while (at_ < 8 * rbsp_.size()) Copy(1);
        EXPECT_EQ(out_.size(), 8 * rbsp_.size());
        Bytes bytes(rbsp_.size());
        for (size_t bit = 0; bit < out_.size() && bit < 8 * bytes.size(); ++bit) {
            bytes[bit / 8] |= static_cast<uint8_t>(out_[bit] ? 0x80 >> (bit % 8) : 0);
        }
        return bytes;
    }

private:
    static int UeLength(uint32_t value) { return 2 * std::bit_width(value + 1) - 1; }
    uint32_t Read(int bits) {
        uint32_t value = 0;
        for (int i = 0; i < bits; ++i, ++at_) value = value << 1 | ((rbsp_[at_ / 8] >> (7 - at_ % 8)) & 1);
        return value;
    }
    void Write(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) out_.push_back(((value >> i) & 1) != 0);
    }
    uint32_t ReadUe() {
        int zeros = 0;
        while (Read(1) == 0) ++zeros;
        return (1u << zeros) - 1 + Read(zeros);
    }
    void WriteUe(uint32_t value) {
        const int bits = std::bit_width(value + 1);
        Write(0, bits - 1);
        Write(value + 1, bits);
    }
    uint32_t Copy(int bits) {
        const uint32_t value = Read(bits);
        Write(value, bits);
        return value;
    }
    uint32_t CopyUe() {
        const uint32_t value = ReadUe();
        WriteUe(value);
        return value;
    }

    ByteSpan rbsp_;
    size_t at_ = 0;
    std::vector<bool> out_;
};

// 7.4.1.1: the RBSP of a NAL unit's payload, and the reverse.
Bytes Unescaped(ByteSpan payload) {
    Bytes rbsp;
    for (size_t i = 0; i < payload.size(); ++i) {
        if (i >= 2 && payload[i] == 3 && payload[i - 1] == 0 && payload[i - 2] == 0) continue;
        rbsp.push_back(payload[i]);
    }
    return rbsp;
}

Bytes Escaped(ByteSpan rbsp) {
    Bytes payload;
    for (const uint8_t byte : rbsp) {
        if (payload.size() >= 2 && byte <= 3 && payload.end()[-1] == 0 && payload.end()[-2] == 0) payload.push_back(3);
        payload.push_back(byte);
    }
    return payload;
}

// x264 with B pictures, whose sequence parameter set then says that no frame waits to be put in order; in MP4 the set
// is in the configuration record, in a byte stream after the first start code. When a picture arrives that the stated
// depth cannot put in order, the depth grows, as ffmpeg's does, and every picture comes out where it belongs.
TEST(H264Decoding, PicturesThatTheSequenceSaysNeedNoReorderingAreReordered) {
    for (const std::string name : {"bframes.h264", "bframes.mp4"}) {
        const Path clip = referee::Fixture(name, referee::VideoSource(176, 144, 100) + " -c:v libx264 -bf 2");
        const Bytes bytes = ReadFile(clip);
        size_t unit = 0;  // After the header of the set's NAL unit.
        size_t size = 0;
        if (name.ends_with(".mp4")) {
            const size_t record = FindBox(bytes, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC").value();
            unit = record + 17;
            size = (bytes.at(record + 14) << 8 | bytes.at(record + 15)) - 1;
        } else {
            const Bytes startCode{0, 0, 1};
            unit = std::ranges::search(bytes, startCode).end() - bytes.begin() + 1;
            size = std::search(bytes.begin() + static_cast<ptrdiff_t>(unit), bytes.end(), startCode.begin(),
                               startCode.end()) -
                   bytes.begin() - static_cast<ptrdiff_t>(unit);
            while (bytes.at(unit + size - 1) == 0) --size;
        }
        ASSERT_EQ(bytes.at(unit - 1) & 0x1F, 7) << name;
        const ByteSpan payload = ByteSpan(bytes).subspan(unit, size);
        const Bytes rbsp = Unescaped(payload);
        Bytes edited;
        for (int choice = 0; choice < 2 && edited.size() != size; ++choice) {
            edited = Escaped(ReorderEditor(rbsp).Edit(0, choice));
        }
        // A byte stream has room for a set whose escapes change its length; the configuration record has not.
        Bytes changed(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(unit));
        changed.insert(changed.end(), edited.begin(), edited.end());
        changed.insert(changed.end(), bytes.begin() + static_cast<ptrdiff_t>(unit + size), bytes.end());
        if (name.ends_with(".mp4")) {
            ASSERT_EQ(edited.size(), size);
        }
        const Path damaged = TempFile(name, changed);
        ASSERT_EQ(referee::TraceHeaders(damaged)["max_num_reorder_frames"], "0") << name;
        EXPECT_TRUE(SameBytes(DecodeVideo(damaged), referee::DecodeVideo(clip), 176 * 144 * 3 / 2)) << name;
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
