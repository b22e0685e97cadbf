#include <algorithm>
#include <climits>
#include <cmath>

#include "bitstream/byte_order.h"
#include "codecs/elementary/elementary_stream_reader.h"
#include "core/syntax/aac/adts.h"
#include "core/syntax/aac/speaker_layout.h"
#include "core/syntax/ac3/frame_header.h"
#include "core/syntax/channel_layout.h"
#include "core/syntax/dts/frame_header.h"
#include "core/syntax/mpegaudio/frame_header.h"
#include "core/syntax/mpegaudio/vbr_header.h"

namespace dazud::codecs {
namespace {

using Bytes = std::span<const uint8_t>;

// A search gives up after so many bytes without a sync word, or so many in all. Zeros count toward neither.
constexpr size_t kMaxBytesWithoutSync = 0x80000;
constexpr size_t kMaxSkippedBytes = 0xA00000;

struct AudioHeader {
    size_t frameBytes;
    uint32_t samples;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t bitRate;
    StreamSubType subType = StreamSubType::None;
    uint32_t channelLayout = 0;
    const char* unread = nullptr;  // What the stream is, where its frames are found but not read.
};

struct AudioFormat {
    StreamType type;
    uint16_t syncWord;
    uint16_t syncMask;
    size_t headerBytes;
    std::optional<AudioHeader> (*parse)(Bytes);
    int framesToSynchronise;  // So many valid headers in a row end a search.
    bool searchesAtStart;
    // Of a format that does not search at its start: how far a stream whose first bytes are no sync word is searched
    // for a run of frames, the longest frame, so that damage to the first sync word loses only its frame; 0 for none.
    size_t searchesFirstFrame = 0;
    void (*describeFromFrame)(Bytes frame, AudioHeader& header) = nullptr;  // What the first frame adds to its header.
    bool (*carriesNoSound)(Bytes frame) = nullptr;  // Of the first frame: one that an encoder put there for players.
    const char* (*unread)(Bytes header) = nullptr;  // Why a sound header of a kind that is not read is passed over.
    bool (*sameStream)(Bytes header, Bytes other) = nullptr;  // Whether two headers agree where every frame's must.
};

std::optional<AudioHeader> parseMpegAudio(Bytes bytes) {
    constexpr StreamSubType kLayers[] = {StreamSubType::MPEG_Audio_Layer1, StreamSubType::MPEG_Audio_Layer2,
                                         StreamSubType::MPEG_Audio_Layer3};
    const auto header = qre::mpegaudio::ParseFrameHeader(bytes);
    if (!header) return std::nullopt;
    return AudioHeader{header->FrameBytes(), header->SamplesPerFrame(), header->SampleRate(),
                       header->Channels(),   header->BitRate(),         kLayers[header->layer - 1]};
}

// A/52, Annex E: E-AC-3 is framed by a syntax of its own, which tells its frames apart from AC-3's by bsid. Its
// frames are found, so that the stream is described as what it is; they are not decoded. A dependent substream's
// frame adds channels to the frame before it, and no time.
std::optional<AudioHeader> parseEnhancedAc3(Bytes bytes) {
    const auto header = qre::ac3::ParseEnhancedFrameHeader(bytes);
    if (!header) return std::nullopt;
    const bool dependent = header->strmtyp == qre::ac3::EnhancedFrameHeader::kDependent;
    const uint32_t sampleRate = header->SampleRate();
    return AudioHeader{
        .frameBytes = header->FrameBytes(),
        .samples = dependent ? 0 : header->Samples(),
        .sampleRate = sampleRate,
        .channels = header->Channels(),
        .bitRate = static_cast<uint32_t>(uint64_t{8} * header->FrameBytes() * sampleRate / header->Samples()),
        .channelLayout = qre::ac3::ChannelLayoutOf(header->acmod, header->lfeon),
        .unread = "E-AC-3"};
}

std::optional<AudioHeader> parseAc3(Bytes bytes) {
    constexpr size_t kBsidByte = 5;
    if (bytes.size() > kBsidByte && bytes[kBsidByte] >> 3 >= qre::ac3::kFirstEnhancedBsid) {
        return parseEnhancedAc3(bytes);
    }
    const auto header = qre::ac3::ParseFrameHeader(bytes);
    if (!header) return std::nullopt;
    return AudioHeader{.frameBytes = header->FrameBytes(),
                       .samples = qre::ac3::kSamplesPerFrame,
                       .sampleRate = header->SampleRate(),
                       .channels = header->Channels(),
                       .bitRate = header->BitRate(),
                       .channelLayout = header->ChannelLayout()};
}

std::optional<AudioHeader> parseDts(Bytes bytes) {
    const auto header = qre::dts::ParseFrameHeader(bytes);
    if (!header) return std::nullopt;
    return AudioHeader{header->frameBytes, header->samplesPerFrame, header->sampleRate, header->Channels(),
                       header->bitRate / 1000 * 1000};
}

std::optional<AudioHeader> parseAdts(Bytes bytes) {
    constexpr uint32_t kSamplesPerBlock = 1024;
    const auto header = qre::aac::ParseAdtsHeader(bytes);
    if (!header || header->fixed.layer != 0 || header->variable.frameLength < header->Size()) return std::nullopt;
    const int channels = header->fixed.channelConfiguration == 7 ? 8 : header->fixed.channelConfiguration;
    return AudioHeader{
        .frameBytes = static_cast<size_t>(header->variable.frameLength),
        .samples = header->variable.rawDataBlocks * kSamplesPerBlock,
        .sampleRate = static_cast<uint32_t>(qre::aac::SamplingFrequency(header->fixed.samplingFrequencyIndex)),
        .channels = static_cast<uint32_t>(channels),
        .bitRate = 0,
        .subType = StreamSubType::AAC_ADTS,
        .channelLayout = qre::MpegChannelLayout(channels)};
}

// Under channel_configuration 0 the channels are those of a program_config_element (ISO/IEC 14496-3), which encoders
// put at the start of the first frame.
void describeAdtsProgram(Bytes frame, AudioHeader& header) {
    if (header.channels != 0) return;
    const auto program = qre::aac::ReadLeadingProgramConfig(frame);
    if (!program) return;
    header.channels = static_cast<uint32_t>(program->ChannelCount());
    header.channelLayout = qre::aac::SpeakerMask(qre::aac::BuildLayoutFromPce(*program));
}

// ISO/IEC 13818-7, 6.2.1: the fixed header is the same in every frame; the decoder holds profile and sampling
// frequency to it.
bool sameAdtsStream(Bytes header, Bytes other) {
    constexpr uint8_t kProfileAndRate = 0xFC;
    return header[0] == other[0] && (header[1] & 0xFE) == (other[1] & 0xFE) &&
           (header[2] & kProfileAndRate) == (other[2] & kProfileAndRate);
}

// The "Xing", "Info" or "VBRI" frame in front of layer III is silent; players pass over it, and a copy into a file
// of its own keeps it. Its own fields, such as the encoder's delay and padding, are not read.
bool isMpegAudioHeaderFrame(Bytes frame) {
    return qre::mpegaudio::FindVbrHeader(frame).has_value();
}

// ISO/IEC 11172-3, 2.4.2.3: a bitrate_index of 0 is the free format, whose frames do not state their length.
const char* whyMpegAudioIsUnread(Bytes bytes) {
    const auto header = qre::mpegaudio::ParseFrameHeader(bytes);
    if (!header || header->bitRateIndex != 0 || header->SampleRate() == 0) return nullptr;
    return "Free-format MPEG audio (bitrate_index 0) is not read from an elementary stream: its frames do not state "
           "their length.";
}

constexpr AudioFormat kMpegAudio = {.type = StreamType::MPEG_Audio,
                                    .syncWord = 0xFFE0,
                                    .syncMask = 0xFFE0,
                                    .headerBytes = qre::mpegaudio::kHeaderBytes,
                                    .parse = parseMpegAudio,
                                    .framesToSynchronise = 5,
                                    .searchesAtStart = true,
                                    .carriesNoSound = isMpegAudioHeaderFrame,
                                    .unread = whyMpegAudioIsUnread};
// ATSC A/52 5.4.1.3, 5.4.2.1: fscod and bsid, which give the sampling rate, are the same in every syncframe.
bool sameAc3Stream(Bytes header, Bytes other) {
    constexpr size_t kFscodByte = 4;
    constexpr size_t kBsidByte = 5;
    return header[kFscodByte] >> 6 == other[kFscodByte] >> 6 && header[kBsidByte] >> 3 == other[kBsidByte] >> 3;
}

// A/52, E.1.2.2: a bsid of E-AC-3 in frames that do not follow each other as E-AC-3's do.
const char* whyAc3IsUnread(Bytes header) {
    constexpr size_t kBsidByte = 5;
    const uint32_t bsid = header[kBsidByte] >> 3;
    if (bsid < qre::ac3::kFirstEnhancedBsid || bsid > qre::ac3::kLastEnhancedBsid) return nullptr;
    return "The stream is Enhanced AC-3 (bsid 11 to 16), which is not decoded.";
}

// A/52, Table 5.18 and E.1.2.2: an AC-3 frame has at most 1920 words, an E-AC-3 frame, by its 11-bit frmsiz, 2048.
constexpr size_t kLongestAc3Frame = 4096;

constexpr AudioFormat kAc3 = {.type = StreamType::AC3,
                              .syncWord = qre::ac3::kSyncWord,
                              .syncMask = 0xFFFF,
                              .headerBytes = qre::ac3::kHeaderBytes,
                              .parse = parseAc3,
                              .framesToSynchronise = 2,
                              .searchesAtStart = false,
                              .searchesFirstFrame = kLongestAc3Frame,
                              .unread = whyAc3IsUnread,
                              .sameStream = sameAc3Stream};
// ETSI TS 102 114, 5.3.1: FSIZE, of 14 bits, is the frame's length less one.
constexpr size_t kLongestDtsFrame = 16384;

constexpr AudioFormat kDts = {.type = StreamType::DTS,
                              .syncWord = qre::dts::kSyncWord >> 16,
                              .syncMask = 0xFFFF,
                              .headerBytes = qre::dts::kHeaderBytes,
                              .parse = parseDts,
                              .framesToSynchronise = 1,
                              .searchesAtStart = false,
                              .searchesFirstFrame = kLongestDtsFrame};
constexpr AudioFormat kAdts = {.type = StreamType::AAC,
                               .syncWord = 0xFFF0,
                               .syncMask = 0xFFF0,
                               .headerBytes = qre::aac::kAdtsHeaderSize,
                               .parse = parseAdts,
                               .framesToSynchronise = 3,
                               .searchesAtStart = false,
                               .searchesFirstFrame = qre::aac::kAdtsMaxFrameLength,
                               .describeFromFrame = describeAdtsProgram,
                               .sameStream = sameAdtsStream};

class AudioStreamReader final : public ElementaryStreamReader {
public:
    explicit AudioStreamReader(const AudioFormat& format) : format_(format) {}

