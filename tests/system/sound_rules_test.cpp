// Each sound encoder's streams held to their own standard's rules, at the low, middle and high rates that its
// standard and docs/formats.md give, for each channel count and sampling rate it takes: every stream is decoded by
// ffmpeg and read by ffprobe at their warning level, and by the checking program of its own kind (mp3val and mpg123,
// faad, ogginfo); a parser of our own holds every frame's header to the standard's tables, and the rate and mode
// written to those asked. A row names the output pin, the source, the file and the checks; refusals are rows too.
// The video encoders' rows, which differ in every field but the pin, are in stream_rules_test.cpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

// ---------------------------------------------------------------------------------------------------------------
// Sources

struct Source {
    int sampleRate;
    int channels;
};

constexpr double kSeconds = 2;

// A tone of its own in each channel, with a little noise (the usual layout of the count: 5.1 for six).
Path SourceFile(const Source& source) {
    return referee::Fixture(
        "tones-" + std::to_string(source.sampleRate) + "-" + std::to_string(source.channels) + ".wav",
        referee::AudioSource(source.sampleRate, source.channels, kSeconds));
}

// A file's bytes after its ID3v2 tag, if it has one (ID3v2.3, 3.1).
ByteSpan AfterId3(const Bytes& file) {
    if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3') return file;
    size_t size = 10 + ((file[5] & 0x10) ? 10 : 0);
    for (int i = 6; i < 10; ++i) size += static_cast<size_t>(file[i] & 0x7F) << (7 * (9 - i));
    return ByteSpan(file).subspan(std::min(size, file.size()));
}

// What ffmpeg or ffprobe said at its warning level, but the estimate of a bare stream's duration from its bit rate,
// which it gives every writer's.
std::string Warnings(const std::string& said) {
    std::string heard;
    for (const std::string& line : Split(said, '\n')) {
        if (!line.empty() && !line.ends_with("Estimating duration from bitrate, this may be inaccurate")) {
            heard += line + "\n";
        }
    }
    return heard;
}

// ---------------------------------------------------------------------------------------------------------------
// MPEG audio: ISO/IEC 11172-3, 2.4.1.3 and 2.4.2.3, and ISO/IEC 13818-3, 2.4.2.3 (the lower sampling frequencies)

// Bit rates in kbit/s by bitrate_index (0 free format; 15 is forbidden): MPEG-1 layers I, II, III, then the lower
// sampling frequencies' layers I, II, III (ISO/IEC 13818-3, Table 2.4.2.3).
constexpr std::array<std::array<int, 6>, 15> kBitRates = {{
    {0, 0, 0, 0, 0, 0},
    {32, 32, 32, 32, 8, 8},
    {64, 48, 40, 48, 16, 16},
    {96, 56, 48, 56, 24, 24},
    {128, 64, 56, 64, 32, 32},
    {160, 80, 64, 80, 40, 40},
    {192, 96, 80, 96, 48, 48},
    {224, 112, 96, 112, 56, 56},
    {256, 128, 112, 128, 64, 64},
    {288, 160, 128, 144, 80, 80},
    {320, 192, 160, 160, 96, 96},
    {352, 224, 192, 176, 112, 112},
    {384, 256, 224, 192, 128, 128},
    {416, 320, 256, 224, 144, 144},
    {448, 384, 320, 256, 160, 160},
}};

// sampling_frequency by its code (3 is reserved): ISO/IEC 11172-3 and, with ID 0, ISO/IEC 13818-3.
constexpr std::array<int, 3> kMpeg1Rates = {44100, 48000, 32000};
constexpr std::array<int, 3> kLowerRates = {22050, 24000, 16000};

enum Mode { kStereo = 0, kJointStereo = 1, kDualChannel = 2, kSingleChannel = 3 };

// ISO/IEC 11172-3, 2.4.2.3, the table of layer II's allowed combinations: 32, 48, 56 and 80 kbit/s in single channel
// mode alone, 224 kbit/s and above in the others alone. ISO/IEC 13818-3 has no such table for its lower rates.
bool Layer2Allows(int kilobits, int mode) {
    const bool single = mode == kSingleChannel;
    if (kilobits == 32 || kilobits == 48 || kilobits == 56 || kilobits == 80) return single;
    return kilobits < 224 || !single;
}

struct MpegAudioFrame {
    bool mpeg1 = true;
    int layer = 0;
    bool crc = false;
    int kilobits = 0;
    int sampleRate = 0;
    bool padding = false;
    int mode = 0;
    int modeExtension = 0;
    size_t bytes = 0;
};

// Every frame from the first byte after the tag to the last (or an ID3v1 tag), each header in its own right; a
// failure names the frame.
std::vector<MpegAudioFrame> ParseMpegAudio(const Bytes& file) {
    const ByteSpan stream = AfterId3(file);
    std::vector<MpegAudioFrame> frames;
    size_t at = 0;
    while (at < stream.size()) {
        SCOPED_TRACE("frame " + std::to_string(frames.size()) + " at byte " + std::to_string(at));
        if (stream.size() - at == 128 && stream[at] == 'T' && stream[at + 1] == 'A' && stream[at + 2] == 'G') break;
        if (stream.size() - at < 4) {
            ADD_FAILURE() << "the stream ends within a header";
            break;
        }
        const uint8_t* h = &stream[at];
        const bool synced = h[0] == 0xFF && (h[1] & 0xE0) == 0xE0;
        const int version = h[1] >> 3 & 3;  // 3 MPEG-1, 2 MPEG-2's lower rates; 0 (MPEG-2.5) and 1 are no ISO code.
        const int layerCode = h[1] >> 1 & 3;
        const int bitRateIndex = h[2] >> 4;
        const int rateCode = h[2] >> 2 & 3;
        if (!synced || version < 2 || layerCode == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateCode == 3) {
            ADD_FAILURE() << "not a header of ISO/IEC 11172-3 or 13818-3: " << std::hex << int{h[0]} << " " << int{h[1]}
                          << " " << int{h[2]};
            break;
        }
        MpegAudioFrame frame;
        frame.mpeg1 = version == 3;
        frame.layer = 4 - layerCode;
        frame.crc = (h[1] & 1) == 0;
        frame.kilobits = kBitRates[bitRateIndex][(frame.mpeg1 ? 0 : 3) + frame.layer - 1];
        frame.sampleRate = (frame.mpeg1 ? kMpeg1Rates : kLowerRates)[rateCode];
        frame.padding = (h[2] >> 1 & 1) != 0;
        frame.mode = h[3] >> 6;
        frame.modeExtension = h[3] >> 4 & 3;
        if ((h[3] & 3) == 2) ADD_FAILURE() << "reserved emphasis";
        // 2.4.3.1: the slots of a frame; layer III at the lower rates has half as many samples (13818-3, 2.4.3.1).
        const int64_t bits = int64_t{frame.kilobits} * 1000;
        if (frame.layer == 1) {
            frame.bytes = static_cast<size_t>((12 * bits / frame.sampleRate + frame.padding) * 4);
        } else {
            const int64_t factor = frame.layer == 3 && !frame.mpeg1 ? 72 : 144;
            frame.bytes = static_cast<size_t>(factor * bits / frame.sampleRate + frame.padding);
        }
        if (frame.layer == 2 && frame.mpeg1 && !Layer2Allows(frame.kilobits, frame.mode)) {
            ADD_FAILURE() << "layer II has no " << frame.kilobits << " kbit/s in mode " << frame.mode;
        }
        if (at + frame.bytes > stream.size()) {
            ADD_FAILURE() << "the last frame is cut short";
            break;
        }
        frames.push_back(frame);
        at += frame.bytes;
    }
    return frames;
}

