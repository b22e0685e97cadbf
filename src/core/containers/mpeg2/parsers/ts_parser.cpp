/*
 * Turns transport packets, with or without an arrival stamp in front, into payloads that carry a
 * track index. `GetNextData` draws packets from `NextPacket`, which serves the replay queue before
 * the reader, and `Route` sends each to the association table, a program map or a track. Packets
 * of unknown PIDs are held while tables are incomplete and replayed once a table arrives, so that
 * data ahead of its map is not lost. `GetTimeStamp` and `CollectPesTimes` read straight from the
 * same reader and so move it; `SetPosition` must come before normal reading resumes at a chosen
 * place.
 */
#include "core/containers/mpeg2/parsers/ts_parser.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "bitstream/byte_order.h"
#include "core/containers/mpeg2/parsers/pes_header.h"
#include "core/syntax/ac3/frame_header.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre {

using namespace mpeg2systems;

namespace {

using Bytes = std::span<const uint8_t>;

/// Packets in a row whose sync bytes show where packets begin.
constexpr size_t kSyncPackets = 3;
// A 33-bit base, 6 reserved bits and a 9-bit extension: 48 bits.
constexpr size_t kPcrSize = 6;
/// Conditional access and the transport stream description.
constexpr IdRange kIgnoredPids{1, 2};
constexpr IdRange kTablePids{0, 0x1F};
constexpr uint16_t kAtscTablePid = 0x1FFB;

/// The index of the program whose map has `pid`, or the number of programs.
size_t FindProgram(const ProgramTable& table, uint16_t pid) {
    // A miss gives the size of the table, which callers compare with the size of their list of
    // maps; the two must stay equally long.
    return std::ranges::find(table.programs, pid, &ProgramTable::Program::mapPid) - table.programs.begin();
}

std::optional<uint16_t> FirstPidOfKind(std::span<const std::optional<ProgramMap>> maps, bool (*isKind)(TrackType)) {
    for (const auto& map : maps) {
        if (!map) continue;
        for (const ElementaryStreamRecord& stream : map->streams) {
            if (isKind(TrackTypeOfCoding(stream.codingType))) return stream.id;
        }
    }
    return std::nullopt;
}

}  // namespace

// Members are initialised in the order of their declaration, so the class must declare
// `prefixSize_` before `packetSize_`, which is computed from it.
Mpeg2TsParser::Mpeg2TsParser(BufferedReader& reader, SystemStreamType type, bool detectProgramChanges)
    : StreamParser(reader, type),
      prefixSize_(type == SystemStreamType::Mpeg2Transport ? 0 : kArrivalStampSize),
      packetSize_(prefixSize_ + kTsPacketSize),
      detectProgramChanges_(detectProgramChanges) {}

Status Mpeg2TsParser::Init() {
    // The extra packet size lets a first packet that follows the longest junk still be found.
    if (Synchronise(kLongestJunk + packetSize_) == Status::Ok) return Status::Ok;
    failure_ = "No transport packet begins in the first " + std::to_string(kLongestJunk) + " bytes.";
    return Status::InvalidStream;
}

// Looks for a packet start from the reader's position on and moves there. Without success the
// reader stays put, so the caller must skip something itself before it tries again.
Status Mpeg2TsParser::Synchronise(size_t range) {
    for (size_t offset = 0; offset < std::max(range, packetSize_); ++offset) {
        const size_t first = offset + prefixSize_;
        // Reaches just to the third sync byte. For plain packets at offset 5 that is 382 bytes,
        // with sync bytes wanted at 5, 193 and 381.
        const Bytes bytes = reader_.Peek(first + (kSyncPackets - 1) * packetSize_ + 1);
        // At least one whole packet must be left, however few follow it.
        if (bytes.size() < offset + packetSize_) return Status::EndOfStream;

        // Near the end there are fewer packets to ask.
        size_t at = first;
        while (at < bytes.size() && bytes[at] == kSyncByte) at += packetSize_;
        if (at >= bytes.size()) {
            // Stops at the arrival stamp, if there is one, and not at the sync byte, since packets
            // are read with their prefix.
            reader_.Skip(offset);
            return Status::Ok;
        }
    }
    return Status::Failed;
}

