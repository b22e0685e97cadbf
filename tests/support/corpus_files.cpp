#include "support/corpus_files.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <set>
#include <tuple>

namespace test::corpus {
namespace {

uint32_t Le32(ByteSpan bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}
uint32_t Be32(ByteSpan bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}
uint64_t Le64(ByteSpan bytes, size_t at) {
    return Le32(bytes, at) | uint64_t{Le32(bytes, at + 4)} << 32;
}
uint64_t Be64(ByteSpan bytes, size_t at) {
    return uint64_t{Be32(bytes, at)} << 32 | Be32(bytes, at + 4);
}
int Le16(ByteSpan bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8;
}
int Be16(ByteSpan bytes, size_t at) {
    return bytes[at] << 8 | bytes[at + 1];
}

std::string FourCc(ByteSpan bytes, size_t at) {
    return {reinterpret_cast<const char*>(&bytes[at]), 4};
}

/// Reads bits, most significant first; past the end it reads zeros.
class Bits {
public:
    explicit Bits(ByteSpan bytes) : bytes_(bytes) {}
    int Read(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i, ++position_) {
            const size_t byte = position_ / 8;
            value = value << 1 | (byte < bytes_.size() ? bytes_[byte] >> (7 - position_ % 8) & 1 : 0);
        }
        return value;
    }
    bool Overrun() const { return position_ > 8 * bytes_.size(); }

private:
    ByteSpan bytes_;
    size_t position_ = 0;
};

constexpr size_t kHeaderBytes = size_t{1} << 20;  // Enough for the headers of every file of a corpus.

/// Calls `visit(id, payload offset, payload size)` for each chunk of a RIFF list, until it returns false.
template <class Visit>
void ForEachChunk(ByteSpan bytes, size_t begin, size_t end, bool bigEndian, Visit&& visit) {
    for (size_t at = begin; at + 8 <= end;) {
        const uint64_t size = bigEndian ? Be32(bytes, at + 4) : Le32(bytes, at + 4);
        const size_t payload = at + 8;
        if (!visit(FourCc(bytes, at), payload, size)) return;
        at = payload + static_cast<size_t>(std::min<uint64_t>(size + (size & 1), end - payload));
    }
}

}  // namespace

Bytes Head(const Path& file, size_t count) {
    std::ifstream stream(file, std::ios::binary);
    Bytes bytes(count);
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
    return bytes;
}

WaveHeader ReadWaveHeader(const Path& file) {
    WaveHeader header;
    const Bytes bytes = Head(file, kHeaderBytes);
    if (bytes.size() < 12 || FourCc(bytes, 8) != "WAVE") return header;
    const std::string form = FourCc(bytes, 0);
    if (form != "RIFF" && form != "RF64" && form != "RIFX") return header;
    header.form = form;
    const bool bigEndian = form == "RIFX";
    const auto u16 = [&](size_t at) { return bigEndian ? Be16(bytes, at) : Le16(bytes, at); };
    ForEachChunk(bytes, 12, bytes.size(), bigEndian, [&](const std::string& id, size_t at, uint64_t size) {
        if (id == "fmt " && size >= 16 && at + 16 <= bytes.size()) {
            header.formatTag = u16(at);
            header.channels = u16(at + 2);
            header.sampleRate = static_cast<int>(bigEndian ? Be32(bytes, at + 4) : Le32(bytes, at + 4));
            header.blockAlign = u16(at + 12);
            header.bitsPerSample = u16(at + 14);
            // WAVE_FORMAT_EXTENSIBLE: the SubFormat GUID opens with the tag, then the tail that every tag shares.
            static const Bytes kGuidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            const bool extensible = !bigEndian && header.formatTag == 0xFFFE && size >= 40 && at + 40 <= bytes.size();
            if (extensible && u16(at + 16) >= 22 && u16(at + 26) == 0 &&
                std::equal(kGuidTail.begin(), kGuidTail.end(), bytes.begin() + static_cast<ptrdiff_t>(at + 28))) {
                header.formatTag = u16(at + 24);
                if (u16(at + 18) != 0) header.bitsPerSample = u16(at + 18);  // wValidBitsPerSample
            }
        } else if (id == "data") {
            header.dataSize = size;
            return false;
        }
        return true;
    });
    return header;
}

