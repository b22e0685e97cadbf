/*
 * Walks a program stream or a run of bare PES packets unit by unit and hands out payloads with
 * their times and track. GetNextData finds a unit, UnitSize measures it and settles the stream
 * type on the first pack, ParseUnit sorts it by its code, and Deliver fills the packet. Tracks
 * come from a program stream map that precedes them or, without one, from the ids as they turn up.
 * The scans for time stamps and PES times move the same reader, so a caller must set the position
 * again to go back to where it was.
 */
#include "core/containers/mpeg2/parsers/ps_parser.h"

#include <algorithm>
#include <cmath>

#include "bitstream/byte_order.h"
#include "core/containers/mpeg2/parsers/pes_header.h"
#include "core/containers/mpeg2/parsers/program_map.h"

namespace qre {

using namespace mpeg2systems;

namespace {

using Bytes = std::span<const uint8_t>;

constexpr size_t kStartCodeSize = 4;
constexpr size_t kResyncRange = 65536;
/// ISO/IEC 13818-1, 2.5.2.3: no byte waits longer in the decoder, so streams that start together show up within this.
constexpr double kMaxBufferingDelay = 1.0;

bool IsUnitStart(Bytes bytes) {
    // Codes below the pack's belong to the inside of video streams or end the program, and do not
    // start a unit here.
    return HasStartCode(bytes) && bytes[3] >= kPackStartCode;
}

TrackType TrackTypeOfId(uint8_t id) {
    // The id is a stream_id or the first byte of a private stream 1 payload. A video id does not
    // tell the coding, so MPEG-2 stands as the assumption.
    if (kVideoStreamIds.Contains(id)) return TrackType::Mpeg2Video;
    if (kAudioStreamIds.Contains(id)) return TrackType::MpegAudio;
    if (kAc3SubStreamIds.Contains(id)) return TrackType::Ac3;
    if (kDtsSubStreamIds.Contains(id)) return TrackType::Dts;
    if (kPcmSubStreamIds.Contains(id)) return TrackType::Lpcm;
    if (kSubPictureIds.Contains(id)) return TrackType::SubPicture;
    return id == kPrivateStream2 ? TrackType::DvdNavigation : TrackType::Unknown;
}

/// What a sub-stream of private stream 1 carries behind its DVD-Video header: the sub-stream id and, for sound, the
/// number of frames and where the first begins, and PCM's format.
Bytes SubStreamPayload(uint8_t id, Bytes payload) {
    size_t header = 1;
    if (kAc3SubStreamIds.Contains(id) || kDtsSubStreamIds.Contains(id)) header = kAudioSubStreamHeaderSize;
    if (kPcmSubStreamIds.Contains(id)) header = 1 + kDvdPcmHeaderSize;
    return payload.subspan(std::min(header, payload.size()));
}

}  // namespace

// Bare PES packets have no pack to tell the syntax, so that type is taken from the caller; in the
// other cases the first pack decides it.
Mpeg2PsParser::Mpeg2PsParser(BufferedReader& reader, SystemStreamType type)
    : StreamParser(reader, type == SystemStreamType::Mpeg2Pes ? type : SystemStreamType::Unknown) {}

// Returns 0 when the unit cannot be measured. For a pack it also sets type_, which PackClock and
// the PES parsing go by, and from then on packs of the other kind get 0.
size_t Mpeg2PsParser::UnitSize(Bytes head) {
    if (head.size() < kUnitHeaderSize || !IsUnitStart(head)) return 0;
    if (head[3] != kPackStartCode) return kUnitHeaderSize + LoadBigEndian<uint16_t>(&head[4]);
    if (head.size() < kMpeg2PackHeaderSize) return 0;

    if (head[4] >> 6 == 0b01 && type_ != SystemStreamType::Mpeg1System) {
        type_ = SystemStreamType::Mpeg2Program;
        // The low three bits of the last fixed byte count the stuffing bytes: 0xFA adds 2.
        return kMpeg2PackHeaderSize + (head[kMpeg2PackHeaderSize - 1] & 7);
    }
    if (head[4] >> 4 == 0b0010 && type_ != SystemStreamType::Mpeg2Program) {
        type_ = SystemStreamType::Mpeg1System;
        return kMpeg1PackHeaderSize;
    }
    return 0;
}

// Zeros count toward no limit: a gap in a recording, or a file allocated ahead of its writing, holds any number of them
// (ISO/IEC 13818-1, 2.5.3.4 allows zero stuffing only before a pack, but no start code begins with more than two).
bool Mpeg2PsParser::Resync() {
    for (size_t offset = 0; offset < kResyncRange; ++offset) {
        reader_.SkipZeros(2);
        const Bytes head = reader_.Peek(kMpeg2PackHeaderSize);
        if (head.size() < kMpeg2PackHeaderSize) return false;

        // A start code can turn up by chance in a payload, so a unit counts only if another one
        // starts at its stated end. The last unit of a source therefore does not pass.
        if (const size_t size = UnitSize(head); size > kUnitHeaderSize) {
            const Bytes unit = reader_.Peek(size + kStartCodeSize);
            if (unit.size() > size && IsUnitStart(unit.subspan(size))) return true;
        }
        reader_.Skip(1);
    }
    return false;
}

Status Mpeg2PsParser::GetNextData(PacketRecord& packet) {
    while (IsUnitStart(reader_.Peek(kStartCodeSize)) || Resync()) {
        // ISO/IEC 13818-1, 2.5.3.5: a system header comes right after its pack header, and the next unit right after
        // it. One whose length says otherwise is damaged, and reading resumes at the next unit that it overlaps, as
        // ffmpeg's does; it would otherwise pass over whatever its length covers.
        const size_t size = UnitSize(reader_.Peek(kMpeg2PackHeaderSize));
        const Bytes withNext = reader_.Peek(size + kStartCodeSize);
        const bool followed = withNext.size() < size + kStartCodeSize || IsUnitStart(withNext.subspan(size));
        const Bytes unit = withNext.first(std::min(size, withNext.size()));
        const bool damaged = unit.empty() || (unit.size() > 3 && unit[3] == kSystemHeaderStartCode && !followed);
        // Parsed before the skip, so that Deliver records the position of the unit's first byte.
        const Outcome outcome = damaged ? Outcome::Malformed : ParseUnit(unit, packet);
        // A malformed unit's length is not believed: the loop searches for the next start from one
        // byte further on.
        reader_.Skip(outcome == Outcome::Malformed ? 1 : unit.size());
        if (outcome == Outcome::Delivered) return Status::Ok;
    }
    return Status::EndOfStream;
}

Mpeg2PsParser::Outcome Mpeg2PsParser::ParseUnit(Bytes unit, PacketRecord& packet) {
    const uint8_t code = unit[3];
    if (IsPesStreamId(code)) return ParsePesPacket(unit, packet);
    if (code == kPrivateStream2) return Deliver(code, unit.subspan(kUnitHeaderSize), {}, packet);

    if (code == kPackStartCode) {
        // The span is the widest distance from the first clock either way: 10.0, 10.4 and 9.7 make
        // 0.4. ExpectsMoreTracks reads it.
        if (!firstClock_) firstClock_ = PackClock(unit);
        clockSpan_ = std::max(clockSpan_, std::abs(PackClock(unit) - *firstClock_));
    } else if (code == kProgramStreamMap && !mapRead_ && tracks_.empty()) {
        // A map is used only ahead of the first track; once packets have created tracks by their
        // ids, it is passed over.
        const auto map = ParseProgramStreamMap(unit);
        if (!map) return Outcome::Malformed;
        CreateTracksFromProgramMap(*map, 0, tracks_);
        mapRead_ = true;
    }
    // A code above the padding stream's that no branch took counts as malformed, so reading goes
    // on one byte later and not behind its stated length.
    return code <= kPaddingStream ? Outcome::PassedOver : Outcome::Malformed;
}

Mpeg2PsParser::Outcome Mpeg2PsParser::ParsePesPacket(Bytes unit, PacketRecord& packet) {
    if (type_ == SystemStreamType::Unknown) return Outcome::Malformed;

    const bool isMpeg1 = type_ == SystemStreamType::Mpeg1System;
    const auto header = isMpeg1 ? ParseMpeg1PacketHeader(unit) : ParsePesHeader(unit);
    if (!header) return Outcome::Malformed;

    const Bytes payload = unit.subspan(header->size);
    // Private stream 1 of MPEG-2 carries several streams, told apart by the payload's first byte.
    // That byte is still part of the payload that Deliver gets.
    const bool hasSubStream = unit[3] == kPrivateStream1 && !isMpeg1 && !payload.empty();
    return Deliver(hasSubStream ? payload[0] : unit[3], payload, header->times, packet);
}

Mpeg2PsParser::Outcome Mpeg2PsParser::Deliver(uint8_t id, Bytes payload, FrameTimes times, PacketRecord& packet) {
    packet.track = payload.empty() ? kNoTrack : TrackFromStreamId(id);
    if (packet.track == kNoTrack) return Outcome::PassedOver;

    packet.chunk = {.times = times, .position = reader_.Position()};
    Mpeg2TrackInfo& track = tracks_[packet.track];
    if (track.type == TrackType::Ac3 || track.type == TrackType::Dts) {
        payload = payload.subspan(std::min(payload.size(), kAudioSubStreamHeaderSize));
    } else if (track.type == TrackType::Lpcm) {
        if (payload.size() <= kDvdPcmHeaderSize) return Outcome::PassedOver;
        ReadDvdPcmHeader(payload.subspan(1), track, packet.chunk);
        payload = payload.subspan(1 + kDvdPcmHeaderSize);
    }
    packet.payload = payload;
    packet.whole = payload;
    return Outcome::Delivered;
}

int Mpeg2PsParser::TrackFromStreamId(uint8_t id) {
    if (const int index = GetTrackByPid(id); index != kNoTrack) return index;

    // A stream that the map leaves out is listed, but as of no known kind.
    const TrackType type = mapRead_ ? TrackType::Unknown : TrackTypeOfId(id);
    // Without a map, an unknown id makes no track and its packets are passed over; with one, it
    // gets a track of type Unknown.
    if (type == TrackType::Unknown && !mapRead_) return kNoTrack;
    tracks_.emplace_back(type, id);
    return static_cast<int>(tracks_.size()) - 1;
}

Status Mpeg2PsParser::SetPosition(uint64_t position) {
    const Status status = StreamParser::SetPosition(position);
    if (status == Status::Ok && position > 0) Resync();
    return status;
}

double Mpeg2PsParser::PackClock(Bytes pack) const {
    const Bytes clock = pack.subspan(kStartCodeSize);
    // Right only once UnitSize has seen this pack, as that is what sets the type.
    return type_ == SystemStreamType::Mpeg2Program ? ReadScr27MHz(clock) : ReadTimeStamp90kHz(clock);
}

Status Mpeg2PsParser::GetTimeStamp(TimeStamp& stamp, uint64_t limit) {
    while (reader_.Position() < limit) {
        // A true result means a full header at hand and a size above 0, so head[3] below is in
        // range and each round moves on.
        if (!Resync()) return Status::EndOfStream;

        const Bytes head = reader_.Peek(kMpeg2PackHeaderSize);
        const size_t size = UnitSize(head);
        const bool isPack = head[3] == kPackStartCode;
        if (isPack) stamp = {PackClock(head), reader_.Position()};
        reader_.Skip(size);
        if (isPack) return Status::Ok;
    }
    return Status::SyncNotFound;
}

void Mpeg2PsParser::CollectPesTimes(uint64_t from, uint64_t limit, std::map<uint32_t, PesTimeRange>& ranges) {
    if (SetPosition(from) != Status::Ok) return;
    PesTimeCollector collector(ranges);
    while (reader_.Position() < limit && (IsUnitStart(reader_.Peek(kStartCodeSize)) || Resync())) {
        const size_t size = UnitSize(reader_.Peek(kMpeg2PackHeaderSize));
        const Bytes unit = reader_.Peek(size);
        // The last packet of a source that was cut short keeps its time, which reading gives its frames too.
        const bool whole = unit.size() == size || reader_.Position() + unit.size() == reader_.Size();
        if (size <= kUnitHeaderSize || !whole) {
            reader_.Skip(1);
            continue;
        }
        reader_.Skip(size);
        if (!IsPesStreamId(unit[3]) || unit[3] == kPaddingStream || type_ == SystemStreamType::Unknown) continue;

        const bool isMpeg1 = type_ == SystemStreamType::Mpeg1System;
        const auto header = isMpeg1 ? ParseMpeg1PacketHeader(unit) : ParsePesHeader(unit);
        if (!header || header->size >= unit.size()) continue;
        const Bytes payload = unit.subspan(header->size);
        const bool hasSubStream = unit[3] == kPrivateStream1 && !isMpeg1;
        // Chosen as in ParsePesPacket, so that times are gathered under the ids that tracks carry.
        const uint8_t id = hasSubStream ? payload[0] : unit[3];
        collector.Begin(id, header->times.start, hasSubStream ? SubStreamPayload(id, payload) : payload);
    }
}

bool Mpeg2PsParser::ExpectsMoreTracks() const {
    // With a first clock of 10.0, more tracks are expected until a clock lies 1 second or more
    // away. A map settles the list at once, and without a pack there is no clock to wait by.
    return firstClock_ && !mapRead_ && clockSpan_ < kMaxBufferingDelay;
}

}  // namespace qre
