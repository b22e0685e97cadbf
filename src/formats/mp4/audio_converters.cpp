#include "formats/mp4/audio_converters.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/syntax/aac/adts.h"
#include "core/syntax/aac/audio_specific_config.h"
#include "core/syntax/common/frames_in_place.h"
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
    // Whether the headers that open `a` and `b` are of one stream.
    using SameStream = bool (*)(ByteSpan a, ByteSpan b);

    struct Frame {
        ByteSpan bytes;
        double time = qre::kUnknownTime;
        size_t passedOver = 0;  // The bytes before it, since the frame before, in which no frame began.
    };

    FrameCutter(Measure measure, size_t headerSize, SameStream sameStream = nullptr)
        : measure_(measure), sameStream_(sameStream), headerSize_(headerSize) {}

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

        Frame frame{rest().first(size), qre::kUnknownTime, std::exchange(passedOver_, 0)};
        if (!pieces_.empty() && pieces_.front().start <= position_) {
            frame.time = pieces_.front().time;
            pieces_.pop_front();
        }
        lastHeader_.assign(frame.bytes.begin(), frame.bytes.begin() + static_cast<ptrdiff_t>(headerSize_));
        position_ += size;
        return frame;
    }

    // All that is held, as one frame with the time of the piece that it begins in; nothing is held after. It stays
    // valid until the next `append`.
    std::optional<Frame> takeHeld() {
        if (heldSize() == 0) return std::nullopt;
        Frame frame{rest(), qre::kUnknownTime, std::exchange(passedOver_, 0)};
        if (!pieces_.empty() && pieces_.front().start <= position_) frame.time = pieces_.front().time;
        lastHeader_.assign(frame.bytes.begin(),
                           frame.bytes.begin() + static_cast<ptrdiff_t>(std::min(headerSize_, frame.bytes.size())));
        pieces_.clear();
        position_ = end_;
        synchronised_ = true;
        return frame;
    }

    // Passes over what is held, after bytes in which no frame began, where the next piece opens with a header of the
    // stream: a PES payload after damage begins with a frame.
    void resynchronise(ByteSpan next) {
        if (!lost() || measure_(next) == 0 || lastHeader_.empty() || !ofTheStream(next)) return;
        passedOver_ += heldSize();
        position_ = end_;
        synchronised_ = true;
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
        for (; heldSize() >= headerSize_; ++position_, ++passedOver_) {
            const size_t size = measure_(rest());
            if (size != 0 && !synchronised_ && !ofTheStream(rest())) {
                // A header of another stream than the frames before counts only where its frame ends at another
                // header among the bytes held: what fills or damages a stream often looks like one.
                if (size + headerSize_ > heldSize() || measure_(rest().subspan(size)) == 0) continue;
                synchronised_ = true;
                return size;
            }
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

    bool ofTheStream(ByteSpan bytes) const {
        return sameStream_ == nullptr || lastHeader_.empty() || sameStream_(bytes, lastHeader_);
    }

    Measure measure_;
    SameStream sameStream_;
    size_t headerSize_;
    Bytes lastHeader_;  // Of the last frame found.
    Bytes held_;
    std::deque<Piece> pieces_;  // Those whose time no frame has taken yet.
    uint64_t position_ = 0;     // Like `end_`, in bytes from the start of the stream.
    uint64_t end_ = 0;
    size_t passedOver_ = 0;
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

bool sameMpegAudioStream(ByteSpan a, ByteSpan b) {
    const auto first = qre::mpegaudio::ParseFrameHeader(a);
    const auto second = qre::mpegaudio::ParseFrameHeader(b);
    return first && second && first->SameStreamAs(*second);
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

// The length of the frame whose header of the stream of `first` opens `bytes`; 0 where none does.
size_t frameOf(ByteSpan bytes, const qre::mpegaudio::FrameHeader& first) {
    const auto header = qre::mpegaudio::ParseFrameHeader(bytes);
    return header && header->SameStreamAs(first) ? header->FrameBytes() : 0;
}

// Whether a frame of the stream of `first` follows the frame that opens `sample`, as its header measures it: right
// after it, or after a run of bytes in which no header begins, whatever they are. After such a run a header counts
// only where its frame ends at another or with the sample, as when a stream is searched.
bool frameFollows(ByteSpan sample, const qre::mpegaudio::FrameHeader& first) {
    const size_t end = first.FrameBytes();
    if (sample.size() <= end) return false;
    if (frameOf(sample.subspan(end), first) != 0) return true;
    for (size_t at = end + 1; at + qre::mpegaudio::kHeaderBytes <= sample.size(); ++at) {
        if (sample[at] != 0xFF) continue;
        const size_t size = frameOf(sample.subspan(at), first);
        if (size == 0 || size > sample.size() - at) continue;
        if (at + size == sample.size() || frameOf(sample.subspan(at + size), first) != 0) return true;
    }
    return false;
}

// Whether the bytes of `sample` after the frame that opens it, as its header measures it, may be its own: only a frame
// of layer III whose main data begins in it may run longer than its header gives (ISO/IEC 11172-3, 2.4.3.4.1), as
// where each frame of a file is packed with its own main data. A frame of layers I and II ends where its header says.
bool mayBePacked(ByteSpan sample, const qre::mpegaudio::FrameHeader& first) {
    return qre::mpegaudio::MainDataBegin(sample, first) == 0U;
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
            cutter_.resynchronise(input);
            const auto held = qre::mpegaudio::ParseFrameHeader(cutter_.rest());
            if (held && held->SameStreamAs(*header)) enqueue(*cutter_.takeHeld(), queue);
            if (cutter_.heldSize() == 0 && !framesAndZeros(input, *header, true)) {
                // A frame of MPEG audio is one sample: whole frames that follow it in the piece are samples of their
                // own, cut as a stream is, and the zeros after them go with none. Where the opening frame is whole,
                // the bytes between or after frames in which no header begins are no frame, whatever they are, as
                // where a PES payload is filled or damaged; but a frame packed with its own main data that no frame
                // follows keeps the rest of the piece.
                const auto following = framesAfterACutFrame(input, *header);
                if (following || (!frameFollows(input, *header) && mayBePacked(input, *header))) {
                    enqueue({input.first(following.value_or(input.size())), time}, queue);
                    if (!following) return Status::Ok;
                    input = input.subspan(*following);
                    time = qre::kUnknownTime;
                }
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
    void enqueue(const FrameCutter::Frame& frame, SampleQueue& queue) {
        const auto header = qre::mpegaudio::ParseFrameHeader(frame.bytes).value();
        const double duration = static_cast<double>(header.SamplesPerFrame()) / header.SampleRate();
        double time = frame.time;
        // Bytes in which no frame begins, inside a piece, stand for the frames whose place they took, as many as the
        // frame before would fill.
        if (time < 0 && frame.passedOver != 0 && followingTime_ >= 0 && lastFrameBytes_ != 0) {
            time = followingTime_ + qre::FramesInPlaceOf(frame.passedOver, lastFrameBytes_) * lastDuration_;
        }
        queue.push_back({Bytes(frame.bytes.begin(), frame.bytes.end()), time, SyncClass::Other, duration});
        if (time >= 0) followingTime_ = time;
        if (followingTime_ >= 0) followingTime_ += duration;
        lastFrameBytes_ = header.FrameBytes();
        lastDuration_ = duration;
    }

    FrameCutter cutter_{measureMpegAudioFrame, qre::mpegaudio::kHeaderBytes, sameMpegAudioStream};
    double followingTime_ = qre::kUnknownTime;  // Of the frame after the last, where it follows on.
    size_t lastFrameBytes_ = 0;                 // As the last frame's header gives; 0 for the free format.
    double lastDuration_ = 0;
};

}  // namespace

std::unique_ptr<SampleConverter> createAacConverter() {
    return std::make_unique<AacConverter>();
}

std::unique_ptr<SampleConverter> createMpegAudioConverter() {
    return std::make_unique<MpegAudioConverter>();
}

}  // namespace dazud::codecs::mp4