// Every frame of the layer, version, rate and CRC of the first, which holds those asked.
struct MpegAudioAsked {
    int layer;
    int sampleRate;  ///< As written: rates below 16 kHz are doubled.
    int kilobits;    ///< Of every frame, or, if variable, at most the mean.
    std::set<int> modes;
    bool variable = false;
};

using Check = std::function<void(const Path& stream)>;

Check MpegAudioIs(MpegAudioAsked asked) {
    return [asked](const Path& stream) {
        const std::vector<MpegAudioFrame> frames = ParseMpegAudio(ReadFile(stream));
        ASSERT_FALSE(frames.empty());
        const double frameSamples = asked.layer == 1 ? 384 : asked.layer == 3 && asked.sampleRate < 32000 ? 576 : 1152;
        EXPECT_NEAR(static_cast<double>(frames.size()) * frameSamples / asked.sampleRate, kSeconds, 0.2);
        std::set<int> modes;
        std::set<int> rates;
        double bits = 0;
        for (const MpegAudioFrame& frame : frames) {
            EXPECT_EQ(frame.layer, asked.layer);
            EXPECT_EQ(frame.sampleRate, asked.sampleRate);
            EXPECT_EQ(frame.mpeg1, asked.sampleRate >= 32000);
            EXPECT_TRUE(frame.crc);
            EXPECT_FALSE(frame.padding);
            if (!asked.variable) {
                EXPECT_EQ(frame.kilobits, asked.kilobits);
            }
            modes.insert(frame.mode);
            rates.insert(frame.kilobits);
            bits += 8.0 * static_cast<double>(frame.bytes);
        }
        EXPECT_EQ(modes, asked.modes);
        if (asked.variable) {
            EXPECT_GT(rates.size(), 1u);
            EXPECT_LE(bits / (static_cast<double>(frames.size()) * frameSamples / asked.sampleRate),
                      asked.kilobits * 1000 * 1.05);
        }
    };
}

// mpg123 decodes every frame without a word, and mp3val finds nothing wrong but what it says of every stream that is
// not layer III or has no tags, and of a variable rate, that no header frame of the rate (which the encoder does not
// write: docs/formats.md) gives its frames' places.
void MpegAudioCheckersAgree(const Path& stream, bool variable) {
    const ProcessResult decoded = Run("mpg123 -q -t " + Quote(stream));
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.errors, "");
    const ProcessResult checked = RunOrThrow("mp3val " + Quote(stream));
    for (const std::string& line : Split(checked.output, '\n')) {
        if (!line.starts_with("WARNING") && !line.starts_with("ERROR")) continue;
        if (line.ends_with("Non-layer-III frame encountered. See related INFO message for details.")) continue;
        if (line.ends_with("No supported tags in the file")) continue;
        if (variable && line.ends_with("VBR detected, but no VBR header is present. Seeking may not work properly.")) {
            continue;
        }
        ADD_FAILURE() << line;
    }
}

// ffmpeg with its CRC checks on, each finding fatal: every frame's CRC (ISO/IEC 11172-3, 2.4.3.1) holds.
void CrcsHold(const Path& stream) {
    const ProcessResult result =
        Run("ffmpeg -nostdin -v warning -err_detect crccheck+explode -i " + Quote(stream) + " -f null -");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Warnings(result.errors), "");
}

// ---------------------------------------------------------------------------------------------------------------
// AAC: the ADTS header of ISO/IEC 13818-7, 6.2.1 and ISO/IEC 14496-3, 1.A.2.2, and the AudioSpecificConfig of MP4

// ISO/IEC 14496-3, Table 1.18: sampling frequencies by samplingFrequencyIndex.
constexpr std::array<int, 13> kAacRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};

int AacRateIndex(int sampleRate) {
    return static_cast<int>(std::ranges::find(kAacRates, sampleRate) - kAacRates.begin());
}

struct AacAsked {
    int sampleRate;
    int channels;  ///< With the LFE.
    int bitRate;   ///< The most that the frames may spend on average.
    int lfe = 0;
};