std::optional<Mpeg2TsParser::Packet> Mpeg2TsParser::ReadPacket(uint64_t limit) {
    // The limit applies to where a packet begins; one that begins before it is read whole.
    while (reader_.Position() < limit) {
        const Bytes whole = reader_.Peek(packetSize_);
        if (whole.size() < packetSize_) break;

        if (whole[prefixSize_] != kSyncByte) {
            // Zeros, as a gap in a recording or a file allocated ahead of its writing holds them, are passed over at
            // once, however many; the arrival stamp of the packet after them may begin with some.
            reader_.SkipZeros(prefixSize_);
            // Skipping a packet's length where no start is near keeps the loop moving through long
            // damage.
            if (Synchronise() != Status::Ok) reader_.Skip(packetSize_);
            continue;
        }
        const auto packet = ParsePacket(whole, reader_.Position());
        reader_.Skip(packetSize_);
        // Packets that `ParsePacket` turns down, such as null packets, are consumed and the search
        // goes on.
        if (packet) return packet;
    }
    return std::nullopt;
}

// ISO/IEC 13818-1, 2.4.3.2 and 2.4.3.4.
std::optional<Mpeg2TsParser::Packet> Mpeg2TsParser::ParsePacket(Bytes whole, uint64_t position) const {
    const Bytes bytes = whole.subspan(prefixSize_);
    constexpr uint8_t kDiscontinuityFlag = 0x80;
    // The PID is the low 13 bits of bytes 1 and 2: 40 11 is PID 0x11 with the unit start flag set.
    Packet packet{.position = position,
                  .pid = static_cast<uint16_t>(LoadBigEndian<uint16_t>(&bytes[1]) & kPidMask),
                  .unitStart = (bytes[1] & 0x40) != 0,
                  .hasPayload = (bytes[3] & 0x10) != 0,
                  .scrambled = (bytes[3] & 0x80) != 0,
                  .continuity = static_cast<uint8_t>(bytes[3] & 0x0F),
                  .whole = whole};
    const bool hasAdaptationField = bytes[3] & 0x20;
    if (packet.pid == kNullPid || kIgnoredPids.Contains(packet.pid)) return std::nullopt;
    // Neither an adaptation field nor a payload is a reserved combination with nothing to read.
    if (!hasAdaptationField && !packet.hasPayload) return std::nullopt;

    Bytes rest = bytes.subspan(kTsHeaderSize);
    if (hasAdaptationField) {
        const size_t length = rest[0];
        // Counts the length byte, the field and at least one byte of payload if one is flagged. Of
        // the 184 bytes after the header, the field may thus take 182 with a payload and 183
        // without.
        if (1 + length + (packet.hasPayload ? 1 : 0) > rest.size()) return std::nullopt;
        if (length > 0) packet.discontinuity = (rest[1] & kDiscontinuityFlag) != 0;
        // The field needs its flags byte and the six clock bytes, so a length of at least 7. A
        // length of 0 has not even flags.
        if (length > kPcrSize && (rest[1] & kPcrFlag)) packet.pcr = rest.subspan(2, kPcrSize);
        rest = rest.subspan(1 + length);
    }
    if (packet.hasPayload) packet.payload = rest;
    return packet;
}

// A packet merely views the reader's buffer, so whatever must outlast the next read is copied with
// its bytes.
Mpeg2TsParser::HeldPacket Mpeg2TsParser::Copy(const Packet& packet) const {
    HeldPacket held{.position = packet.position, .crcWaived = packet.crcWaived};
    std::ranges::copy(packet.whole.first(packetSize_), held.bytes.begin());
    return held;
}

// Parses the bytes anew, and the result views `held`, which must therefore outlive it.
std::optional<Mpeg2TsParser::Packet> Mpeg2TsParser::Restore(const HeldPacket& held) const {
    auto packet = ParsePacket(Bytes(held.bytes).first(packetSize_), held.position);
    if (packet) packet->crcWaived = held.crcWaived;
    return packet;
}

std::optional<Mpeg2TsParser::Packet> Mpeg2TsParser::NextPacket() {
    for (;;) {
        if (!replay_.empty()) {
            // Moved to a member first, because removing the queue's front would destroy the bytes
            // that the returned packet views.
            replaying_ = replay_.front();
            replay_.pop_front();
            if (auto packet = Restore(replaying_)) return packet;
            continue;
        }
        if (auto packet = ReadPacket()) return packet;
        // At the end of the source, sections turned down for their checksum get a last chance.
        // This happens once between seeks, so the loop ends.
        if (!AdoptRejectedSections()) return std::nullopt;
    }
}

