// Runs the AAC decoder over whole streams.
#pragma once

#include <cstdint>
#include <vector>

#include "core/aac/decoder/aac_decoder.h"
#include "support/files.h"

namespace qre::aac {

using Pcm = std::vector<int16_t>;

struct Decoded {
    test::Bytes bytes;
    AudioCodecParams info;
    Status failure = Status::Ok;  ///< the first, other than a want of input
    int damagedFrames = 0;

    Pcm Samples() const { return test::AsSamples<int16_t>(bytes); }
};

/// A stream without headers, as an MP4 file holds it.
struct Track {
    test::Bytes config;
    std::vector<test::Bytes> units;
};

/// The first audio track of an MP4 file, as ffprobe finds it.
Track ReadTrack(const test::Path& file);

/// ADTS, ADIF or ALS, handed over `chunkSize` bytes at a time.
Decoded DecodeStream(test::ByteSpan stream, size_t chunkSize = 4096, const DecoderSettings& settings = {});
Decoded DecodeTrack(const Track& track, const DecoderSettings& settings = {});

/// What ffmpeg makes of the file, without trimming anything.
Pcm RefereePcm(const test::Path& file, const std::string& outputOptions = "");

Pcm ChannelOf(const Pcm& pcm, int channel, int channels);

/// The mean power, in dB, of `mono` between two frequencies given as fractions of the sampling rate.
double BandLevel(const Pcm& mono, double from, double to);

}  // namespace qre::aac