    std::optional<Frame> next(ByteWindow& input) override {
        const bool search = streamInfo_ ? !headerAt(input, 0) : format_.searchesAtStart;
        if (search && !synchronise(input)) {
            lostAt_ = searchGaveUpAt_;
            return std::nullopt;
        }
        // A stream that begins with a damaged frame begins at the next run of frames, as long as it begins with a
        // sync word at all; without any run, the first frame is all there is. One that begins with no sync word, as
        // where the first frame's is damaged, begins at a run of frames within the longest frame of the format, or
        // is no stream of it.
        std::optional<AudioHeader> header = framedHeaderAt(input, !search && !streamInfo_);
        if (!header && !search && !streamInfo_ && startsWithSync(input)) {
            const int64_t start = input.position();
            if (synchronise(input)) {
                header = framedHeaderAt(input, false);
            } else if (input.seek(start)) {
                // But a frame of a kind that is not read is no stream on its own word.
                header = headerAt(input, 0);
                if (header && header->unread) header.reset();
            }
        } else if (!header && !search && !streamInfo_ && format_.searchesFirstFrame > 0) {
            const int64_t start = input.position();
            if (synchronise(input, format_.searchesFirstFrame)) {
                header = framedHeaderAt(input, false);
            } else if (!input.seek(start)) {
                return std::nullopt;
            }
        }
        if (!header || input.peek(header->frameBytes).size() < header->frameBytes) return std::nullopt;

        if (!streamInfo_) {
            // The stream is described by its first frame of sound: a header frame may be coded at any rate.
            const Bytes frame = input.peek(header->frameBytes).first(header->frameBytes);
            if (format_.carriesNoSound && format_.carriesNoSound(frame)) {
                headerFrame_.assign(frame.begin(), frame.end());
                input.skip(header->frameBytes);
                return next(input);
            }
            // A first header that the two frames after it contradict, where they agree, is damaged: the stream
            // begins with them, as a decoder that follows their format finds.
            if (disagreesWithRunAfter(input, header->frameBytes)) {
                input.skip(header->frameBytes);
                return next(input);
            }
            AudioHeader described = *header;
            // Looking at the frames after it has moved the window's bytes.
            const Bytes firstFrame = input.peek(header->frameBytes).first(header->frameBytes);
            if (format_.describeFromFrame) format_.describeFromFrame(firstFrame, described);
            // A frame that leaves its channels to the decoder (ADTS channel_configuration 0 without a
            // program_config_element) is described by the next one that states them.
            if (described.channels == 0) {
                if (const auto following = headerAt(input, header->frameBytes); following && following->channels > 0) {
                    described.channels = following->channels;
                    described.channelLayout = following->channelLayout;
                }
            }
            describe(described);
        }
        if (header->sampleRate != sampleRate_) {
            timeAtRateChange_ = now();
            sampleRate_ = header->sampleRate;
            samples_ = 0;
        }
        const double startTime = now();
        samples_ += header->samples;
        noteBitRate(*header);
        return Frame{header->frameBytes, startTime, now()};
    }

private:
    double now() const { return timeAtRateChange_ + static_cast<double>(samples_) / sampleRate_; }