bool Mpeg2TsParser::TablesIncomplete() const {
    // A table without programs counts as complete. A map that lists no streams is never stored, so
    // its program keeps the tables incomplete.
    return !table_ || std::ranges::any_of(maps_, [](const auto& map) { return !map.has_value(); });
}

void Mpeg2TsParser::Hold(const Packet& source) {
    // With the tables complete, an unknown PID will not be explained by a later map, so its
    // packets are dropped.
    if (!TablesIncomplete()) return;
    held_.push_back(Copy(source));
    // Adoption empties the held packets into the replay queue, leaving nothing to drop; otherwise
    // the oldest makes room.
    if (held_.size() * packetSize_ <= kMostHeldBytes || AdoptRejectedSections()) return;
    held_.pop_front();
}

// Held packets come before those still in the queue, whose routing made them held again.
void Mpeg2TsParser::ReplayHeld() {
    replay_.insert(replay_.begin(), held_.begin(), held_.end());
    held_.clear();
}

bool Mpeg2TsParser::AcceptsSection(const Packet& source, RejectedSections& rejected) const {
    // A section with a wrong checksum is still believed when the same payload comes twice running
    // on its PID, since chance damage would hardly repeat itself. The first copy is remembered and
    // turned down.
    if (source.crcWaived || SectionCrcHolds(source.payload)) return true;

    const auto last = rejected.find(source.pid);
    const auto before = last == rejected.end() ? std::nullopt : Restore(last->second);
    if (before && std::ranges::equal(before->payload, source.payload)) return true;
    // Comes after the comparison, as `before` views the bytes that this overwrites.
    rejected.insert_or_assign(source.pid, Copy(source));
    return false;
}

// They are read in their place among the held packets.
bool Mpeg2TsParser::AdoptRejectedSections() {
    if (rejectedAdopted_ || rejected_.empty() || !TablesIncomplete()) return false;
    rejectedAdopted_ = true;

    std::vector<HeldPacket> packets(held_.begin(), held_.end());
    for (auto& [pid, section] : rejected_) {
        // The waiver travels with the copy, so that `AcceptsSection` lets it through on replay.
        section.crcWaived = true;
        packets.push_back(section);
    }
    rejected_.clear();
    held_.clear();
    // The sort by position puts a map back ahead of the packets that followed it in the source.
    std::ranges::stable_sort(packets, {}, &HeldPacket::position);
    replay_.insert(replay_.begin(), packets.begin(), packets.end());
    return true;
}

Status Mpeg2TsParser::GetNextData(PacketRecord& packet) {
    // The old tracks are dropped one call late, so that the caller can still use them after the
    // `Warning`. The new association table stays; the maps are read afresh from their next
    // repetition.
    if (programsChanged_) {
        tracks_.clear();
        unreadTracks_.clear();
        trackStates_.clear();
        std::ranges::fill(maps_, std::nullopt);
        held_.clear();
        replay_.clear();
        unnamedStreams_.clear();
        programsChanged_ = false;
    }
    while (const auto source = NextPacket()) {
        packet.track = kNoTrack;
        packet.whole = source->whole;
        const Outcome outcome = Route(*source, packet);
        programsChanged_ = outcome == Outcome::ProgramsChanged;
        if (outcome != Outcome::PassedOver) return programsChanged_ ? Status::Warning : Status::Ok;
    }
    return Status::EndOfStream;
}

// Tables come first, since a map may stand on a PID that would otherwise be held as unknown. Table
// packets are delivered without a track.
Mpeg2TsParser::Outcome Mpeg2TsParser::Route(const Packet& source, PacketRecord& packet) {
    packet.chunk = {.position = source.position};
    if (source.pid == kPatPid) return ReadAssociation(source);
    if (table_) {
        const size_t program = FindProgram(*table_, source.pid);
        if (program < maps_.size()) return ReadMap(source, program);
    }
    packet.track = GetTrackByPid(source.pid);
    // Identification may add a track for this very packet, hence the second lookup.
    if (packet.track == kNoTrack && IdentifyPrivateStream(source)) packet.track = GetTrackByPid(source.pid);
    if (packet.track != kNoTrack) return ReadTrackPacket(source, packet);
    if (kTablePids.Contains(source.pid) || source.pid == kAtscTablePid) return Outcome::Delivered;
    Hold(source);
    return Outcome::PassedOver;
}

