// What a corpus file shows of itself in its headers, read without the library: the tests that walk a whole corpus
// judge a file by these, not by its name, so that they run on any corpus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

namespace test::corpus {

/// Up to the first `count` bytes of `file`; none if it cannot be read.
Bytes Head(const Path& file, size_t count);

/// The format chunk and the data chunk's size of a WAVE file, in the RIFF, RF64 or RIFX form.
struct WaveHeader {
    std::string form;    ///< "RIFF", "RF64" or "RIFX"; empty if the file is not WAVE.
    int formatTag = -1;  ///< Of WAVE_FORMAT_EXTENSIBLE, the tag in its SubFormat GUID when it has one.
    int channels = 0;
    int sampleRate = 0;
    int blockAlign = 0;
    int bitsPerSample = 0;             ///< Of WAVE_FORMAT_EXTENSIBLE, its valid bits.
    std::optional<uint64_t> dataSize;  ///< As the data chunk's header states it; none without a data chunk.
};
WaveHeader ReadWaveHeader(const Path& file);

/// What keeps the library's WAVE reader from reading a file as other readers do, judged from its header alone.
enum class WaveQuirk {
    None,
    NotRiff,            ///< RF64 or RIFX: the reader takes the RIFF form only.
    NoStreamType,       ///< A format tag without a stream type: all but 1, 3, 6, 7 and 0x45.
    EmptyData,          ///< A data chunk of size 0.
    Float64,            ///< 64-bit float PCM, wider than the PCM converter takes.
    G711NotSpeechRate,  ///< G.711 at a rate other than 8000 Hz or in more than one channel.
    WideContainer,      ///< Integer PCM with fewer bits than its bytes hold (24 in 4), read by bytes per frame.
};
WaveQuirk QuirkOf(const WaveHeader& header);

/// A stream of an AVI file's header list.
struct AviStream {
    std::string type;         ///< The stream header's "vids" or "auds".
    std::string handler;      ///< Its fccHandler; four NULs when none.
    std::string compression;  ///< A video format's biCompression.
    int formatTag = -1;       ///< An audio format's wFormatTag.
    int width = 0;            ///< A video format's biWidth and biHeight, the size that the container states.
    int height = 0;
};
std::vector<AviStream> ReadAviStreams(const Path& file);

/// What the top-level boxes of an MP4 or QuickTime file show.
struct Mp4Layout {
    bool boxes = false;            ///< The file opens with a box of a known type.
    bool compressedMovie = false;  ///< The movie box holds a compressed movie (cmov).
    bool cutShort = false;         ///< A box runs past the end of the file.
    bool fragments = false;        ///< Movie fragments (moof) follow the movie box.
};
Mp4Layout ReadMp4Layout(const Path& file);

/// Whether an ASF file is shorter than its File Properties object says it is.
bool AsfCutShort(const Path& file);

/// The bit rate index of the first MPEG audio frame header, after any ID3v2 tag; none if no header is found.
std::optional<int> MpegAudioBitrateIndex(const Path& file);

/// The frames of an AC-3 or MPEG audio elementary stream, walked from the first by the lengths that their headers
/// give, after any ID3v2 tag and up to an ID3v1 tag at the end or the first place that holds no header.
struct AudioFrames {
    int whole = 0;          ///< Frames that end within the stream.
    bool cutShort = false;  ///< The last frame runs past the end of the file, or into its ID3v1 tag.
};
AudioFrames WalkAudioFrames(const Path& file);

/// The length of the MPEG audio frame whose header opens `frame`, by its bit rate; 0 if none does, or if it is of free
/// format.
size_t MpegAudioFrameLength(ByteSpan frame);

/// A JPEG image's first frame header.
struct JpegFrame {
    int precision = 0;  ///< Bits a sample; 0 if no frame header is found.
    int width = 0;
    int height = 0;
};
JpegFrame ReadJpegFrame(ByteSpan image);

/// The channels of an MPEG-4 AudioSpecificConfig: those of its channel configuration, or of its program config
/// element; 0 if it does not say.
int AacConfigChannels(ByteSpan config);

/// Of the raw data blocks of an ADTS stream that open with a single channel or a channel pair, the share whose first
/// channel codes a band with the noise codebook, 13 (ISO/IEC 14496-3, 4.6.13: perceptual noise substitution); 0 if
/// none does, or no block can be read.
double AdtsNoiseShare(ByteSpan adts);

/// Whether the first video object layer of an MPEG-4 Part 2 elementary stream asks for overlapped block motion
/// compensation (obmc_disable 0).
bool Mpeg4AsksForObmc(ByteSpan stream);

/// The streams that a manifest column lists, such as "h264/High + aac/LC" or "640x480 yuv420p + 44100 Hz/2".
std::vector<std::string> Listed(const std::string& column);

/// The stream types of the first programme map of a transport stream, in the map's order.
std::vector<int> TransportStreamTypes(const Path& file);

}  // namespace test::corpus
