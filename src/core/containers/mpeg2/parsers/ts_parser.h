// Parses MPEG-2 transport streams of 188-byte packets, or of 192-byte ones with their prefix.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "core/containers/mpeg2/parsers/program_map.h"
#include "core/containers/mpeg2/parsers/stream_parser.h"

namespace qre {

/// A track exists from its program's map on. The packets of one PES packet are one chunk, and those of the tables
/// belong to no track. Continuity counters serve only to drop a track's duplicate packets; a lost packet goes
/// unnoticed.
///
/// While a table is still to come, as when the first one is lost or damaged, the packets of PIDs that no table names
/// are held, up to `kMostHeldBytes`, and read once the tables name them. A table whose CRC_32 fails is damaged and
/// waits for the next; it is read only when the same bytes come again (a writer that gets the CRC wrong), or when
/// the source ends or the held packets reach their bound without an intact one.
class Mpeg2TsParser : public StreamParser {
public:
    /// Of bytes before the first packet, as a recording that was started or cut in the middle of a packet has them.
    static constexpr size_t kLongestJunk = 3072;
    /// Of the packets held while tables are still to come; beyond it the oldest are dropped.
    static constexpr size_t kMostHeldBytes = size_t{4} << 20;

    /// Without `detectProgramChanges` the first tables hold for the whole stream.
    Mpeg2TsParser(BufferedReader& reader, SystemStreamType type, bool detectProgramChanges);

    /// `InvalidStream` when no packet begins in the first `kLongestJunk` bytes.
    Status Init() override;
    Status GetNextData(PacketRecord& packet) override;
    Status SetPosition(uint64_t position) override;
    /// The PCRs of the first program that has them, or else the PES times of its audio or video.
    Status GetTimeStamp(TimeStamp& stamp, uint64_t limit) override;
    void CollectPesTimes(uint64_t from, uint64_t limit, std::map<uint32_t, PesTimeRange>& ranges) override;
    /// While a stream of private data that no descriptor names has not had its first PES packet looked at.
    bool ExpectsMoreTracks() const override;

private:
    struct Packet {
        uint64_t position = 0;
        uint16_t pid = 0;
        bool unitStart = false;
        bool hasPayload = false;
        bool discontinuity = false;
        bool scrambled = false;
        bool crcWaived = false;  // A section that is read although its CRC fails.
        uint8_t continuity = 0;
        std::span<const uint8_t> pcr;  // Empty without one.
        std::span<const uint8_t> payload;
        std::span<const uint8_t> whole;
    };
    struct TrackState {
        /// Whether `packet` repeats the last packet with a payload, and is not to be read again.
        bool TakeDuplicate(const Packet& packet);

        uint64_t announcedAt = 0;           // The position of its map; earlier packets never count.
        std::optional<InputChunk> pes;      // The PES packet in progress.
        std::optional<uint8_t> continuity;  // Of the last packet with a payload, unless a duplicate followed it.
        std::vector<uint8_t> payload;       // Of that packet.
        bool syncChecked = false;           // Whether its first PES packet's payload has been looked at.
    };
    /// A packet set aside, with a copy of its bytes.
    struct HeldPacket {
        uint64_t position = 0;
        std::array<uint8_t, mpeg2systems::kArrivalStampSize + mpeg2systems::kTsPacketSize> bytes{};
        bool crcWaived = false;
    };
    using RejectedSections = std::map<uint16_t, HeldPacket>;  // By PID: the last one whose CRC failed.
    struct ClockSource {
        uint16_t pid = 0;
        bool usesPcr = false;
    };
    enum class Outcome { Delivered, PassedOver, ProgramsChanged };

    /// Moves to where `kSyncPackets` packets in a row begin, within `range` bytes.
    Status Synchronise(size_t range = 0);
    /// The next valid packet that begins before `limit`.
    std::optional<Packet> ReadPacket(uint64_t limit = kNoLimit);
    std::optional<Packet> ParsePacket(std::span<const uint8_t> whole, uint64_t position) const;
    /// The next packet to route: a held one that the tables now name, else the next one read.
    std::optional<Packet> NextPacket();
    HeldPacket Copy(const Packet& packet) const;
    std::optional<Packet> Restore(const HeldPacket& held) const;
    bool TablesIncomplete() const;
    void Hold(const Packet& source);
    /// Routes the held packets again before the next one is read.
    void ReplayHeld();
    /// Whether the section that `source` starts is to be read: its CRC holds, or it repeats the last one of its PID
    /// that `rejected` keeps.
    bool AcceptsSection(const Packet& source, RejectedSections& rejected) const;
    /// Queues the sections rejected for their CRC, once, when tables are still missing; false if there are none.
    bool AdoptRejectedSections();
    Outcome Route(const Packet& source, PacketRecord& packet);
    Outcome ReadAssociation(const Packet& source);
    Outcome ReadMap(const Packet& source, size_t program);
    Outcome ReadTrackPacket(const Packet& source, PacketRecord& packet);
    /// Gives a stream of private data that no descriptor names a track, if the PES packet that `source` begins shows
    /// what it holds.
    bool IdentifyPrivateStream(const Packet& source);
    static void TakeTheFramesWord(std::span<const uint8_t> payload, Mpeg2TrackInfo& track);
    std::optional<ClockSource> ChooseClockSource(uint64_t limit);

    size_t prefixSize_;
    size_t packetSize_;
    bool detectProgramChanges_;
    bool programsChanged_ = false;
    std::optional<mpeg2systems::ProgramTable> table_;
    std::vector<std::optional<mpeg2systems::ProgramMap>> maps_;  // One for each program.
    std::vector<TrackState> trackStates_;
    std::optional<ClockSource> clockSource_;
    std::deque<HeldPacket> held_;
    std::deque<HeldPacket> replay_;
    HeldPacket replaying_;  // The held packet whose bytes the last one handed out shows.
    RejectedSections rejected_;
    struct UnnamedStream {
        size_t program = 0;
        bool examined = false;  // Whether a PES packet of it has been looked at.
    };
    std::map<uint16_t, UnnamedStream> unnamedStreams_;  // By PID: the streams of unnamed private data.
    bool rejectedAdopted_ = false;
};

}  // namespace qre
