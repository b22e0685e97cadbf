/*
 * Splits incoming audio pieces into samples for the multiplexer's buffer, so that a sample marked
 * as timing a packet normally begins at a frame header. Each piece joins the bytes held from the
 * last one, finishes a frame still open, and is then searched for headers. State carries over
 * between pieces, so they must come in stream order, with `Finish` last.
 */
#include "core/containers/mpeg2/mux/audio_frame_cutter.h"

#include <algorithm>
#include <utility>

#include "core/syntax/ac3/frame_header.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre::mpeg2systems {
namespace {

constexpr size_t kLongestHeader = std::max(ac3::kHeaderBytes, mpegaudio::kHeaderBytes);

}  // namespace

AudioFrame MeasureAudioFrame(CodingType type, std::span<const uint8_t> bytes) {
    if (type == CodingType::Ac3) {
        const auto header = ac3::ParseFrameHeader(bytes);
        if (header) return {header->FrameBytes(), static_cast<double>(ac3::kSamplesPerFrame) / header->SampleRate()};
    } else if (const auto header = mpegaudio::ParseFrameHeader(bytes)) {
        return {header->FrameBytes(), static_cast<double>(header->SamplesPerFrame()) / header->SampleRate()};
    }
    return {};
}

void AudioFrameCutter::Put(std::span<const uint8_t> piece, double time, MPEG2MuxerLinearBuffer& buffer) {
    // Offsets below this are bytes of an earlier piece, so a frame starting there must not take
    // this piece's time.
    const size_t pieceBegin = held_.size();
    held_.insert(held_.end(), piece.begin(), piece.end());
    const std::span<const uint8_t> bytes = held_;

    // With 300 bytes of a 1000-byte frame queued, 700 remain; a 500-byte piece then goes out
    // whole, unsearched, and leaves 200.
    size_t queued = std::min(restOfFrame_, bytes.size());
    restOfFrame_ -= queued;
    Queue(bytes.first(queued), -1.0, false, buffer);

    size_t at = queued;
    while (at + kLongestHeader <= bytes.size()) {
        const AudioFrame frame = MeasureAudioFrame(type_, bytes.subspan(at));
        if (frame.size == 0) {
            ++at;
            continue;
        }
        Queue(bytes.subspan(queued, at - queued), time, false, buffer);
        // Clearing `time` gives it to one frame only; later ones count on by `duration`.
        if (at >= pieceBegin && time >= 0) nextFrameTime_ = std::exchange(time, -1.0);

        const size_t present = std::min(frame.size, bytes.size() - at);
        Queue(bytes.subspan(at, present), nextFrameTime_, true, buffer);
        restOfFrame_ = frame.size - present;
        if (nextFrameTime_ >= 0) nextFrameTime_ += frame.duration;
        at += present;
        queued = at;
    }
    // Where no frames can be found, as in the free format, the pieces' own times must do.
    Queue(bytes.subspan(queued, at - queued), time, time >= 0, buffer);
    // Fewer than `kLongestHeader` bytes stay, too few to test for a header.
    held_.erase(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(at));
}

void AudioFrameCutter::Finish(MPEG2MuxerLinearBuffer& buffer) {
    Queue(held_, -1.0, false, buffer);
    held_.clear();
}

void AudioFrameCutter::Queue(std::span<const uint8_t> bytes, double time, bool timesPacket,
                             MPEG2MuxerLinearBuffer& buffer) const {
    if (bytes.empty()) return;

    const double duration = static_cast<double>(bytes.size()) / byteRate_;
    buffer.AddBytes(bytes);
    buffer.AddSample({.times = {time}, .duration = duration, .size = bytes.size(), .startsAccessUnit = timesPacket});
}

}  // namespace qre::mpeg2systems
