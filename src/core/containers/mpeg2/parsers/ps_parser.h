// Parses MPEG-2 program streams, MPEG-1 system streams and bare sequences of PES packets.
#pragma once

#include <optional>

#include "core/containers/mpeg2/parsers/stream_parser.h"

namespace qre {

/// Tracks come from a program stream map that precedes them, or else from the stream ids. The first pack header
/// decides between MPEG-1 and MPEG-2 syntax; its clock gives the time stamps.
class Mpeg2PsParser : public StreamParser {
public:
    Mpeg2PsParser(BufferedReader& reader, SystemStreamType type);

    Status GetNextData(PacketRecord& packet) override;
    Status SetPosition(uint64_t position) override;
    Status GetTimeStamp(TimeStamp& stamp, uint64_t limit) override;
    /// By stream id, or the sub-stream id of private stream 1, as the tracks are known.
    void CollectPesTimes(uint64_t from, uint64_t limit, std::map<uint32_t, PesTimeRange>& ranges) override;
    bool ExpectsMoreTracks() const override;

private:
    enum class Outcome { Delivered, PassedOver, Malformed };

    /// Moves to the next unit that another follows directly; false if there is none nearby.
    bool Resync();
    /// The size of the unit that `head` begins; 0 if it begins none. A pack header sets the stream's type.
    size_t UnitSize(std::span<const uint8_t> head);
    double PackClock(std::span<const uint8_t> pack) const;
    Outcome ParseUnit(std::span<const uint8_t> unit, PacketRecord& packet);
    Outcome ParsePesPacket(std::span<const uint8_t> unit, PacketRecord& packet);
    Outcome Deliver(uint8_t id, std::span<const uint8_t> payload, FrameTimes times, PacketRecord& packet);
    int TrackFromStreamId(uint8_t id);

    bool mapRead_ = false;
    std::optional<double> firstClock_;
    double clockSpan_ = 0;
};

}  // namespace qre
