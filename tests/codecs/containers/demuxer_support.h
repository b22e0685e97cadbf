// What the tests of the MP4, AVI and VC-1 demultiplexers share.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "codecs/containers/file_demuxers.h"
#include "support/fake_stream.h"
#include "support/read_packets.h"

namespace dazud::codecs {

/// A demultiplexer after `open`, successful or not, on a stream that reads in short pieces.
inline RefPtr<Demuxer> OpenOn(RefPtr<Demuxer> demuxer, test::Bytes file) {
    const auto stream = makeRef<test::FakeStream>(std::move(file));
    stream->largestRead = 1000;
    demuxer->open(stream.get(), nullptr);
    return demuxer;
}

inline CodecError ErrorOf(const Demuxer& demuxer) {
    return CodecError{demuxer.error()->code()};
}

inline StreamInfo* InfoOf(Demuxer& demuxer, int stream) {
    return demuxer.splitterInfo()->streams()->at(stream)->streamInfo();
}

/// Expects every stream of a known type to hold the referee's packets. PCM may be grouped otherwise. With
/// `endsInsideASample`, the referee also gives a last sample that the end of the file cuts short, which an MP4 reader
/// leaves out (an AVI reader keeps what is left of it, as the referee does).
/// With `movedAsWholes`, each stream may start elsewhere than the referee's, as an edit list moves it. With
/// `displayOrder`, video that the referee times only in decoding order may come with the times of display order: the
/// referee's times, each given to another picture.
inline void ExpectRefereesPackets(Demuxer& demuxer, const test::Path& file, const std::string& options,
                                  bool endsInsideASample = false, bool movedAsWholes = false,
                                  bool displayOrder = false) {
    auto expected = test::ProbePackets(file, test::kAsStored + " " + options);
    if (endsInsideASample) expected[0].pop_back();
    for (int stream = 0; stream < demuxer.splitterInfo()->streams()->size(); ++stream) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        StreamInfo* info = InfoOf(demuxer, stream);
        if (info->streamType() == StreamType::Unknown) continue;
        const test::StoredPackets packets = test::ReadPackets(demuxer, stream);
        EXPECT_EQ(ErrorOf(demuxer), CodecError::EndOfStream);
        if (info->streamType() == StreamType::LPCM) {
            const int bits = asAudio(info)->bitsPerSample();
            const char* kind = (asAudio(info)->pcmFlags() & kPcmFloat) != 0 ? "f" : "s";
            const std::string output =
                " -map 0:" + std::to_string(stream) + " -f " + kind + std::to_string(bits) + "le -";
            EXPECT_TRUE(test::Joined(packets) == test::referee::Ffmpeg(options + " -i " + test::Quote(file) + output));
        } else if (displayOrder && asVideo(info) && !std::ranges::is_sorted(packets, {}, &test::StoredPacket::time)) {
            EXPECT_TRUE(test::SamePackets(packets, expected[stream], {.timeTolerance = HUGE_VAL}));
            std::vector<double> ours;
            std::vector<double> theirs;
            for (const auto& packet : packets) ours.push_back(packet.time);
            for (const auto& packet : expected[stream]) theirs.push_back(packet.time);
            std::ranges::sort(ours);
            std::ranges::sort(theirs);
            ASSERT_EQ(ours.size(), theirs.size());
            for (size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], theirs[i], 1e-6) << "picture " << i;
        } else {
            const bool moved = movedAsWholes && !packets.empty() && !expected[stream].empty();
            const double delay = moved ? packets.front().time - expected[stream].front().time : 0;
            EXPECT_TRUE(
                test::SamePackets(packets, expected[stream], {.keyFlags = asVideo(info) != nullptr, .delay = delay}));
        }
    }
}

}  // namespace dazud::codecs