Mpeg2TsParser::Outcome Mpeg2TsParser::ReadAssociation(const Packet& source) {
    // Once known, the table is not parsed again unless changes matter.
    if (table_ && !detectProgramChanges_) return Outcome::Delivered;

    auto table =
        source.unitStart && AcceptsSection(source, rejected_) ? ParseProgramAssociation(source.payload) : std::nullopt;
    if (!table) return Outcome::PassedOver;
    if (table == table_) return Outcome::Delivered;

    const bool changed = table_.has_value();
    table_ = std::move(table);
    maps_.assign(table_->programs.size(), std::nullopt);
    // Nothing is replayed here, as the next `GetNextData` clears both queues along with the old
    // tracks.
    if (changed) return Outcome::ProgramsChanged;
    ReplayHeld();  // They may hold the maps.
    return Outcome::Delivered;
}

Mpeg2TsParser::Outcome Mpeg2TsParser::ReadMap(const Packet& source, size_t program) {
    std::optional<ProgramMap>& known = maps_[program];
    if (known && !detectProgramChanges_) return Outcome::Delivered;

    auto map = source.unitStart && AcceptsSection(source, rejected_) ? ParseProgramMap(source.payload) : std::nullopt;
    if (!map) return Outcome::PassedOver;
    if (known) return known->SameLayoutAs(*map) ? Outcome::Delivered : Outcome::ProgramsChanged;
    // Left unknown, so that a later map that does list streams can still fill it.
    if (map->streams.empty()) return Outcome::Delivered;

    // The held packets of its streams count from the first of them on.
    const uint64_t announcedAt = held_.empty() ? source.position : std::min(source.position, held_.front().position);
    CreateTracksFromProgramMap(*map, table_->programs[program].number, tracks_);
    ListUnreadStreams(*map, table_->programs[program].number, unreadTracks_);
    // Keeps the states parallel to the tracks: existing entries are untouched and the new tracks
    // get this start position.
    trackStates_.resize(tracks_.size(), {announcedAt, std::nullopt});
    for (const uint16_t pid : UnnamedPrivateStreams(*map)) unnamedStreams_.emplace(pid, UnnamedStream{program});
    known = std::move(map);
    // The tracks must exist by now, or the packets would be held once more.
    ReplayHeld();
    return Outcome::Delivered;
}

// 2.4.3.3: a packet may be sent twice in a row, the second time with the same continuity_counter and the same bytes,
// but for a new program clock reference. Only one such copy may follow, and a discontinuity indicator lets the counter
// repeat for another reason. A repeated counter before other bytes means lost packets, which are delivered as they
// come.
bool Mpeg2TsParser::TrackState::TakeDuplicate(const Packet& packet) {
    // Packets without a payload do not advance the counter, so they must not disturb the
    // comparison.
    if (!packet.hasPayload) return false;

    const bool duplicate =
        !packet.discontinuity && continuity == packet.continuity && std::ranges::equal(payload, packet.payload);
    if (duplicate) {
        // Forgetting the counter limits this to one copy: of three identical packets the second is
        // dropped and the third is delivered.
        continuity.reset();
    } else {
        continuity = packet.continuity;
        payload.assign(packet.payload.begin(), packet.payload.end());
    }
    return duplicate;
}

bool Mpeg2TsParser::ExpectsMoreTracks() const {
    // A stream that was examined in vain no longer counts, though later payloads may still
    // identify it.
    return std::ranges::any_of(unnamedStreams_, [](const auto& entry) { return !entry.second.examined; });
}

bool Mpeg2TsParser::IdentifyPrivateStream(const Packet& source) {
    // Needs a packet that begins a PES packet, because the payload after the header is what
    // reveals the coding.
    const auto unnamed = source.unitStart ? unnamedStreams_.find(source.pid) : unnamedStreams_.end();
    if (unnamed == unnamedStreams_.end() || !maps_[unnamed->second.program]) return false;
    const auto header = ParseTransportPesHeader(source.payload);
    if (!header) return false;

    unnamed->second.examined = true;
    const size_t program = unnamed->second.program;
    if (!CreateTrackFromPayload(*maps_[program], source.pid, table_->programs[program].number,
                                source.payload.subspan(header->size), tracks_)) {
        return false;
    }
    // Starting at this packet's own position lets `ReadTrackPacket` accept it right away.
    trackStates_.resize(tracks_.size(), {source.position, std::nullopt});
    unnamedStreams_.erase(unnamed);
    return true;
}

