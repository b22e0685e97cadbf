/*
 * Holds what the parsers share: reading an elementary stream in blocks, seeking, finding a track
 * by its id, and collecting the times of PES packets. An elementary stream gets its single track
 * on the first `GetNextData`, which for MPEG audio also walks the whole source once to learn its
 * duration and then returns to where it was. `PesTimeCollector` is fed in source order and keeps
 * one range for each id.
 */
#include "core/containers/mpeg2/parsers/stream_parser.h"

#include <algorithm>

#include "core/containers/mpeg2/systems_syntax.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre {
namespace {

TrackType ElementaryTrackType(SystemStreamType type) {
    switch (type) {
        case SystemStreamType::MpegAudio: return TrackType::MpegAudio;
        case SystemStreamType::Mpeg2Video: return TrackType::Mpeg2Video;
        case SystemStreamType::Mpeg4Video: return TrackType::Mpeg4Video;
        case SystemStreamType::H261: return TrackType::H261;
        case SystemStreamType::H263: return TrackType::H263;
        case SystemStreamType::H264: return TrackType::H264;
        default: return TrackType::Unknown;
    }
}

/// The header of a frame whose length is known, `offset` bytes ahead.
std::optional<mpegaudio::FrameHeader> PeekAudioHeader(BufferedReader& reader, size_t offset) {
    constexpr uint32_t kReservedEmphasis = 2;
    const auto bytes = reader.Peek(offset + mpegaudio::kHeaderBytes);
    const auto header = mpegaudio::ParseFrameHeader(bytes.subspan(std::min(offset, bytes.size())));
    // A size of 0 is refused because the frame count skips by it and would never advance; the
    // reserved emphasis weeds out chance sync patterns.
    return header && header->FrameBytes() > 0 && header->emphasis != kReservedEmphasis ? header : std::nullopt;
}

}  // namespace

Status StreamParser::GetNextData(PacketRecord& packet) {
    if (tracks_.empty()) {
        const Mpeg2TrackInfo& track = tracks_.emplace_back(ElementaryTrackType(type_), 0);
        const Status status = track.type == TrackType::MpegAudio ? CountMpegAudioFrames() : Status::Ok;
        if (status != Status::Ok) return status;
    }
    return ReadBlock(packet, kBlockSize);
}

Status StreamParser::ReadBlock(PacketRecord& packet, size_t size) {
    const auto block = reader_.Peek(size);
    // The position is taken before the skip, so it is that of the block's first byte. The record
    // is filled even at the end, with empty views.
    packet = {0, {.position = reader_.Position(), .verbatim = true}, block, block};
    reader_.Skip(block.size());
    return block.empty() ? Status::EndOfStream : Status::Ok;
}

Status StreamParser::SetPosition(uint64_t position) {
    // A size of 0 stands for an unknown size. Otherwise a position past the end is brought back to
    // the end.
    if (reader_.Size() == 0 && position != 0) return Status::Ok;
    return reader_.Seek(std::min(position, reader_.Size()));
}

int StreamParser::GetTrackByPid(uint32_t id) const {
    int index = 0;
    for (const Mpeg2TrackInfo& track : tracks_) {
        if (track.streamId == id) return index;
        ++index;
    }
    return kNoTrack;
}

Status StreamParser::CountMpegAudioFrames() {
    if (reader_.Size() == 0) return Status::Ok;

    const uint64_t start = reader_.Position();
    std::optional<mpegaudio::FrameHeader> first;
    uint64_t frames = 0;
    while (!reader_.Peek(1).empty()) {
        const auto header = PeekAudioHeader(reader_, 0);
        if (header && !first) {
            // A header fixes the stream's format once a matching one follows right where its frame
            // ends, so a lone frame gives no duration.
            const auto next = PeekAudioHeader(reader_, header->FrameBytes());
            if (next && next->SameStreamAs(*header)) first = header;
        }
        const bool counts = header && first && header->SameStreamAs(*first);
        frames += counts;
        // Anything that does not match is crossed one byte at a time until the next matching
        // header. After that, 1000 frames of 1152 samples at 44100 Hz make 26.12 seconds.
        reader_.Skip(counts ? header->FrameBytes() : 1);
    }
    if (first) {
        duration_ = static_cast<float>(frames * first->SamplesPerFrame()) / static_cast<float>(first->SampleRate());
    }
    return reader_.Seek(start);
}

void PesTimeCollector::Begin(uint32_t id, double time, std::span<const uint8_t> payload) {
    if (time < 0) {
        // Without a time, the packet's payload belongs with the last packet that had one.
        Continue(id, payload);
        return;
    }
    PesTimeRange& range = ranges_[id];
    const auto before = previous_.find(id);
    // ISO/IEC 13818-1, 2.4.3.7: a wrap of the clock within the window leaves the times after it on from those before.
    const double near = before != previous_.end() ? before->second : range.first;
    // The first time of an id has nothing to be unwrapped against. Where an earlier window filled
    // the range, its first time serves.
    if (near >= 0) time = mpeg2systems::UnwrapClock(time, near);
    // Falling times, as reordered pictures have, are no step: 0, 0.12, 0.04, 0.08 rise by 0.12 and
    // then 0.04, so the step is 0.04.
    if (before != previous_.end() && time > before->second && (range.step == 0 || time - before->second < range.step)) {
        range.step = time - before->second;
    }
    previous_[id] = time;
    if (range.first < 0 || time < range.first) range.first = time;
    if (time > range.last) range.last = time;

    if (range.opening < 0) range.opening = time;
    range.closing = time;
    // Must be noted before `Continue` adds this packet's own payload.
    range.bytesBeforeClosing = range.bytes;
    range.lastPayload.clear();
    range.lastPayloadCut = false;
    Continue(id, payload);
}

void PesTimeCollector::Continue(uint32_t id, std::span<const uint8_t> payload) {
    const auto found = ranges_.find(id);
    if (found == ranges_.end()) return;  // Nothing with a time yet.

    PesTimeRange& range = found->second;
    range.bytes += payload.size();
    // Once cut, it stays cut until the next time, as later payload would otherwise be kept with a
    // hole before it.
    if (range.lastPayloadCut) return;
    if (range.lastPayload.size() + payload.size() > PesTimeRange::kMostLastPayloadBytes) {
        range.lastPayload = {};
        range.lastPayloadCut = true;
        return;
    }
    range.lastPayload.insert(range.lastPayload.end(), payload.begin(), payload.end());
}

}  // namespace qre
