#include "formats/mp4/audio_converters.h"

#include <algorithm>
#include <array>

#include "core/syntax/aac/adts.h"
#include "core/syntax/aac/audio_specific_config.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace dazud::codecs::mp4 {
namespace {

namespace aac = qre::aac;
using qre::Status;
using ByteSpan = std::span<const uint8_t>;

bool isNonZero(uint8_t byte) {
    return byte != 0;
}

// Finds whole frames in a stream that arrives in arbitrary pieces. As in a PES packet, the time of a piece belongs to
// the first frame that begins in it.
class FrameCutter {
public:
    // The length of the frame whose header opens `bytes`; 0 when there is no header.
    using Measure = size_t (*)(ByteSpan bytes);

    struct Frame {
        ByteSpan bytes;
        double time = qre::kUnknownTime;
    };

    FrameCutter(Measure measure, size_t headerSize) : measure_(measure), headerSize_(headerSize) {}

    void append(ByteSpan piece, double time) {
        held_.erase(held_.begin(), held_.end() - static_cast<ptrdiff_t>(heldSize()));
        held_.insert(held_.end(), piece.begin(), piece.end());
        pieces_.push_back({end_, end_ + piece.size(), time});
        end_ += piece.size();
    }

    // The frame stays valid until the next `append`.
    std::optional<Frame> next() {
        const size_t size = findFrame();
        while (!pieces_.empty() && pieces_.front().end <= position_) pieces_.pop_front();
        if (size == 0) return std::nullopt;

        Frame frame{rest().first(size)};
        if (!pieces_.empty() && pieces_.front().start <= position_) {
            frame.time = pieces_.front().time;
            pieces_.pop_front();
        }
        position_ += size;
        return frame;
    }

    // All that is held, as one frame with the time of the piece that it begins in; nothing is held after. It stays
    // valid until the next `append`.
    std::optional<Frame> takeHeld() {
        if (heldSize() == 0) return std::nullopt;
        Frame frame{rest()};
        if (!pieces_.empty() && pieces_.front().start <= position_) frame.time = pieces_.front().time;
        pieces_.clear();
        position_ = end_;
        synchronised_ = true;
        return frame;
    }

    size_t heldSize() const { return end_ - position_; }
    ByteSpan rest() const { return ByteSpan(held_).last(heldSize()); }
    // Whether the bytes held are too few to be the start of a frame, after others that were none.
    bool lost() const { return !synchronised_ && heldSize() < headerSize_; }

private:
    struct Piece {
        uint64_t start = 0;
        uint64_t end = 0;
        double time = qre::kUnknownTime;
    };

    // Skips to the next frame and gives its size; 0 until all of it is there.
    size_t findFrame() {
        for (; heldSize() >= headerSize_; ++position_) {
            const size_t size = measure_(rest());
            if (size > heldSize()) return 0;
            if (size != 0 && !synchronised_) {
                // Among other bytes a header counts only when its frame ends at another, or with the data, zeros
                // after it aside: no header begins with a zero byte.
                ByteSpan after = rest().subspan(size);
                after = after.subspan(std::ranges::find_if(after, isNonZero) - after.begin());
                if (!after.empty() && after.size() < headerSize_) return 0;
                synchronised_ = after.empty() || measure_(after) != 0;
            }
            synchronised_ &= size != 0;
            if (synchronised_) return size;
        }
        return 0;
    }

