/*
 * Feeds whole streams or ready-cut access units to the decoder and gathers the PCM, the first
 * failure and the count of damaged frames. Both entry points set up a decoder and pass their input
 * to one loop, which takes frames until the input runs dry and tells them whether to go on. The
 * rest prepares comparisons: ffprobe supplies configuration and packet positions, ffmpeg decodes
 * the same file, and single channels or bands are taken out of the result.
 */
#include "decoding.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/compare.h"
#include "support/referee.h"

namespace qre::aac {
namespace {

// Decodes for as long as `in` has frames. False after a failure that the stream cannot recover from.
bool Drain(AACDecoder& decoder, MediaData& in, Decoded& decoded) {
    for (;;) {
        // Asked again before each frame, so that the buffer follows a suggested size that changes
        // during the stream.
        BaseCodecParams sizes;
        EXPECT_EQ(decoder.GetInfo(&sizes), Status::Ok);
        MediaData out(sizes.suggestedOutputSize);
        const Status status = decoder.GetFrame(&in, &out);
        // Kept before the status is looked at, so that what a damaged frame puts out stays in its
        // place.
        decoded.bytes.insert(decoded.bytes.end(), out.Data().begin(), out.Data().end());
        if (status == Status::NotEnoughData) return true;
        if (decoded.failure == Status::Ok) decoded.failure = status;
        if (status == Status::InvalidStream) ++decoded.damagedFrames;
        if (Failed(status) && status != Status::InvalidStream) return false;
    }
}

test::Bytes ConfigOf(const test::Path& file) {
    const std::string dump =
        test::Run("ffprobe -v quiet -select_streams a:0 -show_data -show_entries stream=extradata " + test::Quote(file))
            .output;
    // Each line of the dump is an offset, then sixteen bytes in groups of two.
    test::Bytes config;
    for (const std::string& line : test::Split(dump, '\n')) {
        // Skips blank lines and whatever else lacks the colon after an eight-digit offset.
        if (line.size() < 50 || line[8] != ':') continue;
        for (const std::string& group : test::Split(line.substr(10, 40), ' ')) {
            for (size_t i = 0; i < group.size(); i += 2) config.push_back(std::stoi(group.substr(i, 2), nullptr, 16));
        }
    }
    return config;
}

}  // namespace

Track ReadTrack(const test::Path& file) {
    const test::Bytes bytes = test::ReadFile(file);
    Track track{ConfigOf(file)};
    for (const auto& packet :
         test::referee::Probe(file, "-ignore_editlist 1 -select_streams a:0 -show_entries packet=pos,size")) {
        // A packet without a position cannot be cut out of the file.
        if (!packet.contains("pos")) continue;
        const auto start = bytes.begin() + std::stol(packet.at("pos"));
        track.units.emplace_back(start, start + std::stol(packet.at("size")));
    }
    return track;
}

// `given` counts the bytes offered so far and `used` those consumed. If 4 of the first 11 bytes
// are left over, the next round starts at byte 7 and offers 15. `chunkSize` must not be 0, or
// `given` would stand still.
Decoded DecodeStream(test::ByteSpan stream, size_t chunkSize, const DecoderSettings& settings) {
    AACDecoderParams params;
    params.settings = settings;
    AACDecoder decoder;
    Decoded decoded;
    EXPECT_EQ(decoder.Init(&params), Status::Ok);
    for (size_t used = 0, given = 0; given < stream.size();) {
        given = std::min(given + chunkSize, stream.size());
        MediaData in(stream.subspan(used, given - used));
        if (!Drain(decoder, in, decoded)) break;
        used = given - in.GetDataSize();
    }
    // Not checked, because a stream that gave no frame has no information yet.
    static_cast<void>(decoder.GetInfo(&decoded.info));
    return decoded;
}

Decoded DecodeTrack(const Track& track, const DecoderSettings& settings) {
    MediaData config{test::ByteSpan(track.config)};
    AACDecoderParams params;
    params.settings = settings;
    params.inputInfo.streamType = AudioStreamType::AacMp4;
    params.initialData = &config;
    AACDecoder decoder;
    Decoded decoded;
    decoded.failure = decoder.Init(&params);
    if (Failed(decoded.failure)) return decoded;
    for (const test::Bytes& unit : track.units) {
        // Each unit stands alone: what the decoder leaves of it is not offered again.
        MediaData in{test::ByteSpan(unit)};
        if (!Drain(decoder, in, decoded)) break;
    }
    static_cast<void>(decoder.GetInfo(&decoded.info));
    return decoded;
}

Pcm RefereePcm(const test::Path& file, const std::string& outputOptions) {
    const bool isMp4 = file.extension() != ".aac";
    return test::referee::DecodeAudio(file, outputOptions, isMp4 ? "-ignore_editlist 1 -flags2 +skip_manual" : "");
}

Pcm ChannelOf(const Pcm& pcm, int channel, int channels) {
    Pcm mono;
    for (size_t i = channel; i < pcm.size(); i += channels) mono.push_back(pcm[i]);
    return mono;
}

double BandLevel(const Pcm& mono, double from, double to) {
    return test::BandLevel(mono, 1, 0, from, to);
}

}  // namespace qre::aac
