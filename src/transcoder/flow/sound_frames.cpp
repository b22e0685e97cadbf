#include "transcoder/flow/sound_frames.h"

#include <algorithm>

#include "api/component_errors.h"
#include "core/syntax/aac/adts.h"
#include "core/syntax/aac/constants.h"
#include "core/syntax/ac3/frame_header.h"
#include "core/syntax/common/frames_in_place.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// A header is only taken for one where the next frame begins, or the bytes end: ISO/IEC 13818-1, 2.4.3.7 lets a PES
// payload begin with the rest of a frame, whose bytes may look like a header.
constexpr size_t kLongestHeader =
    std::max<size_t>({qre::aac::kAdtsHeaderSize, qre::ac3::kHeaderBytes, qre::mpegaudio::kHeaderBytes});

}  // namespace

bool SoundFrames::cuts(StreamType type) {
    return type == StreamType::AAC || type == StreamType::MPEG_Audio || type == StreamType::AC3;
}

// ISO/IEC 13818-7, 6.2 (ADTS); ISO/IEC 11172-3, 2.4.2.3 and ISO/IEC 13818-3 (MPEG audio); ATSC A/52, 5.4.1.4 (AC-3).
SoundFrames::Frame SoundFrames::measure(std::span<const uint8_t> bytes) const {
    if (type_ == StreamType::AAC) {
        const auto header = qre::aac::ParseAdtsHeader(bytes);
        const int rate = header ? qre::aac::SamplingFrequency(header->fixed.samplingFrequencyIndex) : 0;
        if (!header || rate <= 0 || header->variable.frameLength <= header->Size()) return {};
        return {static_cast<size_t>(header->variable.frameLength), 1024.0 * header->variable.rawDataBlocks / rate};
    }
    if (type_ == StreamType::AC3) {
        const auto header = qre::ac3::ParseFrameHeader(bytes);
        if (!header || header->FrameBytes() == 0 || header->SampleRate() == 0) return {};
        return {header->FrameBytes(), static_cast<double>(qre::ac3::kSamplesPerFrame) / header->SampleRate()};
    }
    const auto header = qre::mpegaudio::ParseFrameHeader(bytes);
    if (!header || header->FrameBytes() == 0 || header->SampleRate() == 0) return {};
    return {header->FrameBytes(), static_cast<double>(header->SamplesPerFrame()) / header->SampleRate()};
}

// ISO/IEC 11172-3, 2.4.2.3: the frames of one stream of MPEG audio keep their version, layer and sampling rate.
bool SoundFrames::ofTheStream(std::span<const uint8_t> bytes) const {
    if (type_ != StreamType::MPEG_Audio || lastHeader_.empty()) return true;
    const auto header = qre::mpegaudio::ParseFrameHeader(bytes);
    const auto last = qre::mpegaudio::ParseFrameHeader(lastHeader_);
    return header && last && header->SameStreamAs(*last);
}

RefPtr<MediaSample> SoundFrames::makeFrame(std::span<const uint8_t> bytes, double start, double seconds) const {
    auto frame = createMediaSample();
    frame->setBuffer(allocated(createMediaBuffer(bytes)));
    frame->setFlags(flags_);
    frame->setStartTime(start);
    frame->setEndTime(start >= 0 && seconds > 0 ? start + seconds : kNoTime);
    return frame;
}