    Measure measure_;
    size_t headerSize_;
    Bytes held_;
    std::deque<Piece> pieces_;  // Those whose time no frame has taken yet.
    uint64_t position_ = 0;     // Like `end_`, in bytes from the start of the stream.
    uint64_t end_ = 0;
    bool synchronised_ = true;
};

size_t measureAdtsFrame(ByteSpan bytes) {
    const auto header = aac::ParseAdtsHeader(bytes);
    if (!header || header->fixed.layer != 0 || header->variable.frameLength <= header->Size()) return 0;
    return header->variable.frameLength;
}

size_t measureMpegAudioFrame(ByteSpan bytes) {
    const auto header = qre::mpegaudio::ParseFrameHeader(bytes);
    return header ? header->FrameBytes() : 0;
}

// An ADTS stream may begin inside a frame; an AudioSpecificConfig neither opens with a sync word nor holds frames.
bool looksLikeAdts(ByteSpan firstSample) {
    if (firstSample.front() == 0xFF) return true;
    FrameCutter cutter(measureAdtsFrame, aac::kAdtsHeaderSize);
    cutter.append(firstSample, qre::kUnknownTime);
    return cutter.next().has_value();
}

std::optional<aac::AudioSpecificConfig> configOfAdtsFrame(const aac::AdtsFixedHeader& header, ByteSpan frame) {
    aac::AudioSpecificConfig config;
    config.audioObjectType = aac::AdtsProfileToObjectType(header);
    config.samplingFrequencyIndex = header.samplingFrequencyIndex;
    config.channelConfiguration = header.channelConfiguration;
    if (config.channelConfiguration != 0) return config;

    config.ga.program = aac::ReadLeadingProgramConfig(frame);
    if (!config.ga.program) return std::nullopt;
    return config;
}

class AacConverter final : public SampleConverter {
public:
    Status convert(ByteSpan input, double time, SampleQueue& queue) override {
        if (framing_ == Framing::Unknown && !looksLikeAdts(input)) {
            takeRawConfiguration(input);
            return Status::Ok;
        }
        if (framing_ != Framing::Raw) return convertAdts(input, time, queue);
        queue.push_back({Bytes(input.begin(), input.end()), time, SyncClass::Other, blockDuration_});
        return Status::Ok;
    }

    void describe(SampleEntry& entry) const override {
        entry.kind = SampleEntry::Kind::Audio;
        entry.objectType = ObjectType::Mpeg4Audio;
        entry.decoderConfig = configBytes_;
        if (!adtsConfig_) return;
        entry.audio.channels = aac::GetChannelCountFromConfig(*adtsConfig_);
        entry.audio.sampleFrequency = adtsConfig_->CoreSampleRate();
        entry.audio.bitsPerSample = 16;
    }

private:
    enum class Framing { Unknown, Adts, Raw };

    void setSampleRate(int rate) { blockDuration_ = rate > 0 ? static_cast<double>(aac::kFrameLength) / rate : 0; }

    void takeRawConfiguration(ByteSpan bytes) {
        framing_ = Framing::Raw;
        configBytes_.assign(bytes.begin(), bytes.end());
        qre::BitReader bits(bytes);
        aac::AudioSpecificConfig config;
        if (aac::DecodeAudioSpecificConfig(bits, config)) setSampleRate(config.CoreSampleRate());
    }

    bool takeAdtsConfiguration(const aac::AdtsFixedHeader& header, ByteSpan frame) {
        std::array<uint8_t, 400> storage{};
        qre::BitWriter bits(storage);
        const auto config = configOfAdtsFrame(header, frame);
        if (!config || !aac::EncodeAudioSpecificConfig(bits, *config)) return false;
        const auto written = bits.Flush();
        configBytes_.assign(written.begin(), written.end());
        adtsConfig_ = config;
        setSampleRate(config->CoreSampleRate());
        return true;
    }

    Status convertAdts(ByteSpan input, double time, SampleQueue& queue) {
        framing_ = Framing::Adts;
        const size_t queued = queue.size();
        cutter_.append(input, time);
        while (const auto frame = cutter_.next()) {
            const aac::AdtsHeader header = aac::ParseAdtsHeader(frame->bytes).value();
            const ByteSpan payload = frame->bytes.subspan(header.Size());
            if (!adtsConfig_ && !takeAdtsConfiguration(header.fixed, frame->bytes)) return Status::Unsupported;
            const double duration = blockDuration_ * header.variable.rawDataBlocks;
            queue.push_back({Bytes(payload.begin(), payload.end()), frame->time, SyncClass::Other, duration});
        }
        return queue.size() == queued && cutter_.lost() ? Status::Unsupported : Status::Ok;
    }

    Framing framing_ = Framing::Unknown;
    FrameCutter cutter_{measureAdtsFrame, aac::kAdtsHeaderSize};
    std::optional<aac::AudioSpecificConfig> adtsConfig_;
    Bytes configBytes_;
    double blockDuration_ = 0;
};

// Whether `bytes`, fewer than a header's, may begin a header of the stream of `first`: the sync word, version, layer
// and sampling rate, as far as they go.
bool mayBeginHeaderOf(ByteSpan bytes, const qre::mpegaudio::FrameHeader& first) {
    constexpr uint32_t kSameStream = 0xFFFE0C00;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int shift = 24 - 8 * static_cast<int>(i);
        const auto mask = static_cast<uint8_t>(kSameStream >> shift);
        if ((bytes[i] & mask) != (static_cast<uint8_t>(first.word >> shift) & mask)) return false;
    }
    return true;
}