    std::optional<AudioHeader> headerAt(ByteWindow& input, size_t offset) const {
        const Bytes bytes = input.peek(offset + format_.headerBytes);
        if (bytes.size() < offset + format_.headerBytes) return std::nullopt;
        const std::optional<AudioHeader> header = format_.parse(bytes.subspan(offset));
        return header && header->frameBytes >= format_.headerBytes && header->sampleRate > 0 ? header : std::nullopt;
    }

    // The header here, its length mended where a run of frames begins inside the frame that it claims (damage, which a
    // decoder that reads the frame's own syntax passes over). Where neither the end of the data nor a header follows
    // the frame, the length stands, and the search after it finds the next frame; but an `unconfirmed` first frame,
    // which no search has found to begin a run, is not taken.
    std::optional<AudioHeader> framedHeaderAt(ByteWindow& input, bool unconfirmed) const {
        std::optional<AudioHeader> header = headerAt(input, 0);
        if (!header || endsWhereFrameFollows(input, header->frameBytes)) return header;
        if (const std::optional<size_t> end = runWithin(input, header->frameBytes)) {
            header->frameBytes = *end;
            return header;
        }
        return unconfirmed ? std::nullopt : header;
    }

    bool startsWithSync(ByteWindow& input) const {
        const Bytes bytes = input.peek(2);
        return bytes.size() >= 2 && (qre::LoadBigEndian<uint16_t>(bytes.data()) & format_.syncMask) == format_.syncWord;
    }