// A stream whose first PES packet begins with the header of an AC-3 syncframe (ATSC A/52 5.3) where the map says MPEG
// audio, or with that of an MPEG audio frame (ISO/IEC 11172-3 2.4.2.3) where it says AC-3, holds what its frames say.
void Mpeg2TsParser::TakeTheFramesWord(std::span<const uint8_t> payload, Mpeg2TrackInfo& track) {
    const bool ac3 = ac3::ParseFrameHeader(payload).has_value();
    const bool mpegAudio = mpegaudio::ParseFrameHeader(payload).has_value();
    TrackType type = track.type;
    if (track.type == TrackType::MpegAudio && ac3) type = TrackType::Ac3;
    if (track.type == TrackType::Ac3 && mpegAudio) type = TrackType::MpegAudio;
    if (type == track.type) return;
    // Built anew so that nothing set for the wrong coding remains; it is then moved into the same
    // element, which keeps references to the track valid.
    Mpeg2TrackInfo replaced(type, track.streamId);
    replaced.programNumber = track.programNumber;
    replaced.language = track.language;
    track = std::move(replaced);
}

// 2.4.3.3: a packet marked scrambled is read only where it shows itself clear, as one whose
// transport_scrambling_control is damaged does: where it begins a PES packet with a header, or goes on with one.
Mpeg2TsParser::Outcome Mpeg2TsParser::ReadTrackPacket(const Packet& source, PacketRecord& packet) {
    TrackState& state = trackStates_[packet.track];
    // Must precede the duplicate check, so that packets passed over here leave no trace in the
    // counter.
    if (source.scrambled && !source.unitStart && !state.pes) return Outcome::PassedOver;
    if (state.TakeDuplicate(source)) return Outcome::PassedOver;
    packet.payload = source.payload;
    if (source.unitStart && source.position >= state.announcedAt) {
        const auto header = ParseTransportPesHeader(source.payload);
        if (!header) {
            // Ends the unit, so that the scrambled packets after this one are passed over too.
            if (source.scrambled) state.pes.reset();
            return Outcome::PassedOver;
        }

        packet.chunk.times = header->times;
        packet.payload = packet.payload.subspan(header->size);
        // Done for the first PES packet with a header that the track gets, and not again after a
        // seek.
        if (!std::exchange(state.syncChecked, true)) TakeTheFramesWord(packet.payload, tracks_[packet.track]);
        if (Mpeg2TrackInfo& track = tracks_[packet.track]; track.type == TrackType::Lpcm) {
            if (packet.payload.size() < kDvdPcmHeaderSize) return Outcome::PassedOver;
            // Adds to the chunk before it is stored below, so the later packets of this PES packet
            // inherit what was read.
            ReadDvdPcmHeader(packet.payload, track, packet.chunk);
            packet.payload = packet.payload.subspan(kDvdPcmHeaderSize);
        }
        state.pes = packet.chunk;
    }
    // After a seek this passes over the rest of a PES packet whose beginning was not seen.
    if (!state.pes) return Outcome::PassedOver;

    // Every packet of a PES packet carries the position and times of its first one, not its own.
    packet.chunk = *state.pes;
    return Outcome::Delivered;
}

Status Mpeg2TsParser::SetPosition(uint64_t position) {
    for (TrackState& state : trackStates_) {
        // Without this, payload from the new place would pass as the continuation of the old PES
        // packet, or a packet read again would be dropped as a copy.
        state.pes.reset();
        state.continuity.reset();
    }
    held_.clear();
    replay_.clear();
    rejected_.clear();
    // Tracks, table and maps outlast a seek; a tables search still unfinished may adopt rejected
    // sections once more.
    rejectedAdopted_ = false;
    const Status status = StreamParser::SetPosition(position);

    // Reading goes on looking where no packet begins nearby.
    if (status == Status::Ok) std::ignore = Synchronise();
    return status;
}

