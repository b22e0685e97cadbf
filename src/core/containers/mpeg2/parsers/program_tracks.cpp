// Turns the entries of a program map, with their descriptors, into tracks.
#include <algorithm>
#include <string>

#include "bitstream/bit_reader.h"
#include "bitstream/byte_order.h"
#include "core/containers/mpeg2/parsers/program_map.h"
#include "core/syntax/aac/adts.h"
#include "core/syntax/mpeg2video/headers.h"

namespace qre::mpeg2systems {
namespace {

using Bytes = std::span<const uint8_t>;

// ISO/IEC 13818-1, Table 2-45, and ETSI EN 300 468, Table 12.
constexpr uint8_t kVideoStreamTag = 0x02;
constexpr uint8_t kAudioStreamTag = 0x03;
constexpr uint8_t kRegistrationTag = 0x05;
constexpr uint8_t kLanguageTag = 0x0A;
constexpr uint8_t kIodTag = 0x1D;
constexpr uint8_t kFmcTag = 0x1F;
constexpr uint8_t kVbiDataTag = 0x45;
constexpr uint8_t kVbiTeletextTag = 0x46;
constexpr uint8_t kTeletextTag = 0x56;
constexpr uint8_t kAc3Tag = 0x6A;
constexpr uint8_t kEnhancedAc3Tag = 0x7A;
constexpr size_t kTeletextEntrySize = 5;

// ISO/IEC 14496-1, Table 1.
constexpr uint8_t kInitialObjectTag = 0x02;
constexpr uint8_t kEsTag = 0x03;
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecoderSpecificInfoTag = 0x05;

// The body is a view into the bytes that were split, so it is valid no longer than the record or
// map that owns them.
struct Descriptor {
    uint8_t tag = 0;
    Bytes body;
};

/// The descriptors in `bytes`, up to the first that does not fit.
std::vector<Descriptor> SplitDescriptors(Bytes bytes) {
    std::vector<Descriptor> descriptors;
    // The size test comes first, so that size - 2 cannot wrap. In 0A 04 with three bytes behind
    // it, 4 is more than 3 and the split ends there, keeping what came before.
    while (bytes.size() >= 2 && bytes[1] <= bytes.size() - 2) {
        descriptors.push_back({bytes[0], bytes.subspan(2, bytes[1])});
        bytes = bytes.subspan(2 + bytes[1]);
    }
    return descriptors;
}

/// ISO/IEC 14496-1, 8.3.3: reads the body of the next object descriptor, which must have `tag`.
std::optional<Bytes> ReadExpandable(BitReader& bits, uint8_t tag) {
    constexpr int kMaxSizeBytes = 4;
    if (bits.Read(8) != tag) return std::nullopt;

    size_t size = 0;
    bool more = true;
    // Each size byte holds seven bits and a flag that another follows: 81 05 gives 1 << 7 | 5 =
    // 133.
    for (int i = 0; i < kMaxSizeBytes && more; ++i) {
        more = bits.ReadFlag();
        size = size << 7 | bits.Read(7);
    }
    const Bytes rest = bits.RemainingBytes();
    if (bits.Overrun() || size > rest.size()) return std::nullopt;
    bits.Skip(8 * size);
    return rest.first(size);
}

struct EsConfiguration {
    uint32_t averageBitRate = 0;
    Bytes decoderSpecificInfo;
};

/// 7.2.6.5: an ES_Descriptor behind its ES_ID.
std::optional<EsConfiguration> ReadEsConfiguration(BitReader& bits) {
    const bool dependent = bits.ReadFlag();
    const bool hasUrl = bits.ReadFlag();
    const bool hasClockStream = bits.ReadFlag();
    bits.Skip(5);  // streamPriority
    // Three flags decide which optional fields lie ahead of the decoder configuration; missing one
    // would put the tag that ReadExpandable expects in the wrong place.
    if (dependent) bits.Skip(16);
    if (hasUrl) bits.Skip(8 * bits.Read(8));
    if (hasClockStream) bits.Skip(16);
    const auto config = ReadExpandable(bits, kDecoderConfigTag);
    if (!config) return std::nullopt;

    BitReader configBits(*config);
    configBits.Skip(8 + 8 + 24 + 32);  // Object type, stream type, buffer size and maximum bit rate.
    const uint32_t averageBitRate = configBits.Read(32);
    const auto info = ReadExpandable(configBits, kDecoderSpecificInfoTag);
    // Without decoder specific info the bit rate is dropped too, and the track keeps what it had.
    if (!info) return std::nullopt;
    return EsConfiguration{averageBitRate, *info};
}

/// 7.2.6.4: the configuration of stream `esId` in the body of an IOD_descriptor.
std::optional<EsConfiguration> ParseIodDescriptor(Bytes body, uint16_t esId) {
    BitReader outer(body);
    outer.Skip(16);  // Scope_of_IOD_label and IOD_label
    const auto object = ReadExpandable(outer, kInitialObjectTag);
    if (!object) return std::nullopt;

    BitReader bits(*object);
    bits.Skip(10);                             // ObjectDescriptorID
    if (bits.ReadFlag()) return std::nullopt;  // URL_Flag
    // 10 + 1 + 45 bits are 7 bytes, so the first ES descriptor is read from a byte boundary.
    bits.Skip(5 + 5 * 8);                      // Flags and the five profile levels.
    while (const auto stream = ReadExpandable(bits, kEsTag)) {
        BitReader streamBits(*stream);
        if (streamBits.Read(16) == esId) return ReadEsConfiguration(streamBits);
    }
    return std::nullopt;
}

// Looks esId up in the IOD descriptors of the whole program, as the stream's own descriptor gives
// just the id. If several IODs describe the stream, the last one's configuration stays.
void ApplyMpeg4Configuration(const ProgramMap& map, uint16_t esId, Mpeg2TrackInfo& track) {
    for (const Descriptor& descriptor : SplitDescriptors(map.descriptors)) {
        const auto config = descriptor.tag == kIodTag ? ParseIodDescriptor(descriptor.body, esId) : std::nullopt;
        if (!config) continue;

        track.decoderConfig.assign(config->decoderSpecificInfo.begin(), config->decoderSpecificInfo.end());
        // The field is 32 bits unsigned; a value above INT32_MAX is capped, as it would turn
        // negative in the int.
        const int bitRate = static_cast<int>(std::min<uint32_t>(config->averageBitRate, INT32_MAX));
        if (IsVideo(track.type)) track.video->bitrate = bitRate;
        if (IsAudio(track.type)) track.audio->bitrate = bitRate;
    }
}

// 2.6.2.
void ApplyVideoStreamDescriptor(uint8_t fields, Mpeg2TrackInfo& track) {
    // In 0x1A, bit 2 is clear, so the track becomes MPEG-2, and 0x1A >> 3 & 15 = 3 is the frame
    // rate code. The caller has made sure that the track is MPEG video, as track.video is used
    // here without a check.
    const bool mpeg1Only = fields & 4;
    track.type = mpeg1Only ? TrackType::Mpeg1Video : TrackType::Mpeg2Video;
    track.video->streamType = mpeg1Only ? VideoStreamType::Mpeg1 : VideoStreamType::Mpeg2;
    track.video->frameRate = mpeg2::FrameRateOf(fields >> 3 & 15);
}

// 2.6.4.
void ApplyAudioStreamDescriptor(uint8_t fields, Mpeg2TrackInfo& track) {
    using enum AudioStreamType;
    constexpr AudioStreamType kByIdAndLayer[] = {Mpeg2Audio, Mpeg2Layer3, Mpeg2Layer2, Mpeg2Layer1,
                                                 Mpeg1Audio, Mpeg1Layer3, Mpeg1Layer2, Mpeg1Layer1};
    // The index is the ID bit and the two layer bits: 0x60 gives 6, MPEG-1 Layer II. A layer of 0
    // is reserved and leaves just the MPEG version known.
    track.audio->streamType = kByIdAndLayer[fields >> 4 & 7];
}

bool IsTeletext(const Descriptor& descriptor) {
    // A body shorter than one entry does not count as teletext, so ApplyDescriptor can read its
    // five bytes without a check.
    return (descriptor.tag == kTeletextTag || descriptor.tag == kVbiTeletextTag) &&
           descriptor.body.size() >= kTeletextEntrySize;
}

/// What private data holds, by the last descriptor that says.
TrackType PrivateTrackType(const std::vector<Descriptor>& descriptors) {
    TrackType type = TrackType::Unknown;
    for (const Descriptor& descriptor : descriptors) {
        if (descriptor.tag == kAc3Tag) type = TrackType::Ac3;
        // E-AC-3 overrides an earlier AC-3 descriptor, which keeps the stream out of the tracks
        // and leaves it to ListUnreadStreams.
        if (descriptor.tag == kEnhancedAc3Tag) type = TrackType::Unknown;
        if (IsTeletext(descriptor)) type = TrackType::Teletext;
        if (descriptor.tag == kVbiDataTag) type = TrackType::VbiData;
    }
    return type;
}

// ISO/IEC 13818-1, 2.6.18: the first language of an ISO_639_language_descriptor, if it is three letters. "und" says
// nothing.
void ApplyLanguageDescriptor(std::span<const uint8_t> body, Mpeg2TrackInfo& track) {
    if (body.size() < 3) return;
    std::array<char, 3> letters{};
    for (size_t index = 0; index < letters.size(); ++index) {
        // Setting bit 5 turns capitals to lower case, so "DEU" is kept as "deu". A byte that is no
        // letter stays outside the range, and the track's language is left alone.
        const char letter = static_cast<char>(body[index] | 0x20);
        if (letter < 'a' || letter > 'z') return;
        letters[index] = letter;
    }
    if (letters != std::array{'u', 'n', 'd'}) track.language = letters;
}

// The video, audio and language branches ask for the kind of track that has the fields they fill,
// so a stray descriptor, such as a video one on an audio stream, changes nothing.
void ApplyDescriptor(const ProgramMap& map, const Descriptor& descriptor, Mpeg2TrackInfo& track) {
    const Bytes body = descriptor.body;
    if (body.empty()) return;

    const bool isMpegVideo = track.type == TrackType::Mpeg1Video || track.type == TrackType::Mpeg2Video;
    if (descriptor.tag == kVideoStreamTag && isMpegVideo) {
        ApplyVideoStreamDescriptor(body[0], track);
    } else if (descriptor.tag == kAudioStreamTag && track.type == TrackType::MpegAudio) {
        ApplyAudioStreamDescriptor(body[0], track);
    } else if (descriptor.tag == kLanguageTag && IsAudio(track.type)) {
        ApplyLanguageDescriptor(body, track);
    } else if (descriptor.tag == kFmcTag && body.size() >= sizeof(uint16_t)) {
        ApplyMpeg4Configuration(map, LoadBigEndian<uint16_t>(body.data()), track);
    } else if (IsTeletext(descriptor)) {
        std::ranges::copy(body.first(track.teletext.language.size()), track.teletext.language.begin());
        // 0x09 gives type 1 and magazine 1. Further entries of the descriptor are not looked at.
        track.teletext.type = body[3] >> 3;
        track.teletext.magazine = body[3] & 7;
        track.teletext.page = body[4];
    }
}

// Codings that a program map names and the library does not read, each by its stream_type (ISO/IEC 13818-1, Table
// 2-34; ATSC A/52, Annex G; the Blu-ray's) or, in private data, by its descriptor (ETSI EN 300 468, Annex D).
struct UnreadCoding {
    uint8_t streamType;
    uint8_t descriptorTag;  ///< Of private data (stream_type 0x06); else 0.
    bool video;
    const char* name;
};
constexpr UnreadCoding kUnreadCodings[] = {
    {static_cast<uint8_t>(CodingType::Hevc), 0, true, "HEVC"},
    {0x87, 0, false, "E-AC-3"},
    {0x84, 0, false, "E-AC-3"},
    {0x06, kEnhancedAc3Tag, false, "E-AC-3"},
};

std::string Hex(uint8_t value) {
    constexpr char kDigits[] = "0123456789abcdef";
    return std::string("0x") + kDigits[value >> 4] + kDigits[value & 15];
}

// Returns an entry of the constant table, or null. The tags it heeds are those of PrivateTrackType
// and must stay the same: with 0x7A followed by teletext, both settle on teletext, and the stream
// is not also listed as unread.
const UnreadCoding* UnreadCodingOf(const ElementaryStreamRecord& stream, const std::vector<Descriptor>& descriptors) {
    const auto type = static_cast<uint8_t>(stream.codingType);
    // Private data is what its last descriptor that says makes it, as `PrivateTrackType` reads it.
    uint8_t tag = 0;
    for (const Descriptor& descriptor : descriptors) {
        if (descriptor.tag == kAc3Tag || descriptor.tag == kEnhancedAc3Tag || IsTeletext(descriptor) ||
            descriptor.tag == kVbiDataTag) {
            tag = descriptor.tag;
        }
    }
    for (const UnreadCoding& coding : kUnreadCodings) {
        // An entry with tag 0 matches by its stream_type alone, whatever the descriptors say.
        if (coding.streamType == type && (coding.descriptorTag == 0 || coding.descriptorTag == tag)) return &coding;
    }
    return nullptr;
}

}  // namespace

TrackType TrackTypeOfCoding(CodingType type) {
    // Private data falls to Unknown here, as its stream_type does not tell what it holds;
    // PrivateTrackType decides for it.
    switch (type) {
        case CodingType::Mpeg1Video: return TrackType::Mpeg1Video;
        case CodingType::Mpeg2Video: return TrackType::Mpeg2Video;
        case CodingType::Mpeg1Audio:
        case CodingType::Mpeg2Audio: return TrackType::MpegAudio;
        case CodingType::AdtsAudio: return TrackType::Aac;
        case CodingType::Mpeg4Video: return TrackType::Mpeg4Video;
        case CodingType::IpmpOrH264:
        case CodingType::H264: return TrackType::H264;
        case CodingType::Ac3: return TrackType::Ac3;
        case CodingType::DvdPcm: return TrackType::Lpcm;
        default: return TrackType::Unknown;
    }
}

// Can be called again with the same map or a later one: a stream whose id has a track already is
// passed over, but for the AC-3 case below. The search is made anew for each stream, since
// appending to a deque invalidates its iterators.
void CreateTracksFromProgramMap(const ProgramMap& map, uint16_t programNumber, std::deque<Mpeg2TrackInfo>& tracks) {
    // Tracks from this index on were added by this call. With 2 earlier tracks, one found at index
    // 2 or above was listed above in the same map and may be replaced; one from an earlier call is
    // left as it is.
    const size_t earlierTracks = tracks.size();
    for (const ElementaryStreamRecord& stream : map.streams) {
        const std::vector<Descriptor> descriptors = SplitDescriptors(stream.descriptors);
        const CodingType coding = stream.codingType;
        const TrackType type =
            coding == CodingType::PrivateData ? PrivateTrackType(descriptors) : TrackTypeOfCoding(coding);
        const auto existing = std::ranges::find(tracks, stream.id, &Mpeg2TrackInfo::streamId);
        // A map that lists a PID twice, as MPEG audio and again as private data with an AC-3 descriptor (as some
        // broadcasters write it), holds AC-3 there: the descriptor's word is taken.
        const bool listedAbove =
            existing != tracks.end() && existing - tracks.begin() >= static_cast<ptrdiff_t>(earlierTracks);
        if (listedAbove && existing->type == TrackType::MpegAudio && type == TrackType::Ac3) {
            // A new record drops the settings made for MPEG audio; the program and language are
            // kept, and the descriptors of the second entry may then replace the language.
            Mpeg2TrackInfo ac3(TrackType::Ac3, stream.id);
            ac3.programNumber = existing->programNumber;
            ac3.language = existing->language;
            *existing = std::move(ac3);
            for (const Descriptor& descriptor : descriptors) ApplyDescriptor(map, descriptor, *existing);
            continue;
        }
        if (type == TrackType::Unknown || existing != tracks.end()) continue;

        Mpeg2TrackInfo& track = tracks.emplace_back(type, stream.id);
        track.programNumber = programNumber;
        // The stream_type gives just the MPEG version; an audio stream descriptor, applied
        // afterwards, can narrow it to a layer.
        if (coding == CodingType::Mpeg1Audio) track.audio->streamType = AudioStreamType::Mpeg1Audio;
        if (coding == CodingType::Mpeg2Audio) track.audio->streamType = AudioStreamType::Mpeg2Audio;
        for (const Descriptor& descriptor : descriptors) ApplyDescriptor(map, descriptor, track);
    }
}

void ListUnreadStreams(const ProgramMap& map, uint16_t programNumber, std::vector<Mpeg2TrackInfo>& unread) {
    for (const ElementaryStreamRecord& stream : map.streams) {
        const std::vector<Descriptor> descriptors = SplitDescriptors(stream.descriptors);
        const UnreadCoding* coding = UnreadCodingOf(stream, descriptors);
        if (coding == nullptr || std::ranges::count(unread, stream.id, &Mpeg2TrackInfo::streamId) > 0) continue;

        Mpeg2TrackInfo& track = unread.emplace_back(TrackType::Unknown, stream.id);
        track.enabled = false;
        track.programNumber = programNumber;
        // For private data with an E-AC-3 descriptor this makes "E-AC-3 (stream_type 0x06,
        // descriptor_tag 0x7a)".
        track.unreadCoding = std::string(coding->name) + " (stream_type " + Hex(coding->streamType);
        if (coding->descriptorTag != 0) track.unreadCoding += ", descriptor_tag " + Hex(coding->descriptorTag);
        track.unreadCoding += ")";
        if (coding->video) {
            const bool hevc = coding->streamType == static_cast<uint8_t>(CodingType::Hevc);
            track.video.emplace().streamType = hevc ? VideoStreamType::Hevc : VideoStreamType::Unknown;
            continue;
        }
        track.audio.emplace();
        for (const Descriptor& descriptor : descriptors) {
            // Called directly, since ApplyDescriptor takes a language only for audio types and
            // this track's type is Unknown.
            if (descriptor.tag == kLanguageTag) ApplyLanguageDescriptor(descriptor.body, track);
        }
    }
}

// Of the descriptors, a language or a registration says nothing of what the stream holds; another one (a DVB
// subtitling descriptor, say) names something that is not read.
std::vector<uint16_t> UnnamedPrivateStreams(const ProgramMap& map) {
    const auto saysNothing = [](const Descriptor& descriptor) {
        return descriptor.tag == kLanguageTag || descriptor.tag == kRegistrationTag;
    };
    std::vector<uint16_t> pids;
    for (const ElementaryStreamRecord& stream : map.streams) {
        // With no descriptors at all, all_of is true and the stream counts as unnamed.
        const bool named = !std::ranges::all_of(SplitDescriptors(stream.descriptors), saysNothing);
        if (stream.codingType == CodingType::PrivateData && !named) pids.push_back(stream.id);
    }
    return pids;
}

// ISO/IEC 14496-3, 1.A.2.2: an ADTS frame at the start, and the syncword of the next where the payload reaches it.
bool CreateTrackFromPayload(const ProgramMap& map, uint16_t pid, uint16_t programNumber, Bytes payload,
                            std::deque<Mpeg2TrackInfo>& tracks) {
    constexpr int kAdtsLayer = 0;
    const auto entry = std::ranges::find(map.streams, pid, &ElementaryStreamRecord::id);
    const auto header = aac::ParseAdtsHeader(payload);
    // ADTS has its layer bits at 0, which tells it from MPEG audio, whose header starts with
    // similar sync bits. A frame length covers the header, so one below the header's size cannot
    // be real.
    if (entry == map.streams.end() || !header || header->fixed.layer != kAdtsLayer ||
        aac::SamplingFrequency(header->fixed.samplingFrequencyIndex) == 0 ||
        header->variable.frameLength < header->Size()) {
        return false;
    }
    // With a frame length of 400 in a payload of 1000, bytes 400 and 401 must be FF and Fx. A
    // frame that reaches the payload's end, or leaves one byte, is taken on its own header.
    const auto next = payload.subspan(std::min<size_t>(header->variable.frameLength, payload.size()));
    if (next.size() >= 2 && (next[0] != 0xFF || next[1] >> 4 != 0xF)) return false;

    // A map of just this stream, relabelled as ADTS, goes through the usual path, so its language
    // and the program's descriptors are applied as for other AAC tracks.
    ProgramMap adts{map.version, map.pcrPid, map.descriptors, {*entry}};
    adts.streams[0].codingType = CodingType::AdtsAudio;
    const size_t before = tracks.size();
    CreateTracksFromProgramMap(adts, programNumber, tracks);
    return tracks.size() > before;
}

}  // namespace qre::mpeg2systems