// Whether `bytes`, which begin with a header of the stream of `first`, are whole frames of that stream with nothing
// between or after them but zeros, as damage or a writer's padding leaves them at the end of a PES payload. Where
// `lastGoesOn`, the last frame may go on in the next piece.
bool framesAndZeros(ByteSpan bytes, const qre::mpegaudio::FrameHeader& first, bool lastGoesOn) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ByteSpan rest = bytes.subspan(at);
        // No header begins with a zero byte, so one after a frame is no part of the next.
        if (at > 0 && rest.front() == 0) {
            at += static_cast<size_t>(std::ranges::find_if(rest, isNonZero) - rest.begin());
            continue;
        }
        if (rest.size() < qre::mpegaudio::kHeaderBytes) return lastGoesOn && mayBeginHeaderOf(rest, first);
        const auto header = qre::mpegaudio::ParseFrameHeader(rest);
        if (!header || header->FrameBytes() == 0 || !header->SameStreamAs(first)) return false;
        at += header->FrameBytes();
    }
    return at == bytes.size() || lastGoesOn;
}

// Where whole frames of its stream begin, inside the frame that opens `sample` as its header measures it, and fill the
// rest of the sample, zeros aside: the opening frame is then cut short, and those after it are frames of their own.
// None where the opening frame fills the sample, as a frame packed with its own main data does.
std::optional<size_t> framesAfterACutFrame(ByteSpan sample, const qre::mpegaudio::FrameHeader& first) {
    const size_t end = std::min<size_t>(first.FrameBytes(), sample.size());
    for (size_t at = qre::mpegaudio::kHeaderBytes; at < end; ++at) {
        if (sample[at] == 0xFF && framesAndZeros(sample.subspan(at), first, false)) return at;
    }
    return std::nullopt;
}

class MpegAudioConverter final : public SampleConverter {
public:
    Status convert(ByteSpan input, double time, SampleQueue& queue) override {
        const auto header = qre::mpegaudio::ParseFrameHeader(input);
        // A frame of the free format does not state its length, so it has to arrive whole.
        if (header && header->FrameBytes() == 0 && cutter_.heldSize() == 0) {
            enqueue({input, time}, queue);
            return Status::Ok;
        }
        // A file may keep each frame with its own main data behind its side information (ISO/IEC 11172-3, 2.4.3.4.1,
        // where main_data_begin is 0), one sample a frame, in fewer or more bytes than its header gives. A frame that
        // the next sample does not go on with, but follows with a frame of the same stream, is whole as it is; and so
        // is a sample that opens with a header and is not cut by the headers, as a piece of a stream of frames is,
        // zeros between or after its frames aside.
        if (header && header->FrameBytes() != 0) {
            const auto held = qre::mpegaudio::ParseFrameHeader(cutter_.rest());
            if (held && held->SameStreamAs(*header)) enqueue(*cutter_.takeHeld(), queue);
            if (cutter_.heldSize() == 0 && !framesAndZeros(input, *header, true)) {
                // A frame of MPEG audio is one sample: whole frames that follow it in the piece are samples of their
                // own, cut as a stream is, and the zeros after them go with none.
                const auto following = framesAfterACutFrame(input, *header);
                enqueue({input.first(following.value_or(input.size())), time}, queue);
                if (!following) return Status::Ok;
                input = input.subspan(*following);
                time = qre::kUnknownTime;
            }
        }
        cutter_.append(input, time);
        while (const auto frame = cutter_.next()) enqueue(*frame, queue);
        return Status::Ok;
    }

    void describe(SampleEntry& entry) const override {
        entry.kind = SampleEntry::Kind::Audio;
        entry.objectType = ObjectType::Mpeg1Audio;
    }

private:
    static void enqueue(const FrameCutter::Frame& frame, SampleQueue& queue) {
        const auto header = qre::mpegaudio::ParseFrameHeader(frame.bytes).value();
        const double duration = static_cast<double>(header.SamplesPerFrame()) / header.SampleRate();
        queue.push_back({Bytes(frame.bytes.begin(), frame.bytes.end()), frame.time, SyncClass::Other, duration});
    }

    FrameCutter cutter_{measureMpegAudioFrame, qre::mpegaudio::kHeaderBytes};
};

}  // namespace

std::unique_ptr<SampleConverter> createAacConverter() {
    return std::make_unique<AacConverter>();
}

std::unique_ptr<SampleConverter> createMpegAudioConverter() {
    return std::make_unique<MpegAudioConverter>();
}

}  // namespace dazud::codecs::mp4