    // Whether a frame of `frameBytes` from here fits the data and is followed by a header or by the end of the data.
    bool endsWhereFrameFollows(ByteWindow& input, size_t frameBytes) const {
        const size_t available = input.peek(frameBytes + format_.headerBytes).size();
        if (available < frameBytes) return false;
        return available < frameBytes + format_.headerBytes || headerAt(input, frameBytes).has_value();
    }

    // The first offset after this frame's header and before `frameBytes` at which a run of frames begins, of two at
    // least, so that a sync word in the frame's data is not taken for one.
    std::optional<size_t> runWithin(ByteWindow& input, size_t frameBytes) const {
        const size_t end = std::min(frameBytes, input.peek(frameBytes).size());
        for (size_t offset = format_.headerBytes; offset + 2 <= end; ++offset) {
            const Bytes bytes = input.peek(offset + 2);
            if (bytes.size() < offset + 2) return std::nullopt;
            const bool sync =
                (qre::LoadBigEndian<uint16_t>(bytes.data() + offset) & format_.syncMask) == format_.syncWord;
            if (sync && startsRunOfFrames(input, offset, std::max(2, format_.framesToSynchronise))) return offset;
        }
        return std::nullopt;
    }

    // Whether `count` valid frames (by default the format's) follow each other from `offset`, or as many as the data
    // holds. Frames of a kind that is not read, which no decoder will check, need a longer run.
    bool startsRunOfFrames(ByteWindow& input, size_t offset = 0, int count = 0) const {
        constexpr int kUnreadRun = 4;
        int needed = count > 0 ? count : format_.framesToSynchronise;
        for (int frames = 0; frames < needed; ++frames) {
            const size_t available = input.peek(offset + format_.headerBytes).size();
            if (available < offset + format_.headerBytes) return frames > 1 || (frames == 1 && available >= offset);
            const std::optional<AudioHeader> header = headerAt(input, offset);
            if (!header) return false;
            if (frames == 0 && header->unread) needed = std::max(needed, kUnreadRun);
            offset += header->frameBytes;
        }
        return true;
    }