std::optional<Mpeg2TsParser::ClockSource> Mpeg2TsParser::ChooseClockSource(uint64_t limit) {
    // Works on its own tables and rejected sections, so that looking for a clock creates no tracks
    // and leaves those of normal reading alone.
    RejectedSections rejected;
    std::optional<ProgramTable> table;
    while (!table || table->programs.empty()) {
        const auto packet = ReadPacket();
        if (!packet) return std::nullopt;
        if (packet->pid == kPatPid && packet->unitStart && AcceptsSection(*packet, rejected)) {
            table = ParseProgramAssociation(packet->payload);
        }
    }
    std::vector<std::optional<ProgramMap>> maps(table->programs.size());
    for (size_t mapsRead = 0; mapsRead < maps.size();) {
        const auto packet = ReadPacket(limit);
        if (!packet) return std::nullopt;

        const size_t program = FindProgram(*table, packet->pid);
        // A program is counted once, at its first readable map; repeats would otherwise end the
        // loop before the others are read.
        if (program == maps.size() || !packet->unitStart || maps[program]) continue;
        if (!AcceptsSection(*packet, rejected)) continue;
        maps[program] = ParseProgramMap(packet->payload);
        if (!maps[program]) continue;
        // The first map that names a clock PID settles it, whichever program it belongs to; the
        // rest need not be read.
        if (maps[program]->pcrPid != kNullPid) return ClockSource{maps[program]->pcrPid, true};
        ++mapsRead;
    }
    // With no program clock anywhere, PES times must do, audio before video.
    if (const auto pid = FirstPidOfKind(maps, IsAudio)) return ClockSource{*pid, false};
    if (const auto pid = FirstPidOfKind(maps, IsVideo)) return ClockSource{*pid, false};
    return std::nullopt;
}

Status Mpeg2TsParser::GetTimeStamp(TimeStamp& stamp, uint64_t limit) {
    // Kept for later calls once found. The search reads onward from the current position, so the
    // first reading comes from after the maps it needed.
    if (!clockSource_) clockSource_ = ChooseClockSource(limit);
    if (!clockSource_) return Status::Failed;

    while (const auto packet = ReadPacket(limit)) {
        if (packet->pid != clockSource_->pid) continue;

        double time = kUnknownTime;
        if (clockSource_->usesPcr) {
            if (!packet->pcr.empty()) time = ReadPcr27MHz(packet->pcr);
        } else if (const auto header = packet->unitStart ? ParsePesHeader(packet->payload) : std::nullopt) {
            time = header->times.end >= 0 ? header->times.end : header->times.start;
        }
        // Also passes over packets of the right PID that carry no clock.
        if (time < 0) continue;

        // The reader already stands behind this packet, so the next call finds the next reading.
        stamp = {time, packet->position};
        return Status::Ok;
    }
    return Status::Failed;
}

void Mpeg2TsParser::CollectPesTimes(uint64_t from, uint64_t limit, std::map<uint32_t, PesTimeRange>& ranges) {
    if (SetPosition(from) != Status::Ok) return;
    PesTimeCollector collector(ranges);
    std::map<uint16_t, uint8_t> continuity;  // By PID, of the last packet with a payload.
    while (const auto packet = ReadPacket(limit)) {
        // Table PIDs carry no PES packets, and a packet without a payload does not advance the
        // counter.
        if (packet->pid <= kTablePids.last || !packet->hasPayload) continue;
        // ISO/IEC 13818-1, 2.4.3.3: a packet sent twice keeps its continuity_counter; its payload counts once.
        const auto [last, first] = continuity.try_emplace(packet->pid, packet->continuity);
        // Compares just the counter, not the bytes as `TakeDuplicate` does: with counters 7, 7, 8
        // the second packet is left out.
        if (!first && last->second == packet->continuity && !packet->discontinuity) continue;
        last->second = packet->continuity;

        if (!packet->unitStart) {
            // The collector ignores this until the PID has had a time within the ranges.
            collector.Continue(packet->pid, packet->payload);
        } else if (const auto header = ParsePesHeader(packet->payload);
                   header && header->size <= packet->payload.size()) {
            collector.Begin(packet->pid, header->times.start, packet->payload.subspan(header->size));
        }
    }
}

}  // namespace qre