WaveQuirk QuirkOf(const WaveHeader& header) {
    if (header.form == "RF64" || header.form == "RIFX") return WaveQuirk::NotRiff;
    static const std::set<int> kTyped = {0x1, 0x3, 0x6, 0x7, 0x45};
    if (!kTyped.contains(header.formatTag)) return WaveQuirk::NoStreamType;
    if (header.dataSize == 0u) return WaveQuirk::EmptyData;
    if (header.formatTag == 0x3 && header.bitsPerSample == 64) return WaveQuirk::Float64;
    const bool g711 = header.formatTag == 0x6 || header.formatTag == 0x7;
    if (g711 && (header.sampleRate != 8000 || header.channels != 1)) return WaveQuirk::G711NotSpeechRate;
    if (header.formatTag == 0x1 && header.channels > 0 &&
        header.bitsPerSample < 8 * header.blockAlign / header.channels)
        return WaveQuirk::WideContainer;
    return WaveQuirk::None;
}

std::vector<AviStream> ReadAviStreams(const Path& file) {
    std::vector<AviStream> streams;
    const Bytes bytes = Head(file, kHeaderBytes);
    if (bytes.size() < 12 || FourCc(bytes, 0) != "RIFF" || FourCc(bytes, 8) != "AVI ") return streams;
    // RIFF AVI: LIST hdrl holds a LIST strl for each stream, each with its strh and strf.
    const auto lists = [&](size_t begin, size_t end, const std::string& type, auto&& visit) {
        ForEachChunk(bytes, begin, end, false, [&](const std::string& id, size_t at, uint64_t size) {
            if (id == "LIST" && size >= 4 && at + 4 <= bytes.size() && FourCc(bytes, at) == type) {
                visit(at + 4, static_cast<size_t>(std::min<uint64_t>(at + size, bytes.size())));
            }
            return true;
        });
    };
    lists(12, bytes.size(), "hdrl", [&](size_t begin, size_t end) {
        lists(begin, end, "strl", [&](size_t first, size_t last) {
            AviStream stream;
            ForEachChunk(bytes, first, last, false, [&](const std::string& id, size_t at, uint64_t size) {
                if (id == "strh" && size >= 8 && at + 8 <= last) {
                    stream.type = FourCc(bytes, at);
                    stream.handler = FourCc(bytes, at + 4);
                } else if (id == "strf" && stream.type == "vids" && size >= 20 && at + 20 <= last) {
                    stream.width = static_cast<int32_t>(Le32(bytes, at + 4));
                    stream.height = std::abs(static_cast<int32_t>(Le32(bytes, at + 8)));  // Negative: top down.
                    stream.compression = FourCc(bytes, at + 16);
                } else if (id == "strf" && stream.type == "auds" && size >= 2 && at + 2 <= last) {
                    stream.formatTag = Le16(bytes, at);
                }
                return true;
            });
            streams.push_back(stream);
        });
    });
    return streams;
}