// ISO/IEC 14496-3, 4.5.3.1: a decoder's input buffer holds 6144 bits for each channel but the LFE, which no frame's
// raw data exceeds; the frames chain from the first byte to the last.
Check AdtsIs(AacAsked asked) {
    return [asked](const Path& stream) {
        const Bytes bytes = ReadFile(stream);
        size_t at = 0;
        size_t frames = 0;
        double rawBits = 0;
        std::optional<std::array<uint8_t, 4>> fixed;
        while (at < bytes.size()) {
            SCOPED_TRACE("frame " + std::to_string(frames) + " at byte " + std::to_string(at));
            ASSERT_GE(bytes.size() - at, 7u);
            const uint8_t* h = &bytes[at];
            ASSERT_TRUE(h[0] == 0xFF && (h[1] & 0xF0) == 0xF0) << "no syncword";
            EXPECT_EQ(h[1] >> 1 & 3, 0) << "layer";
            const bool crc = (h[1] & 1) == 0;
            EXPECT_EQ(h[2] >> 6, 1) << "profile_ObjectType: LC";
            EXPECT_EQ(h[2] >> 2 & 15, AacRateIndex(asked.sampleRate)) << "sampling_frequency_index";
            EXPECT_EQ((h[2] & 1) << 2 | h[3] >> 6, asked.channels == 8 ? 7 : asked.channels) << "channel_configuration";
            const std::array<uint8_t, 4> fixedHere = {h[1], h[2], static_cast<uint8_t>(h[3] & 0xF0)};
            if (!fixed) fixed = fixedHere;
            EXPECT_EQ(*fixed, fixedHere) << "adts_fixed_header changes";
            const size_t length = (h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5;
            const int fullness = (h[5] & 0x1F) << 6 | h[6] >> 2;
            EXPECT_EQ(fullness, 0x7FF) << "adts_buffer_fullness of a variable rate";
            EXPECT_EQ(h[6] & 3, 0) << "number_of_raw_data_blocks_in_frame";
            const size_t header = crc ? 9 : 7;
            ASSERT_GE(length, header);
            EXPECT_LE(length - header, 768u * static_cast<size_t>(asked.channels - asked.lfe));
            ASSERT_LE(length, bytes.size() - at) << "the last frame is cut short";
            rawBits += 8.0 * static_cast<double>(length - header);
            at += length;
            ++frames;
        }
        // The frames hold the encoder's delay of two frames besides the source.
        const double seconds = static_cast<double>(frames) * 1024 / asked.sampleRate;
        EXPECT_NEAR(seconds, kSeconds + 2048.0 / asked.sampleRate, 1024.0 / asked.sampleRate);
        EXPECT_LE(rawBits / seconds, asked.bitRate);
    };
}

// The MP4 track's AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1) as ffprobe dumps it, and its bit rate.
Check Mp4AacIs(AacAsked asked) {
    return [asked](const Path& stream) {
        const Bytes config = referee::Dumped(stream, "-select_streams a:0 -show_entries stream=extradata");
        ASSERT_GE(config.size(), 2u);
        EXPECT_EQ(config[0] >> 3, 2) << "audioObjectType: LC";
        EXPECT_EQ((config[0] & 7) << 1 | config[1] >> 7, AacRateIndex(asked.sampleRate));
        EXPECT_EQ(config[1] >> 3 & 15, asked.channels == 8 ? 7 : asked.channels);
        const referee::Record track = referee::Probe(stream).at(0);
        EXPECT_EQ(track.at("profile"), "LC");
        EXPECT_LE(std::stod(track.at("bit_rate")), asked.bitRate * 1.02);
    };
}

void FaadDecodes(const Path& stream) {
    const ProcessResult result = Run("faad -q -o /dev/null " + Quote(stream));
    EXPECT_EQ(result.exitCode, 0);
    for (const std::string& line : Split(result.output + result.errors, '\n')) {
        EXPECT_EQ(line.find("rror"), std::string::npos) << line;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Vorbis: ogginfo's checks of the Ogg pages and the Vorbis I headers, and the identification header's fields

// Vorbis I, 4.2.2: the identification header's rates say the mode asked. A constant rate is nominal, upper and lower
// alike; an average one nominal alone; a quality neither bound (its nominal rate is libvorbis's own).
Check VorbisIs(int bitRate, int32_t mode) {
    return [bitRate, mode](const Path& stream) {
        const ProcessResult result = Run("ogginfo " + Quote(stream));
        EXPECT_EQ(result.exitCode, 0);
        std::map<std::string, double> rates;  // In kbit/s, of those set.
        for (const std::string& line : Split(result.output + result.errors, '\n')) {
            EXPECT_FALSE(line.starts_with("WARNING") || line.starts_with("ERROR")) << line;
            for (const char* bound : {"Nominal", "Upper", "Lower"}) {
                const std::string label = std::string(bound) + " bitrate: ";
                if (line.starts_with(label)) rates[bound] = std::stod(line.substr(label.size()));
            }
        }
        const auto kilobits = [&](const char* bound) -> std::optional<double> {
            if (!rates.contains(bound)) return std::nullopt;
            return rates.at(bound);
        };
        const double asked = bitRate / 1000.0;
        if (mode == KST_BITRATE_MODE_CBR) {
            EXPECT_EQ(kilobits("Nominal"), asked);
            EXPECT_EQ(kilobits("Upper"), asked);
            EXPECT_EQ(kilobits("Lower"), asked);
        } else {
            if (mode == KST_BITRATE_MODE_ABR) {
                EXPECT_EQ(kilobits("Nominal"), asked);
            }
            EXPECT_EQ(kilobits("Upper"), std::nullopt);
            EXPECT_EQ(kilobits("Lower"), std::nullopt);
        }
    };
}

// ---------------------------------------------------------------------------------------------------------------
// PCM: the WAVE format chunk (WAVEFORMATEX and WAVEFORMATEXTENSIBLE), and the headers of DVD and Blu-ray PCM

uint32_t Le(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

struct PcmAsked {
    int sampleRate;
    int channels;
    int bits;
    bool isFloat = false;
    uint32_t mask = 0;  ///< WAVE's dwChannelMask, where the extensible format is due.
};

Check WavIs(PcmAsked asked) {
    return [asked](const Path& stream) {
        const Bytes bytes = ReadFile(stream);
        ASSERT_GE(bytes.size(), 44u);
        ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        EXPECT_EQ(Le(&bytes[4], 4), bytes.size() - 8);
        ASSERT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WAVE");
        std::optional<size_t> format;
        std::optional<size_t> dataSize;
        for (size_t at = 12; at + 8 <= bytes.size();) {
            const std::string id(bytes.begin() + static_cast<ptrdiff_t>(at),
                                 bytes.begin() + static_cast<ptrdiff_t>(at + 4));
            const size_t size = Le(&bytes[at + 4], 4);
            ASSERT_LE(size, bytes.size() - at - 8) << id;
            if (id == "fmt ") format = at + 8;
            if (id == "data") dataSize = size;
            at += 8 + size + (size & 1);
        }
        ASSERT_TRUE(format && dataSize);
        const uint8_t* f = &bytes[*format];
        const int tag = static_cast<int>(Le(f, 2));
        const int blockAlign = asked.channels * asked.bits / 8;
        EXPECT_EQ(static_cast<int>(Le(f + 2, 2)), asked.channels);
        EXPECT_EQ(static_cast<int>(Le(f + 4, 4)), asked.sampleRate);
        EXPECT_EQ(static_cast<int>(Le(f + 8, 4)), asked.sampleRate * blockAlign);
        EXPECT_EQ(static_cast<int>(Le(f + 12, 2)), blockAlign);
        EXPECT_EQ(static_cast<int>(Le(f + 14, 2)), asked.bits);
        EXPECT_EQ(*dataSize % static_cast<size_t>(blockAlign), 0u);
        EXPECT_NEAR(static_cast<double>(*dataSize) / blockAlign / asked.sampleRate, kSeconds, 0.05);
        const int plainTag = asked.isFloat ? 3 : 1;
        if (asked.mask == 0) {
            EXPECT_EQ(tag, plainTag);
            return;
        }
        ASSERT_EQ(tag, 0xFFFE);
        ASSERT_GE(Le(f + 16, 2), 22u);
        EXPECT_EQ(static_cast<int>(Le(f + 18, 2)), asked.bits) << "wValidBitsPerSample";
        EXPECT_EQ(Le(f + 20, 4), asked.mask);
        EXPECT_EQ(static_cast<int>(Le(f + 24, 2)), plainTag) << "SubFormat";
    };
}

// The fields of a stream's PES packets that carry the sound, by their stream_id (and sub-stream) in a program
// stream's packs or a transport stream's packets of the sound's PID.
std::vector<Bytes> SoundPayloads(const Bytes& file, bool transport) {
    std::vector<Bytes> payloads;
    if (!transport) {
        for (size_t at = 0; at + 6 <= file.size(); ++at) {
            if (file[at] != 0 || file[at + 1] != 0 || file[at + 2] != 1 || file[at + 3] != 0xBD) continue;
            const size_t length = file[at + 4] << 8 | file[at + 5];
            const size_t headerEnd = at + 9 + file[at + 8];
            if (at + 6 + length > file.size() || headerEnd > at + 6 + length) break;
            payloads.emplace_back(file.begin() + static_cast<ptrdiff_t>(headerEnd),
                                  file.begin() + static_cast<ptrdiff_t>(at + 6 + length));
            at += 5 + length;
        }
        return payloads;
    }
    // 192-byte packets: a 4-byte arrival stamp before each of ISO/IEC 13818-1's; the sound is the PID that carries
    // private_stream_1.
    std::optional<int> pid;
    Bytes pes;
    const auto finish = [&] {
        if (pes.size() < 9) return;
        const size_t headerEnd = 9 + pes[8];
        if (headerEnd <= pes.size()) payloads.emplace_back(pes.begin() + static_cast<ptrdiff_t>(headerEnd), pes.end());
    };
    for (size_t at = 4; at + 188 <= file.size(); at += 192) {
        const uint8_t* p = &file[at];
        const int packetPid = (p[1] & 0x1F) << 8 | p[2];
        const bool start = (p[1] & 0x40) != 0;
        size_t payload = 4;
        if (p[3] & 0x20) payload += 1 + p[4];
        if (!(p[3] & 0x10) || payload >= 188) continue;
        if (start && payload + 4 <= 188 && p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1 &&
            p[payload + 3] == 0xBD) {
            pid = packetPid;
        }
        if (!pid || packetPid != *pid) continue;
        if (start) {
            finish();
            pes.clear();
        }
        pes.insert(pes.end(), p + payload, p + 188);
    }
    finish();
    return payloads;
}

// The DVD-Video LPCM sub-stream: sub-stream 0xA0 to 0xA7, the count of frame headers and the first access unit's
// pointer, then the quantisation word length (0: 16 bits), the sampling frequency (0: 48 kHz, 1: 96 kHz; beyond
// DVD-Video, 2: 44.1 kHz and 3: 32 kHz, as ffmpeg reads them) and the channels less one, with big-endian samples
// whole in each packet.
Check DvdPcmIs(PcmAsked asked) {
    return [asked](const Path& stream) {
        const std::vector<Bytes> payloads = SoundPayloads(ReadFile(stream), false);
        ASSERT_FALSE(payloads.empty());
        size_t samples = 0;
        for (const Bytes& payload : payloads) {
            ASSERT_GE(payload.size(), 7u);
            EXPECT_EQ(payload[0] & 0xF8, 0xA0);
            EXPECT_EQ(payload[5] >> 6, (asked.bits - 16) / 4);
            constexpr std::array kRates = {48000, 96000, 44100, 32000};
            EXPECT_EQ(kRates[payload[5] >> 4 & 3], asked.sampleRate);
            EXPECT_EQ((payload[5] & 7) + 1, asked.channels);
            const size_t frameBytes = static_cast<size_t>(asked.channels * asked.bits / 8);
            EXPECT_EQ((payload.size() - 7) % frameBytes, 0u);
            samples += (payload.size() - 7) / frameBytes;
        }
        EXPECT_NEAR(static_cast<double>(samples) / asked.sampleRate, kSeconds, 0.05);
    };
}

// Blu-ray PCM: each PES payload begins with the size of the sound that follows (16 bits), the channel assignment (1
// mono, 3 stereo, 9 for 5.1), the sampling frequency (1 48 kHz, 4 96 kHz, 5 192 kHz) and the bits per sample (1 16,
// 3 24); the samples are big-endian, a pair of channels apiece (an odd count gets a silent one).
Check BlurayPcmIs(PcmAsked asked) {
    return [asked](const Path& stream) {
        const std::vector<Bytes> payloads = SoundPayloads(ReadFile(stream), true);
        ASSERT_FALSE(payloads.empty());
        const int assignment = asked.channels == 1 ? 1 : asked.channels == 2 ? 3 : 9;
        const int frequency = asked.sampleRate == 48000 ? 1 : asked.sampleRate == 96000 ? 4 : 5;
        size_t samples = 0;
        for (const Bytes& payload : payloads) {
            ASSERT_GE(payload.size(), 4u);
            EXPECT_EQ(static_cast<size_t>(payload[0] << 8 | payload[1]), payload.size() - 4);
            EXPECT_EQ(payload[2] >> 4, assignment);
            EXPECT_EQ(payload[2] & 15, frequency);
            EXPECT_EQ(payload[3] >> 6, asked.bits == 16 ? 1 : 3);
            const size_t frameBytes = static_cast<size_t>((asked.channels + 1) / 2 * 2 * asked.bits / 8);
            EXPECT_EQ((payload.size() - 4) % frameBytes, 0u);
            samples += (payload.size() - 4) / frameBytes;
        }
        EXPECT_NEAR(static_cast<double>(samples) / asked.sampleRate, kSeconds, 0.05);
    };
}

// ---------------------------------------------------------------------------------------------------------------
// What ffprobe reads of every stream

struct Described {
    const char* codec;
    int sampleRate;
    int channels;
    int bitRate = 0;  ///< As ffprobe gives it, where it is the header's.
};

Check ProbedAs(Described described) {
    return [described](const Path& stream) {
        const ProcessResult probed = Run("ffprobe -v warning -show_streams " + Quote(stream));
        EXPECT_EQ(probed.exitCode, 0);
        EXPECT_EQ(Warnings(probed.errors), "");
        const referee::Record track = referee::Probe(stream).at(0);
        EXPECT_EQ(track.at("codec_name"), described.codec);
        EXPECT_EQ(track.at("sample_rate"), std::to_string(described.sampleRate));
        EXPECT_EQ(track.at("channels"), std::to_string(described.channels));
        if (described.bitRate != 0) {
            EXPECT_EQ(track.at("bit_rate"), std::to_string(described.bitRate));
        }
    };
}

// ---------------------------------------------------------------------------------------------------------------
// Rows

struct Row {
    const char* name;
    std::function<Pin()> pin;  ///< The whole output pin.
    Source source;
    const char* file;  ///< The output's name, whose extension chooses the container.
    std::vector<Check> checks;
    const char* refusal = nullptr;  ///< A job that must fail: the words its error's hint holds.

    friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

Pin MpegAudio(int layer, int kilobits, int stereoMode = 0) {
    const int32_t subType = layer == 1   ? KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER1
                            : layer == 2 ? KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2
                                         : KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3;
    Pin pin = Audio(KST_STREAM_TYPE_MPEG_AUDIO).SubType(subType).Bitrate(kilobits * 1000);
    if (stereoMode != 0) pin.Param(KST_PARAM_ENCODER_MPEGAUDIO_STEREOMODE, stereoMode);
    return pin;
}

// A row of MPEG audio at a constant rate, held by every checker.
Row Mpeg(const char* name, int layer, int sampleRate, int channels, int kilobits, std::set<int> modes,
         int stereoMode = 0) {
    const int written = sampleRate < 16000 ? 2 * sampleRate : sampleRate;
    const char* codec = layer == 1 ? "mp1" : layer == 2 ? "mp2" : "mp3";
    return {name,
            [=] { return MpegAudio(layer, kilobits, stereoMode); },
            {sampleRate, channels},
            layer == 3 ? "out.mp3" : "out.mp2",
            {MpegAudioIs({layer, written, kilobits, std::move(modes)}),
             [](const Path& stream) { MpegAudioCheckersAgree(stream, false); }, CrcsHold,
             ProbedAs({codec, written, std::min(channels, 2), kilobits * 1000})}};
}

Row MpegRefused(const char* name, int layer, int sampleRate, int channels, int kilobits, const char* refusal,
                int stereoMode = 0) {
    return {name,   [=] { return MpegAudio(layer, kilobits, stereoMode); }, {sampleRate, channels}, "out.mp2", {},
            refusal};
}

Pin Aac(int32_t subType, int bitRate, int32_t mode = KST_BITRATE_MODE_UNKNOWN) {
    Pin pin = Audio(KST_STREAM_TYPE_AAC).SubType(subType).Bitrate(bitRate);
    if (mode != KST_BITRATE_MODE_UNKNOWN) pin.Set(StreamInfo_setBitrateMode, mode);
    return pin;
}

// AAC in ADTS and in MP4 at the same settings; `spent` is the rate asked, or the most that the encoder spends.
std::vector<Row> AacRows(const char* adtsName, const char* mp4Name, int sampleRate, int channels, int bitRate,
                         int spent = 0) {
    const AacAsked asked = {sampleRate, channels, spent == 0 ? bitRate : spent, channels == 6 || channels == 8};
    return {{adtsName,
             [=] { return Aac(KST_STREAM_SUBTYPE_AAC_ADTS, bitRate); },
             {sampleRate, channels},
             "out.aac",
             {AdtsIs(asked), FaadDecodes, ProbedAs({"aac", sampleRate, channels})}},
            {mp4Name,
             [=] { return Aac(KST_STREAM_SUBTYPE_AAC_MP4, bitRate); },
             {sampleRate, channels},
             "out.m4a",
             {Mp4AacIs(asked), FaadDecodes, ProbedAs({"aac", sampleRate, channels})}}};
}

Pin Vorbis(int bitRate, int32_t mode, double quality = 0.4) {
    Pin pin = Audio(KST_STREAM_TYPE_VORBIS).Bitrate(bitRate).Set(StreamInfo_setBitrateMode, mode);
    return pin.FloatParam(KST_PARAM_ENCODER_VORBIS_QUALITY, quality);
}

Row VorbisRow(const char* name, int sampleRate, int channels, int bitRate, int32_t mode, double quality = 0.4) {
    return {name,
            [=] { return Vorbis(bitRate, mode, quality); },
            {sampleRate, channels},
            "out.ogg",
            {VorbisIs(bitRate, mode), ProbedAs({"vorbis", sampleRate, channels})}};
}

Pin Pcm(int bits, int32_t flags = 0) {
    return Audio(KST_STREAM_TYPE_LPCM).Bits(bits, flags);
}

constexpr uint32_t kMask51 = 0x3F;

const char* WavCodec(int bits, bool isFloat) {
    if (isFloat) return "pcm_f32le";
    return bits == 8 ? "pcm_u8" : bits == 16 ? "pcm_s16le" : bits == 24 ? "pcm_s24le" : "pcm_s32le";
}

Row WavRow(const char* name, int sampleRate, int channels, int bits, bool isFloat = false) {
    const bool extensible = channels > 2 || bits > 16;
    const uint32_t mask = !extensible ? 0 : channels == 1 ? 0x4 : channels == 2 ? 0x3 : kMask51;
    const int32_t flags = isFloat ? KST_PCM_FLOAT : bits == 8 ? KST_PCM_UNSIGNED : 0;
    return {name,
            [=] { return Pcm(bits, flags); },
            {sampleRate, channels},
            "out.wav",
            {WavIs({sampleRate, channels, bits, isFloat, mask}),
             ProbedAs({WavCodec(bits, isFloat), sampleRate, channels})}};
}

std::vector<Row> Rows() {
    using enum Mode;
    std::vector<Row> rows = {
        // MPEG-1 layer I, from its lowest rate that the encoder takes (it refuses 32 kbit/s).
        Mpeg("layer1_mono_low", 1, 32000, 1, 64, {kSingleChannel}),
        Mpeg("layer1_stereo_middle", 1, 44100, 2, 192, {kStereo}),
        Mpeg("layer1_stereo_high", 1, 48000, 2, 448, {kStereo}),
        // The lower sampling frequencies of ISO/IEC 13818-3.
        Mpeg("layer1_lsf_low", 1, 16000, 1, 48, {kSingleChannel}),
        Mpeg("layer1_lsf_high", 1, 24000, 2, 256, {kStereo}),
        // MPEG-1 layer II: each mode at the ends of the rates it has.
        Mpeg("layer2_mono_low", 2, 32000, 1, 32, {kSingleChannel}),
        Mpeg("layer2_mono_middle", 2, 44100, 1, 96, {kSingleChannel}),
        Mpeg("layer2_mono_high", 2, 48000, 1, 192, {kSingleChannel}),
        Mpeg("layer2_stereo_low", 2, 48000, 2, 64, {kStereo}),
        Mpeg("layer2_stereo_middle", 2, 44100, 2, 192, {kStereo}),
        Mpeg("layer2_stereo_high", 2, 48000, 2, 384, {kStereo}),
        Mpeg("layer2_joint_low", 2, 48000, 2, 64, {kStereo, kJointStereo}, KST_STEREO_MODE_JOINT),
        // 5.1 codes its front pair in the stereo mode, at MPEG-1's rates only.
        Mpeg("layer2_surround", 2, 48000, 6, 384, {kStereo}),
        Mpeg("layer2_lsf_low", 2, 16000, 1, 8, {kSingleChannel}),
        Mpeg("layer2_lsf_middle", 2, 22050, 2, 64, {kStereo}),
        Mpeg("layer2_lsf_high", 2, 24000, 2, 160, {kStereo}),
        // Below 16 kHz the rate is doubled, to the lower sampling frequencies.
        Mpeg("layer2_doubled", 2, 8000, 1, 32, {kSingleChannel}),
        Mpeg("layer2_doubled_12k", 2, 12000, 2, 96, {kStereo}),
        // ENCODER_MPEGAUDIO_FORCE_V1 writes MPEG-1 at a lower rate, doubled.
        {"layer2_forced_mpeg1",
         [] { return MpegAudio(2, 192).Param(KST_PARAM_ENCODER_MPEGAUDIO_FORCE_V1, 1); },
         {24000, 2},
         "out.mp2",
         {MpegAudioIs({2, 48000, 192, {kStereo}}), [](const Path& stream) { MpegAudioCheckersAgree(stream, false); },
          CrcsHold, ProbedAs({"mp2", 48000, 2, 192000})}},
        // Layer III.
        Mpeg("layer3_mono_low", 3, 32000, 1, 32, {kSingleChannel}),
        Mpeg("layer3_stereo_middle", 3, 44100, 2, 128, {kStereo}),
        Mpeg("layer3_stereo_high", 3, 48000, 2, 320, {kStereo}),
        Mpeg("layer3_joint", 3, 44100, 2, 128, {kJointStereo}, KST_STEREO_MODE_JOINT),
        Mpeg("layer3_mid_side", 3, 44100, 2, 128, {kJointStereo}, KST_STEREO_MODE_MID_SIDE),
        Mpeg("layer3_lsf_low", 3, 16000, 1, 8, {kSingleChannel}),
        Mpeg("layer3_lsf_middle", 3, 22050, 2, 64, {kStereo}),
        Mpeg("layer3_lsf_high", 3, 24000, 2, 160, {kStereo}),
        Mpeg("layer3_doubled", 3, 11025, 1, 24, {kSingleChannel}),
        // A variable rate, in layer III alone: each frame's rate is the table's, their mean at most the one asked.
        {"layer3_variable",
         [] { return MpegAudio(3, 128).Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_VBR); },
         {44100, 2},
         "out.mp3",
         {MpegAudioIs({3, 44100, 128, {kStereo}, true}),
          [](const Path& stream) { MpegAudioCheckersAgree(stream, true); }, CrcsHold, ProbedAs({"mp3", 44100, 2})}},
        // Layer II asked a variable rate keeps the rate asked in every frame.
        {"layer2_variable_asked",
         [] { return MpegAudio(2, 192).Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_VBR); },
         {48000, 2},
         "out.mp2",
         {MpegAudioIs({2, 48000, 192, {kStereo}}), [](const Path& stream) { MpegAudioCheckersAgree(stream, false); },
          CrcsHold, ProbedAs({"mp2", 48000, 2, 192000})}},
        // What the standard forbids, or the layer lacks, is refused at open, naming it.
        MpegRefused("layer2_stereo_32k", 2, 48000, 2, 32, "has no rate of 32 kbit/s for 2 channels"),
        MpegRefused("layer2_stereo_48k", 2, 44100, 2, 48, "has no rate of 48 kbit/s for 2 channels"),
        MpegRefused("layer2_stereo_56k", 2, 32000, 2, 56, "has no rate of 56 kbit/s for 2 channels"),
        MpegRefused("layer2_stereo_80k", 2, 48000, 2, 80, "has no rate of 80 kbit/s for 2 channels"),
        MpegRefused("layer2_mono_224k", 2, 48000, 1, 224, "has no rate of 224 kbit/s for one channel"),
        MpegRefused("layer2_surround_56k", 2, 48000, 6, 56, "has no rate of 56 kbit/s for 6 channels"),
        MpegRefused("layer2_mid_side", 2, 48000, 2, 192, "is 3 (mid and side), which layer II lacks",
                    KST_STEREO_MODE_MID_SIDE),
        MpegRefused("layer1_mid_side", 1, 48000, 2, 192, "is 3 (mid and side), which layer I lacks",
                    KST_STEREO_MODE_MID_SIDE),
        MpegRefused("layer1_32k", 1, 48000, 1, 32, "has no rate of 32 kbit/s"),
        MpegRefused("layer3_lsf_320k", 3, 24000, 2, 320, "has no rate of 320 kbit/s"),
        MpegRefused("layer3_surround", 3, 48000, 6, 320, "layers I and III cannot carry 6 channels"),
        {"mpeg_audio_rate_mode_7",
         [] { return MpegAudio(2, 192).Set(StreamInfo_setBitrateMode, 7); },
         {48000, 2},
         "out.mp2",
         {},
         "bit-rate mode of an output pin must be from 0 to 3"},
    };

    const auto add = [&rows](std::vector<Row> more) { std::ranges::move(more, std::back_inserter(rows)); };
    // AAC LC: its lowest practical rate, the middle and beyond what the encoder spends (lowered to 0.7 of six bits a
    // sample for stereo), mono to 7.1, 8 to 96 kHz.
    add(AacRows("aac_adts_mono_low", "aac_mp4_mono_low", 8000, 1, 16000));
    add(AacRows("aac_adts_mono_middle", "aac_mp4_mono_middle", 32000, 1, 64000));
    add(AacRows("aac_adts_stereo_middle", "aac_mp4_stereo_middle", 44100, 2, 128000));
    add(AacRows("aac_adts_stereo_high", "aac_mp4_stereo_high", 48000, 2, 512000, 403200));
    add(AacRows("aac_adts_stereo_96k", "aac_mp4_stereo_96k", 96000, 2, 256000));
    add(AacRows("aac_adts_surround", "aac_mp4_surround", 48000, 6, 384000));
    add(AacRows("aac_adts_7_1", "aac_mp4_7_1", 48000, 8, 512000));
    // Each other sampling frequency of Table 1.18 that the encoder takes.
    for (const auto& [name, rate] :
         {std::pair("aac_adts_11025", 11025), std::pair("aac_adts_12k", 12000), std::pair("aac_adts_16k", 16000),
          std::pair("aac_adts_22050", 22050), std::pair("aac_adts_24k", 24000), std::pair("aac_adts_64k", 64000),
          std::pair("aac_adts_88200", 88200)}) {
        const AacAsked asked = {rate, 2, 96000};
        rows.push_back({name,
                        [] { return Aac(KST_STREAM_SUBTYPE_AAC_ADTS, 96000); },
                        {rate, 2},
                        "out.aac",
                        {AdtsIs(asked), FaadDecodes, ProbedAs({"aac", rate, 2})}});
    }
    rows.push_back({"aac_6k",
                    [] { return Aac(KST_STREAM_SUBTYPE_AAC_ADTS, 32000); },
                    {6000, 1},
                    "out.aac",
                    {},
                    "AAC cannot code 6000 Hz"});
    rows.push_back({"aac_adts_seven_channels",
                    [] { return Aac(KST_STREAM_SUBTYPE_AAC_ADTS, 384000); },
                    {48000, 7},
                    "out.aac",
                    {},
                    "ADTS cannot carry 7 channels"});
    rows.push_back({"aac_rate_mode_7",
                    [] { return Aac(KST_STREAM_SUBTYPE_AAC_ADTS, 128000, 7); },
                    {44100, 2},
                    "out.aac",
                    {},
                    "bit-rate mode of an output pin must be from 0 to 3"});

    // Vorbis: at a quality (lowest, default, highest), at an average and at a constant rate.
    rows.push_back(VorbisRow("vorbis_quality_low", 22050, 1, 0, KST_BITRATE_MODE_VBR, -0.1));
    rows.push_back(VorbisRow("vorbis_quality_default", 44100, 2, 0, KST_BITRATE_MODE_VBR));
    rows.push_back(VorbisRow("vorbis_quality_high", 48000, 6, 0, KST_BITRATE_MODE_VBR, 1.0));
    rows.push_back(VorbisRow("vorbis_average_low", 44100, 2, 48000, KST_BITRATE_MODE_ABR));
    rows.push_back(VorbisRow("vorbis_average_high", 48000, 2, 320000, KST_BITRATE_MODE_ABR));
    rows.push_back(VorbisRow("vorbis_constant", 48000, 6, 256000, KST_BITRATE_MODE_CBR));
    rows.push_back(VorbisRow("vorbis_constant_8k", 8000, 1, 16000, KST_BITRATE_MODE_CBR));
    // A rate asked without a quality is coded to as an average, whether the mode is not given or VBR.
    for (const auto& [name, mode] : {std::pair("vorbis_rate_no_mode", KST_BITRATE_MODE_UNKNOWN),
                                     std::pair("vorbis_rate_vbr", KST_BITRATE_MODE_VBR)}) {
        rows.push_back(
            {name,
             [mode] { return Audio(KST_STREAM_TYPE_VORBIS).Bitrate(96000).Set(StreamInfo_setBitrateMode, mode); },
             {48000, 2},
             "out.ogg",
             {VorbisIs(96000, KST_BITRATE_MODE_ABR), ProbedAs({"vorbis", 48000, 2})}});
    }

    // Standard WMA, through the plug-in, at the nearest of its constant rates for the sound's rate and channels.
    for (const auto& [name, rate, channels, asked, written] :
         {std::tuple("wma_mono_low", 22050, 1, 32000, 32000), std::tuple("wma_stereo_middle", 44100, 2, 128000, 128000),
          std::tuple("wma_stereo_high", 48000, 2, 320000, 320000),
          std::tuple("wma_between_rates", 44100, 2, 100000, 96000)}) {
        rows.push_back({name,
                        [asked] { return Audio(KST_STREAM_TYPE_WMA).Bitrate(asked); },
                        {rate, channels},
                        "out.wma",
                        {ProbedAs({"wmav2", rate, channels, written})}});
    }
    rows.push_back({"wma_surround",
                    [] { return Audio(KST_STREAM_TYPE_WMA).Bitrate(192000); },
                    {48000, 6},
                    "out.wma",
                    {},
                    "it carries at most 2 channels"});
    rows.push_back({"wma_variable",
                    [] {
                        return Audio(KST_STREAM_TYPE_WMA)
                            .Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_VBR)
                            .Param(KST_PARAM_ENCODER_WMA_QUALITY, 50);
                    },
                    {44100, 2},
                    "out.wma",
                    {},
                    "the VBR mode (with ENCODER_WMA_QUALITY) is refused"});

    // PCM in WAV, in the plain and the extensible header.
    rows.push_back(WavRow("wav_8_bits", 8000, 1, 8));
    rows.push_back(WavRow("wav_16_bits", 44100, 2, 16));
    rows.push_back(WavRow("wav_24_bits", 96000, 2, 24));
    rows.push_back(WavRow("wav_32_bits", 192000, 1, 32));
    rows.push_back(WavRow("wav_float", 48000, 2, 32, true));
    rows.push_back(WavRow("wav_surround", 48000, 6, 16));
    // 16-bit PCM in a program stream (DVD's) and in Blu-ray's transport stream.
    for (const auto& [name, rate, channels] :
         {std::tuple("dvd_pcm_mono", 48000, 1), std::tuple("dvd_pcm_stereo", 48000, 2),
          std::tuple("dvd_pcm_surround", 48000, 6), std::tuple("dvd_pcm_96k", 96000, 2),
          std::tuple("dvd_pcm_44k", 44100, 2)}) {
        rows.push_back({name,
                        [] { return Pcm(16); },
                        {rate, channels},
                        "out.mpg",
                        {DvdPcmIs({rate, channels, 16}), ProbedAs({"pcm_dvd", rate, channels})}});
    }
    for (const auto& [name, rate, channels] :
         {std::tuple("bluray_pcm_mono", 48000, 1), std::tuple("bluray_pcm_stereo", 48000, 2),
          std::tuple("bluray_pcm_surround", 48000, 6), std::tuple("bluray_pcm_96k", 96000, 2),
          std::tuple("bluray_pcm_192k", 192000, 2)}) {
        rows.push_back({name,
                        [] { return Pcm(16); },
                        {rate, channels},
                        "out.m2ts",
                        {BlurayPcmIs({rate, channels, 16}), ProbedAs({"pcm_bluray", rate, channels})}});
    }
    // Of other bits and rates the multiplexers have no PCM.
    rows.push_back({"dvd_pcm_24_bits", [] { return Pcm(24); }, {48000, 2}, "out.mpg", {}, "does not support"});
    rows.push_back({"bluray_pcm_44k", [] { return Pcm(16); }, {44100, 2}, "out.m2ts", {}, "does not support"});
    // The speech codecs of WAV, at 8 kHz alone: G.711 and G.726 at its lowest and highest rate.
    rows.push_back({"wav_alaw",
                    [] { return Audio(KST_STREAM_TYPE_ALAW_PCM); },
                    {8000, 1},
                    "out.wav",
                    {ProbedAs({"pcm_alaw", 8000, 1, 64000})}});
    rows.push_back({"wav_mulaw",
                    [] { return Audio(KST_STREAM_TYPE_MULAW_PCM); },
                    {8000, 1},
                    "out.wav",
                    {ProbedAs({"pcm_mulaw", 8000, 1, 64000})}});
    for (const auto& [name, rate] : {std::pair("wav_g726_low", 16000), std::pair("wav_g726_high", 40000)}) {
        rows.push_back(
            {name,
             [rate] {
                 return Audio(KST_STREAM_TYPE_G726_ADPCM).SubType(KST_STREAM_SUBTYPE_G726_MSB_FIRST).Bitrate(rate);
             },
             {8000, 1},
             "out.wav",
             {ProbedAs({"adpcm_g726", 8000, 1, rate})}});
    }
    // A rate between two of G.726's is written at the closer, the higher where they are as close.
    rows.push_back(
        {"g726_between_rates",
         [] { return Audio(KST_STREAM_TYPE_G726_ADPCM).SubType(KST_STREAM_SUBTYPE_G726_MSB_FIRST).Bitrate(20000); },
         {8000, 1},
         "out.wav",
         {ProbedAs({"adpcm_g726", 8000, 1, 24000})}});
    return rows;
}

class SoundRules : public testing::TestWithParam<Row> {};

TEST_P(SoundRules, HoldsItsStandardsRules) {
    const Row& row = GetParam();
    const Socket input = Socket::File(SourceFile(row.source));
    const Socket target = Socket::NewFile(std::string(row.name) + "-" + row.file).Add(row.pin());
    if (row.refusal) {
        const Error error = ErrorOf(input, target);
        EXPECT_NE(error, Error{});
        EXPECT_NE(error.hint.find(row.refusal), std::string::npos) << error;
        return;
    }
    const Path stream = Convert(input, target);
    EXPECT_EQ(referee::Complaints(stream), "");
    for (const Check& check : row.checks) check(stream);
}

INSTANTIATE_TEST_SUITE_P(Encoders, SoundRules, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The bytes of a stream's sound packets over its length, in bit/s, as ffprobe reads them: the headers are not counted.
double PacketRate(const Path& file) {
    const ProcessResult result =
        Run("ffprobe -v error -select_streams a:0 -show_entries packet=size,pts_time,duration_time -of csv=p=0 " +
            Quote(file));
    double bytes = 0;
    double end = 0;
    for (const std::string& line : Split(result.output, '\n')) {
        const auto cells = Split(line, ',');
        if (cells.size() < 3) continue;
        bytes += std::stod(cells[2]);
        end = std::max(end, std::stod(cells[0]) + std::stod(cells[1]));
    }
    return end > 0 ? 8 * bytes / end : 0;
}

// A Vorbis pin's bit rate, with no mode and no quality, is kept within 5% over 5 s and 10 s of a camera's sound (a
// still camera's 2.6 s of mono, looped) and of
// music, at three rates.
TEST(SoundRates, VorbisKeepsTheRateAskedOfShortClips) {
    if (const auto missing = corpus::Missing({"mjpeg/MVI_4823.avi", "sources/music_44k_stereo.flac"});
        !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const struct {
        const char* name;
        const char* file;
    } sources[] = {{"camera", "mjpeg/MVI_4823.avi"}, {"music", "sources/music_44k_stereo.flac"}};
    for (const auto& [name, file] : sources) {
        for (const int seconds : {5, 10}) {
            const Path clip = referee::Fixture(std::string("rate_") + name + "_" + std::to_string(seconds) + ".wav",
                                               "-stream_loop 3 -i " + Quote(corpus::File(file)) + " -vn -t " +
                                                   std::to_string(seconds) + " -c:a pcm_s16le");
            for (const int bitRate : {64000, 96000, 128000}) {
                const Path ogg =
                    Convert(Socket::File(clip),
                            Socket::NewFile("rate.ogg").Add(Audio(KST_STREAM_TYPE_VORBIS).Bitrate(bitRate)));
                const double rate = PacketRate(ogg);
                EXPECT_NEAR(rate / bitRate, 1, 0.05)
                    << name << ", " << seconds << " s at " << bitRate << " bit/s: " << rate << " bit/s";
                RecordProperty(std::string(name) + "_" + std::to_string(seconds) + "s_" + std::to_string(bitRate),
                               std::to_string(rate));
            }
        }
    }
}

// A Vorbis source's nominal rate is, where it was coded at a quality, libvorbis's estimate, and in any case no rate
// that this pin asks: coded again without one, in Ogg or WebM, the stream is coded at the default quality, as with
// ENCODER_VORBIS_QUALITY 0.4 named, to the byte; a rate asked of the pin is still coded to.
TEST(SoundRates, VorbisCodedAgainTakesNoRateFromItsSource) {
    // ffmpeg's libvorbis names the 256 kbit/s asked of it as the nominal rate.
    const Path source = referee::Fixture(
        "nominal_256k.ogg", "-f lavfi -i 'anoisesrc=d=5:c=pink:r=48000:a=0.2' -ac 2 -c:a libvorbis -b:a 256k");
    ASSERT_EQ(referee::Probe(source).at(0).at("bit_rate"), "256000");
    for (const char* name : {"again.ogg", "again.webm"}) {
        SCOPED_TRACE(name);
        const auto coded = [&](const Pin& pin) {
            return PacketRate(
                Convert(Socket::File(source), Socket::NewFile(name).Add(pin.Param(KST_PARAM_REENCODE_STREAM, 1))));
        };
        const double open = coded(Audio(KST_STREAM_TYPE_VORBIS));
        const double quality = coded(Audio(KST_STREAM_TYPE_VORBIS).FloatParam(KST_PARAM_ENCODER_VORBIS_QUALITY, 0.4));
        EXPECT_EQ(open, quality);
        EXPECT_NEAR(coded(Audio(KST_STREAM_TYPE_VORBIS).Bitrate(96000)) / 96000, 1, 0.05);
        RecordProperty(std::string(name) + "_rate", std::to_string(open));
    }
}

}  // namespace
}  // namespace test