void SoundFrames::put(const MediaSample& piece, std::deque<RefPtr<MediaSample>>& frames) {
    flags_ = piece.flags();
    const size_t pieceBegin = held_.size();
    held_.insert(held_.end(), piece.bytes().begin(), piece.bytes().end());
    const std::span<const uint8_t> bytes = held_;
    // The piece's time is that of the first frame that begins in it.
    double pieceTime = piece.startTime();
    double time = pieceBegin > 0 ? heldTime_ : pieceTime >= 0 ? pieceTime : nextTime_;

    size_t at = 0;
    while (at < bytes.size()) {
        // Where the frames are lost, as after a seek into a frame or in damage, the bytes up to the next header go
        // with what came before, or with the piece as it came.
        Frame frame = bytes.size() - at >= kLongestHeader ? measure(bytes.subspan(at)) : Frame{};
        // Among bytes that are no frame, a header of another stream than the frames before, as fill or damage may
        // hold, counts only where the next frame begins.
        const bool mayEnd = synchronised_ || ofTheStream(bytes.subspan(at));
        // A piece that opens with a header of the stream after such bytes begins a frame, as a PES payload after
        // damage does.
        const bool opensPiece = at == 0 && pieceBegin == 0 && !lastHeader_.empty() && mayEnd;
        const bool confirmed =
            frame.bytes > 0 &&
            (synchronised_ || opensPiece || (mayEnd && at + frame.bytes >= bytes.size()) ||
             (at + frame.bytes < bytes.size() && measure(bytes.subspan(at + frame.bytes)).bytes > 0));
        if (!confirmed) {
            if (bytes.size() - at < kLongestHeader && synchronised_) break;  // a header cut by the piece's end
            synchronised_ = false;
            size_t next = at + 1;
            while (next < bytes.size() &&
                   (bytes.size() - next < kLongestHeader || measure(bytes.subspan(next)).bytes == 0)) {
                ++next;
            }
            passedOver_ += next - at;
            if (next >= bytes.size()) {
                frames.push_back(makeFrame(bytes.subspan(at), time, 0));
                at = bytes.size();
                break;
            }
            frames.push_back(makeFrame(bytes.subspan(at, next - at), kNoTime, 0));
            at = next;
            continue;
        }
        if (at + frame.bytes > bytes.size()) break;
        if (at >= pieceBegin && pieceTime >= 0) {
            time = std::exchange(pieceTime, kNoTime);
        } else if (time >= 0 && passedOver_ != 0 && last_.bytes != 0) {
            // Bytes in which no frame begins stand for the frames whose place they took, as many as the frame before
            // would fill.
            time += qre::FramesInPlaceOf(passedOver_, last_.bytes) * last_.seconds;
        }
        passedOver_ = 0;
        frames.push_back(makeFrame(bytes.subspan(at, frame.bytes), time, frame.seconds));
        synchronised_ = true;
        time = time >= 0 ? time + frame.seconds : kNoTime;
        nextTime_ = time;
        last_ = frame;
        lastHeader_.assign(bytes.begin() + static_cast<ptrdiff_t>(at),
                           bytes.begin() + static_cast<ptrdiff_t>(at + std::min(frame.bytes, kLongestHeader)));
        at += frame.bytes;
    }
    // What remains begins a frame; its time is the piece's where it begins in the piece.
    if (at >= pieceBegin && pieceTime >= 0 && at < bytes.size()) time = pieceTime;
    heldTime_ = time;
    held_.erase(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(at));
}

void GatheredFrames::add(const MediaSample& frame) {
    if (bytes_.empty()) flags_ = frame.flags();
    bytes_.insert(bytes_.end(), frame.bytes().begin(), frame.bytes().end());
    if (start_ < 0) start_ = frame.startTime();
    end_ = frame.endTime();
}

RefPtr<MediaSample> GatheredFrames::take() {
    if (bytes_.empty()) return nullptr;
    auto sample = createMediaSample();
    sample->setBuffer(allocated(createMediaBuffer(bytes_)));
    sample->setFlags(flags_);
    sample->setStartTime(start_);
    sample->setEndTime(start_ >= 0 && end_ > start_ ? end_ : kNoTime);
    *this = {};
    return sample;
}

RefPtr<MediaSample> SoundFrames::takeRest() {
    if (held_.empty()) return nullptr;
    auto rest = makeFrame(held_, heldTime_, 0);
    held_.clear();
    return rest;
}

}  // namespace dazud::kestrune