Mp4Layout ReadMp4Layout(const Path& file) {
    Mp4Layout layout;
    std::ifstream stream(file, std::ios::binary);
    std::error_code error;
    const uint64_t fileSize = std::filesystem::file_size(file, error);
    if (error) return layout;
    static const std::set<std::string> kTopLevel = {"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                    "pnot", "uuid", "moof", "sidx", "styp"};
    std::array<uint8_t, 16> box{};
    for (uint64_t at = 0; at + 8 <= fileSize;) {
        stream.seekg(static_cast<std::streamoff>(at));
        if (!stream.read(reinterpret_cast<char*>(box.data()), 16) && stream.gcount() < 8) break;
        stream.clear();
        const std::string type = FourCc(box, 4);
        uint64_t size = Be32(box, 0);
        uint64_t header = 8;
        if (size == 1) std::tie(size, header) = std::pair(Be64(box, 8), 16);
        if (size == 0) size = fileSize - at;
        if (at == 0) layout.boxes = kTopLevel.contains(type);
        if (!layout.boxes || size < header) break;
        if (at + size > fileSize) layout.cutShort = true;
        if (type == "moof") layout.fragments = true;
        if (type == "moov" && size >= header + 8) {
            stream.seekg(static_cast<std::streamoff>(at + header));
            stream.read(reinterpret_cast<char*>(box.data()), 8);
            layout.compressedMovie = stream.gcount() == 8 && FourCc(box, 4) == "cmov";
            stream.clear();
        }
        at += size;
    }
    return layout;
}

namespace {

// ISO/IEC 14496-3, 4.4.2.1, table 4.6: ics_info, of a Low Complexity stream.
struct IcsInfo {
    bool shortWindows = false;
    int maxBands = 0;
    int groups = 1;
    bool predicted = false;  ///< Main profile's prediction or LTP, whose data this does not read.
};

IcsInfo ReadIcsInfo(Bits& bits) {
    constexpr int kEightShortSequence = 2;
    IcsInfo info;
    bits.Read(1);  // ics_reserved_bit
    info.shortWindows = bits.Read(2) == kEightShortSequence;
    bits.Read(1);  // window_shape
    if (info.shortWindows) {
        info.maxBands = bits.Read(4);
        const int grouping = bits.Read(7);
        for (int window = 0; window < 7; ++window) info.groups += (grouping >> (6 - window) & 1) == 0;
    } else {
        info.maxBands = bits.Read(6);
        info.predicted = bits.Read(1) != 0;
    }
    return info;
}

// ISO/IEC 14496-3, 4.4.2.7, table 4.52: section_data. Whether a section codes its bands with the noise codebook;
// none if the sections do not add up.
std::optional<bool> SectionsUseNoise(Bits& bits, const IcsInfo& info) {
    constexpr int kNoiseCodebook = 13;
    const int lengthBits = info.shortWindows ? 3 : 5;
    const int escape = (1 << lengthBits) - 1;
    bool noise = false;
    for (int group = 0; group < info.groups; ++group) {
        for (int band = 0; band < info.maxBands;) {
            const int codebook = bits.Read(4);
            noise = noise || codebook == kNoiseCodebook;
            int length = 0;
            for (int increment = escape; increment == escape && !bits.Overrun();) {
                increment = bits.Read(lengthBits);
                length += increment;
            }
            if (length == 0 || bits.Overrun()) return std::nullopt;
            band += length;
            if (band > info.maxBands) return std::nullopt;
        }
    }
    return noise;
}

// ISO/IEC 14496-3, 4.4.2.1: the first element of a raw data block, up to the first channel's sections. None where it
// is no single channel or channel pair, or cannot be read.
std::optional<bool> FirstChannelUsesNoise(ByteSpan block) {
    constexpr int kSingleChannel = 0;
    constexpr int kChannelPair = 1;
    Bits bits(block);
    const int element = bits.Read(3);
    if (element != kSingleChannel && element != kChannelPair) return std::nullopt;
    bits.Read(4);  // element_instance_tag
    std::optional<IcsInfo> common;
    if (element == kChannelPair && bits.Read(1) != 0) {
        common = ReadIcsInfo(bits);
        constexpr int kMaskPerBand = 1;
        if (bits.Read(2) == kMaskPerBand) {
            for (int band = 0; band < common->maxBands * common->groups; ++band) bits.Read(1);  // ms_used
        }
    }
    bits.Read(8);  // global_gain
    const IcsInfo info = common ? *common : ReadIcsInfo(bits);
    if (info.predicted || bits.Overrun()) return std::nullopt;
    return SectionsUseNoise(bits, info);
}

}  // namespace

double AdtsNoiseShare(ByteSpan adts) {
    // ISO/IEC 14496-3, 1.A.2.2: a fixed header of 28 bits and a variable one of 28, then a CRC unless absent.
    constexpr size_t kHeaderSize = 7;
    constexpr size_t kCrcSize = 2;
    int read = 0;
    int noisy = 0;
    for (size_t at = 0; at + kHeaderSize <= adts.size();) {
        const ByteSpan header = adts.subspan(at, kHeaderSize);
        if (header[0] != 0xFF || (header[1] & 0xF6) != 0xF0) {
            ++at;
            continue;
        }
        const size_t length = (size_t{header[3]} & 3) << 11 | size_t{header[4]} << 3 | header[5] >> 5;
        const bool crc = (header[1] & 1) == 0;
        const size_t start = kHeaderSize + (crc ? kCrcSize : 0);
        if (length <= start || length > adts.size() - at) break;
        // One raw data block alone: of several, the CRC of each follows the positions of the others.
        if ((header[6] & 3) == 0) {
            if (const auto noise = FirstChannelUsesNoise(adts.subspan(at + start, length - start))) {
                ++read;
                noisy += *noise;
            }
        }
        at += length;
    }
    return read > 0 ? static_cast<double>(noisy) / read : 0;
}

bool AsfCutShort(const Path& file) {
    // ASF 3.2: the File Properties object, whose File Size field follows its GUID, size and File ID.
    static constexpr std::array<uint8_t, 16> kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const Bytes bytes = Head(file, kHeaderBytes);
    const auto found = std::ranges::search(bytes, kFileProperties);
    const size_t at = static_cast<size_t>(found.begin() - bytes.begin());
    if (found.empty() || at + 48 > bytes.size()) return false;
    std::error_code error;
    const uint64_t fileSize = std::filesystem::file_size(file, error);
    return !error && Le64(bytes, at + 40) > fileSize;
}

namespace {

size_t Id3v2Size(ByteSpan bytes) {
    if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
    // ID3v2: a syncsafe size after the flags, and a footer of 10 bytes if the flags say so.
    return 10 + (size_t{bytes[6]} << 21 | bytes[7] << 14 | bytes[8] << 7 | bytes[9]) + (bytes[5] & 0x10 ? 10 : 0);
}

/// The length of the AC-3 syncframe at `at` (ATSC A/52, 5.3.1 and table 5.18); 0 if none starts there.
size_t Ac3FrameLength(ByteSpan bytes, size_t at) {
    if (at + 6 > bytes.size() || bytes[at] != 0x0B || bytes[at + 1] != 0x77 || (bytes[at + 5] >> 3) > 10) return 0;
    static constexpr int kKbps[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
    const int rateCode = bytes[at + 4] >> 6;
    const int sizeCode = bytes[at + 4] & 0x3F;
    if (rateCode == 3 || sizeCode >= 38) return 0;
    const int kbps = kKbps[sizeCode / 2];
    // 1536 samples a frame, in 16-bit words: 2 a kbit/s at 48 kHz, 3 at 32 kHz, and at 44.1 kHz a word more in every
    // other size code.
    const int words = rateCode == 0   ? 2 * kbps
                      : rateCode == 2 ? 3 * kbps
                                      : kbps * 1536000 / 44100 / 16 + (sizeCode & 1);
    return 2 * static_cast<size_t>(words);
}

// ISO/IEC 11172-3, 2.4.2.3; ISO/IEC 13818-3, 2.4.2.3.
size_t MpegAudioFrameLengthAt(ByteSpan bytes, size_t at) {
    if (at + 4 > bytes.size() || bytes[at] != 0xFF || (bytes[at + 1] & 0xE0) != 0xE0) return 0;
    const int version = bytes[at + 1] >> 3 & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = 4 - (bytes[at + 1] >> 1 & 3);
    const int bitrateIndex = bytes[at + 2] >> 4;
    const int rateIndex = bytes[at + 2] >> 2 & 3;
    const int padding = bytes[at + 2] >> 1 & 1;
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static constexpr int kKbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II and III
    };
    const bool mpeg1 = version == 3;
    const int bitrate = 1000 * kKbps[mpeg1 ? layer - 1 : layer == 1 ? 3 : 4][bitrateIndex];
    const int rate = std::array{44100, 48000, 32000}[static_cast<size_t>(rateIndex)] >> (mpeg1          ? 0
                                                                                         : version == 2 ? 1
                                                                                                        : 2);
    if (layer == 1) return static_cast<size_t>(12 * bitrate / rate + padding) * 4;
    const int perSecond = layer == 3 && !mpeg1 ? 72 : 144;
    return static_cast<size_t>(perSecond * bitrate / rate + padding);
}

}  // namespace

size_t MpegAudioFrameLength(ByteSpan frame) {
    return MpegAudioFrameLengthAt(frame, 0);
}

AudioFrames WalkAudioFrames(const Path& file) {
    AudioFrames frames;
    const std::string extension = file.extension().string();
    const bool ac3 = extension == ".ac3";
    if (!ac3 && extension != ".mp3" && extension != ".mp2" && extension != ".mpa") return frames;
    const Bytes bytes = Head(file, size_t{64} << 20);
    size_t end = bytes.size();
    if (end >= 128 && bytes[end - 128] == 'T' && bytes[end - 127] == 'A' && bytes[end - 126] == 'G') end -= 128;
    size_t at = Id3v2Size(bytes);
    // The first frame may follow other bytes; the walk then takes each frame where the last one ended.
    while (at < end && (ac3 ? Ac3FrameLength(bytes, at) : MpegAudioFrameLengthAt(bytes, at)) == 0) ++at;
    while (at < end) {
        const size_t length = ac3 ? Ac3FrameLength(bytes, at) : MpegAudioFrameLengthAt(bytes, at);
        if (length == 0) break;
        if (at + length > end) {
            frames.cutShort = true;
            break;
        }
        ++frames.whole;
        at += length;
    }
    return frames;
}

std::optional<int> MpegAudioBitrateIndex(const Path& file) {
    const Bytes bytes = Head(file, kHeaderBytes);
    for (size_t at = Id3v2Size(bytes); at + 3 < bytes.size(); ++at) {
        // ISO/IEC 11172-3, 2.4.1.3: a syncword, a layer other than 0 and a sampling frequency other than 3.
        if (bytes[at] == 0xFF && (bytes[at + 1] & 0xE0) == 0xE0 && (bytes[at + 1] & 0x06) != 0 &&
            (bytes[at + 2] & 0x0C) != 0x0C && (bytes[at + 2] & 0xF0) != 0xF0) {
            return bytes[at + 2] >> 4;
        }
    }
    return std::nullopt;
}

JpegFrame ReadJpegFrame(ByteSpan bytes) {
    JpegFrame frame;
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return frame;
    // ISO/IEC 10918-1, B.1.1: marker segments, each with its length, up to the first frame header (SOF0 to SOF15,
    // leaving out DHT, JPG and DAC).
    for (size_t at = 2; at + 9 <= bytes.size();) {
        if (bytes[at] != 0xFF) return frame;
        const int marker = bytes[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            return {bytes[at + 4], Be16(bytes, at + 7), Be16(bytes, at + 5)};
        }
        at += 2 + static_cast<size_t>(Be16(bytes, at + 2));
    }
    return frame;
}

int AacConfigChannels(ByteSpan config) {
    // ISO/IEC 14496-3, 1.6.2.1 and 4.4.1.1: object type, sampling frequency index, channel configuration, then for
    // configuration 0 the GASpecificConfig's three flags and a program config element.
    Bits bits(config);
    const int objectType = bits.Read(5);
    if (objectType == 31 || bits.Read(4) == 15) return 0;
    const int configuration = bits.Read(4);
    if (configuration != 0) return configuration == 7 ? 8 : configuration;
    bits.Read(3);
    bits.Read(4 + 2 + 4);  // element_instance_tag, object_type, sampling_frequency_index
    const int front = bits.Read(4), side = bits.Read(4), back = bits.Read(4), lfe = bits.Read(2);
    bits.Read(3 + 4);                      // num_assoc_data_elements, num_valid_cc_elements
    for (const int present : {4, 4, 3}) {  // mono and stereo mixdowns, matrix mixdown
        if (bits.Read(1) != 0) bits.Read(present);
    }
    int channels = lfe;
    for (int element = 0; element < front + side + back; ++element) {
        channels += bits.Read(1) != 0 ? 2 : 1;
        bits.Read(4);  // element_tag_select
    }
    return bits.Overrun() ? 0 : channels;
}

bool Mpeg4AsksForObmc(ByteSpan stream) {
    for (size_t at = 0; at + 4 < stream.size(); ++at) {
        if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1 || (stream[at + 3] & 0xF0) != 0x20) continue;
        // ISO/IEC 14496-2, 6.2.3: video_object_layer, as far as obmc_disable, for a rectangular shape.
        Bits bits(stream.subspan(at + 4));
        bits.Read(1 + 8);  // random_accessible_vol, video_object_type_indication
        int verid = 1;
        if (bits.Read(1) != 0) {  // is_object_layer_identifier
            verid = bits.Read(4);
            bits.Read(3);
        }
        if (bits.Read(4) == 15) bits.Read(16);     // aspect_ratio_info, par_width and par_height
        if (bits.Read(1) != 0) {                   // vol_control_parameters
            bits.Read(2 + 1);                      // chroma_format, low_delay
            if (bits.Read(1) != 0) bits.Read(79);  // vbv_parameters, markers among them
        }
        const int shape = bits.Read(2);
        if (shape == 3 && verid != 1) bits.Read(4);
        bits.Read(1);
        const int resolution = bits.Read(16);
        bits.Read(1);
        if (bits.Read(1) != 0) {  // fixed_vop_rate
            int length = 1;
            while ((1 << length) < resolution) ++length;
            bits.Read(length);
        }
        if (shape != 0) return false;
        bits.Read(1 + 13 + 1 + 13 + 1 + 1);  // width, height and markers, interlaced
        return bits.Read(1) == 0 && !bits.Overrun();
    }
    return false;
}

