/*
 * Turns held input chunks into audio pieces, in layers that build on each other. The base class
 * finds a header and drops what precedes it; the time-stamped class then settles the time of the
 * first piece and cuts at later chunks; the buffered class decides how far apart those cuts lie
 * and rearranges PCM bytes. A piece's times are fixed before its end is known, so they are held
 * from one call to the next until the cut.
 */
#include "core/containers/mpeg2/frames/audio_frame_constructors.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/containers/mpeg2/frames/audio_header.h"
#include "core/syntax/aac/adts.h"

namespace qre {
namespace {

/// A piece this large ends at the next chunk even if that has no time.
constexpr size_t kLargePiece = size_t{512} << 10;

void SwapWords(std::span<uint8_t> bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

/// DVD-Video stores the upper 16 bits of `samples` samples, then the remaining 4 or 8 bits of each.
std::vector<uint8_t> UnpackWideSamples(std::span<const uint8_t> bytes, size_t bits, size_t samples) {
    // For 20-bit stereo, 4 samples take 4 * 20 / 8 = 10 bytes: 8 with the upper bits, then 2 with
    // the low ones. They unpack to 12.
    const size_t blockSize = samples * bits / 8;
    std::vector<uint8_t> unpacked;
    unpacked.reserve(bytes.size() / blockSize * samples * 3);
    for (; bytes.size() >= blockSize; bytes = bytes.subspan(blockSize)) {
        const auto lowBits = bytes.subspan(2 * samples);
        for (size_t i = 0; i < samples; ++i) {
            // At 20 bits two samples share a byte, the first in its high half: 0xAB gives 0xA0,
            // then 0xB0.
            const auto low = static_cast<uint8_t>(bits == 24 ? lowBits[i] : lowBits[i / 2] << (i % 2 * 4) & 0xF0);
            unpacked.insert(unpacked.end(), {low, bytes[2 * i + 1], bytes[2 * i]});
        }
    }
    return unpacked;
}

// ISO/IEC 14496-3, 1.A.2.2: the seconds of the ADTS frames that fill `bytes`; nothing unless they fill it exactly.
std::optional<double> AdtsSeconds(std::span<const uint8_t> bytes) {
    double seconds = 0;
    while (!bytes.empty()) {
        const auto header = aac::ParseAdtsHeader(bytes);
        const int rate = header ? aac::SamplingFrequency(header->fixed.samplingFrequencyIndex) : 0;
        const auto length = static_cast<size_t>(header ? header->variable.frameLength : 0);
        // The lower bound on the length also ensures that every pass consumes bytes, so the loop
        // ends.
        if (rate == 0 || length < aac::kAdtsHeaderSize || length > bytes.size()) return std::nullopt;
        seconds += 1024.0 * header->variable.rawDataBlocks / rate;
        bytes = bytes.subspan(length);
    }
    return seconds;
}

}  // namespace

void AudioFrameConstructor::Reset() {
    FrameConstructor::Reset();
    // Before any header has been found, the first search simply goes on and may still fill in the
    // track.
    if (!headerFound_) return;
    resyncing_ = true;
    headerTimes_ = {};
}

bool AudioFrameConstructor::FindHeader() {
    if (HeaderFound()) return true;

    // Searching again must not change a description that has been handed out, so it fills a copy.
    std::optional<TrackInfo> scratch;
    if (resyncing_) scratch = track_;
    const AudioHeaderSearch search = ParseAudioHeader(Input(), Ended(), scratch ? *scratch : track_);
    // This must precede the drop, which discards these chunks. Times noted by a failed search stay
    // for the next call, when their chunk may be gone.
    for (const HeldChunk& chunk : Chunks()) {
        if (OffsetOf(chunk) > search.offset) break;
        if (chunk.times.Known()) headerTimes_ = chunk.times;
    }
    Drop(search.offset);
    if (resyncing_)
        resyncing_ = !search.found;
    else
        headerFound_ = search.found;
    return search.found;
}

std::optional<Frame> PureAudioFrameConstructor::GetFrame() {
    return FindHeader() ? FrameConstructor::GetFrame() : std::nullopt;
}

void TimeStampedAudioFrameConstructor::SoftReset() {
    AudioFrameConstructor::SoftReset();
    pieceTimes_.reset();
    // Chunk 0 begins the current piece, so the first that can end it is chunk 1.
    nextChunk_ = 1;
}

// As when the time of a stream's first PES packet is lost.
TimeStampedAudioFrameConstructor::Lead TimeStampedAudioFrameConstructor::TimeLeadingInput(FrameTimes& times) {
    const auto timed = std::ranges::find_if(Chunks(), [](const HeldChunk& chunk) { return chunk.times.Known(); });
    if (track_.type != TrackType::Aac || (timed == Chunks().end() && (Ended() || Input().size() > kLargePiece))) {
        Drop(Input().size());
        return Lead::Dropped;
    }
    if (timed == Chunks().end()) return Lead::Waits;

    const size_t size = OffsetOf(*timed);
    const auto seconds = AdtsSeconds(Input().first(size));
    // Frames that last longer than the chunk's time would put the start below zero. Otherwise, ten
    // frames of 1024 samples at 48000 Hz before a chunk at 5 s start at about 4.787 s.
    if (!seconds || *seconds > timed->times.start) {
        Drop(size);
        return Lead::Dropped;
    }
    times = {.start = timed->times.start - *seconds};
    return Lead::Timed;
}

bool TimeStampedAudioFrameConstructor::FindFirstPiece() {
    if (Input().empty()) return false;

    // An earlier search may have dropped a timed chunk and kept its times. The untimed input now
    // in front follows that time, so it must not be treated as leading input.
    const bool searching = !HeaderFound() && HeaderTimes().Known();
    std::optional<FrameTimes> leading;
    if (!searching && !Chunks().front().times.Known()) {
        FrameTimes times;
        const Lead lead = TimeLeadingInput(times);
        if (lead == Lead::Waits) return false;
        // What is left, if anything, begins with the timed chunk, so the second call does not come
        // here again.
        if (lead == Lead::Dropped) return !Input().empty() && FindFirstPiece();
        leading = times;
    }
    if (!FindHeader()) return false;

    const HeldChunk& first = Chunks().front();
    pieceTimes_ = leading ? *leading : first.times.Known() ? first.times : HeaderTimes();
    // Starts the piece on a block boundary: an offset of 24 with blocks of 10 bytes drops 4. With
    // a block size of 1 nothing goes.
    Drop(std::min(first.firstAudioFrame % BlockSize(), Input().size()));
    return true;
}

std::optional<Frame> TimeStampedAudioFrameConstructor::GetFrame() {
    if (!pieceTimes_ && !FindFirstPiece()) return std::nullopt;

    const auto wholeBlocks = [this](size_t size) { return size - size % BlockSize(); };
    // The index outlives the call, so chunks that did not end the piece are not examined again
    // when more input arrives.
    while (nextChunk_ < Chunks().size()) {
        const HeldChunk& chunk = Chunks()[nextChunk_++];
        const bool timedBreak = chunk.times.Known() && BeginsPiece(chunk.times.start - pieceTimes_->start);
        const size_t size = wholeBlocks(OffsetOf(chunk));
        if (size == 0 || (!timedBreak && size < kLargePiece)) continue;

        nextChunk_ = 1;
        // The exchange reads the chunk's times before `Cut` can discard the chunk. They become
        // those of the next piece, even if unknown after a cut made for size.
        return Cut(size, std::exchange(*pieceTimes_, chunk.times));
    }
    // Until the input ends, the last piece is held back, since a later chunk may still belong to
    // it. An incomplete block at the end is never handed out.
    const size_t rest = Ended() ? wholeBlocks(Input().size()) : 0;
    if (rest == 0) return std::nullopt;
    return Cut(rest, *pieceTimes_);
}

// `track.audio` must be set already, as the channel count is read here once. A negative duration
// counts as 0, so that any later time begins a new piece.
BufferedAudioFrameConstructor::BufferedAudioFrameConstructor(TrackInfo& track, double seconds, int pcmBitsPerSample)
    : TimeStampedAudioFrameConstructor(track),
      duration_(std::max(seconds, 0.0)),
      pcmBits_(pcmBitsPerSample),
      pcmChannels_(track.audio->channels) {}

size_t BufferedAudioFrameConstructor::BlockSize() const {
    if (pcmBits_ == 0) return 1;
    // Wide samples are stored in groups of two for each channel, which a cut must not split:
    // stereo takes 10 bytes at 20 bits and 12 at 24.
    return pcmBits_ == 16 ? 2 * pcmChannels_ : 2 * pcmChannels_ * pcmBits_ / 8;
}

std::optional<Frame> BufferedAudioFrameConstructor::GetFrame() {
    std::optional<Frame> piece = TimeStampedAudioFrameConstructor::GetFrame();
    // Pieces hold whole blocks, so neither conversion meets a partial sample or group.
    if (piece && pcmBits_ == 16) SwapWords(piece->bytes);
    if (piece && pcmBits_ > 16) piece->bytes = UnpackWideSamples(piece->bytes, pcmBits_, 2 * pcmChannels_);
    return piece;
}

}  // namespace qre