    // Skips to the next run of frames, passing over at most `limit` bytes. The search that has no limit of its own
    // passes over zeros, as a gap in a recording or a file allocated ahead of its writing holds them, whatever their
    // number (no sync word begins with one), and only the other bytes count toward its limits; where those end it,
    // before the end of the data, `searchGaveUpAt_` says where it began.
    bool synchronise(ByteWindow& input, size_t limit = kMaxSkippedBytes) {
        const bool passesZeros = limit == kMaxSkippedBytes;
        const int64_t from = input.position();
        searchGaveUpAt_.reset();
        size_t withoutSync = 0;
        for (size_t skipped = 0; skipped < limit && withoutSync < kMaxBytesWithoutSync; ++skipped) {
            if (passesZeros) input.skipZeros();
            const Bytes bytes = input.peek(2);
            if (bytes.size() < 2) return false;
            const bool sync = (qre::LoadBigEndian<uint16_t>(bytes.data()) & format_.syncMask) == format_.syncWord;
            if (sync && startsRunOfFrames(input)) return true;
            if (sync && !refusal_ && format_.unread) {
                const Bytes header = input.peek(format_.headerBytes);
                if (header.size() >= format_.headerBytes) refusal_ = format_.unread(header.first(format_.headerBytes));
            }
            withoutSync = sync ? 0 : withoutSync + 1;
            input.skip(1);
        }
        if (passesZeros) searchGaveUpAt_ = from;
        return false;
    }

    // A stream whose frames differ in bit rate is described by their average so far.
    void noteBitRate(const AudioHeader& header) {
        bytes_ += header.frameBytes;
        if (bytes_ == header.frameBytes) firstBitRate_ = header.bitRate;
        variable_ = variable_ || header.bitRate != firstBitRate_;
        if (variable_ && now() > 0) {
            const double average = std::round(8.0 * static_cast<double>(bytes_) / now());
            streamInfo_->setBitrate(static_cast<int32_t>(std::min<double>(average, INT32_MAX)));
        }
    }

    // Whether the header here disagrees with the one at `offset`, which agrees with the one after it.
    bool disagreesWithRunAfter(ByteWindow& input, size_t offset) const {
        if (!format_.sameStream) return false;
        const auto next = headerAt(input, offset);
        if (!next || !headerAt(input, offset + next->frameBytes)) return false;
        const Bytes bytes = input.peek(offset + next->frameBytes + format_.headerBytes);
        const Bytes first = bytes.first(format_.headerBytes);
        const Bytes second = bytes.subspan(offset, format_.headerBytes);
        const Bytes third = bytes.subspan(offset + next->frameBytes, format_.headerBytes);
        return !format_.sameStream(first, second) && format_.sameStream(second, third);
    }

    void describe(const AudioHeader& header) {
        const auto audio = createAudioStreamInfo();
        audio->setStreamType(format_.type);
        audio->setStreamSubType(header.subType);
        audio->setBitrate(static_cast<int32_t>(header.bitRate));
        audio->setBitsPerSample(16);
        audio->setSampleRate(static_cast<int32_t>(header.sampleRate));
        audio->setChannels(static_cast<int32_t>(header.channels));
        audio->setChannelLayout(static_cast<int32_t>(header.channelLayout));
        if (header.unread) audio->setUnreadFormat(header.unread);
        streamInfo_ = audio;
    }

    const AudioFormat& format_;
    std::optional<int64_t> searchGaveUpAt_;
    double timeAtRateChange_ = 0;
    uint32_t sampleRate_ = 1;
    uint64_t samples_ = 0;
    uint64_t bytes_ = 0;  // Of the frames of sound.
    uint32_t firstBitRate_ = 0;
    bool variable_ = false;
};

}  // namespace

std::unique_ptr<ElementaryStreamReader> createMpaStreamReader() {
    return std::make_unique<AudioStreamReader>(kMpegAudio);
}

std::unique_ptr<ElementaryStreamReader> createAc3StreamReader() {
    return std::make_unique<AudioStreamReader>(kAc3);
}

std::unique_ptr<ElementaryStreamReader> createDtsStreamReader() {
    return std::make_unique<AudioStreamReader>(kDts);
}

std::unique_ptr<ElementaryStreamReader> createAdtsFrameReader() {
    return std::make_unique<AudioStreamReader>(kAdts);
}

}  // namespace dazud::codecs