std::vector<std::string> Listed(const std::string& column) {
    std::vector<std::string> streams;
    for (const std::string& stream : Split(column, '+')) {
        const size_t first = stream.find_first_not_of(' ');
        if (first != std::string::npos)
            streams.push_back(stream.substr(first, stream.find_last_not_of(' ') - first + 1));
    }
    return streams;
}

std::vector<int> TransportStreamTypes(const Path& file) {
    const Bytes bytes = Head(file, kHeaderBytes);
    // 188-byte packets, or 192 with a time code before each.
    size_t packetSize = 0;
    size_t first = 0;
    for (const size_t size : {188u, 192u}) {
        const size_t offset = size - 188;
        if (bytes.size() >= offset + 3 * size && bytes[offset] == 0x47 && bytes[offset + size] == 0x47 &&
            bytes[offset + 2 * size] == 0x47) {
            std::tie(packetSize, first) = std::pair(size, offset);
            break;
        }
    }
    if (packetSize == 0) return {};
    // ISO/IEC 13818-1, 2.4.4: the PAT on PID 0 names the PID of the first programme's map; sections are taken
    // whole from the packet that starts them, which holds every map of the corpus.
    const auto section = [&](int wantedPid) -> std::optional<ByteSpan> {
        for (size_t at = first; at + 188 <= bytes.size(); at += packetSize) {
            const ByteSpan packet = ByteSpan(bytes).subspan(at, 188);
            const int pid = (packet[1] & 0x1F) << 8 | packet[2];
            if (packet[0] != 0x47 || pid != wantedPid || (packet[1] & 0x40) == 0) continue;
            size_t payload = 4;
            if (packet[3] & 0x20) payload += 1 + size_t{packet[4]};
            if (payload >= 188) continue;
            payload += 1 + size_t{packet[payload]};  // pointer_field
            if (payload + 3 > 188) continue;
            const size_t length = static_cast<size_t>((packet[payload + 1] & 0x0F) << 8 | packet[payload + 2]);
            if (payload + 3 + length > 188 || length < 9) continue;
            return packet.subspan(payload, 3 + length - 4);  // Without the CRC.
        }
        return std::nullopt;
    };
    const auto pat = section(0);
    if (!pat) return {};
    int mapPid = -1;
    for (size_t at = 8; at + 4 <= pat->size() && mapPid < 0; at += 4) {
        if (Be16(*pat, at) != 0) mapPid = Be16(*pat, at + 2) & 0x1FFF;
    }
    const auto map = mapPid < 0 ? std::nullopt : section(mapPid);
    if (!map || map->size() < 12) return {};
    std::vector<int> types;
    for (size_t at = 12 + static_cast<size_t>(Be16(*map, 10) & 0x0FFF); at + 5 <= map->size();) {
        types.push_back((*map)[at]);
        at += 5 + static_cast<size_t>(Be16(*map, at + 3) & 0x0FFF);
    }
    return types;
}

}  // namespace test::corpus
