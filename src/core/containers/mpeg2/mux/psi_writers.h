// The packets of a transport stream that belong to no track: its tables and Blu-ray's separate clock.
#pragma once

#include <cstdint>
#include <span>

#include "core/containers/mpeg2/mux/packet_bytes.h"
#include "core/containers/mpeg2/mux/track_plan.h"

namespace qre {

/// The one program of a multiplex.
struct ProgramLayout {
    bool bluRay = false;
    uint16_t transportStreamId = 0;
    uint16_t programNumber = 0;
    uint16_t pmtPid = 0;
    uint16_t pcrPid = 0;
    std::span<const mpeg2systems::TrackPlan> tracks;
};

/// Repeats a table of one section, version 0, in one packet.
class TableWriter {
public:
    /// Whether the section fits a packet; if not, it must not be written.
    bool Fits() const;
    void WriteChunk(mpeg2systems::PacketBytes& out);

protected:
    /// `body` is all between last_section_number and the CRC.
    TableWriter(uint16_t pid, uint8_t tableId, uint16_t tableIdExtension, const mpeg2systems::PacketBytes& body);

private:
    uint16_t pid_;
    uint8_t continuity_ = 0;
    mpeg2systems::PacketBytes section_;
};

/// The program association table (ISO/IEC 13818-1, 2.4.4.3).
class PATTableWriter : public TableWriter {
public:
    explicit PATTableWriter(const ProgramLayout& program);
};

/// The program map table (2.4.4.8).
class PMTTableWriter : public TableWriter {
public:
    explicit PMTTableWriter(const ProgramLayout& program);
};

/// The selection information table of a partial transport stream (ETSI EN 300 468, 7.1.2).
class SITTableWriter : public TableWriter {
public:
    explicit SITTableWriter(const ProgramLayout& program);
};

/// A packet on `pid`, by default Blu-ray's clock PID, that holds nothing but the PCR. Without payload, it keeps the
/// continuity counter `continuity` of the packet before it.
void WritePcrPacket(mpeg2systems::PacketBytes& out, double seconds, uint16_t pid = mpeg2systems::kBluRayPcrPid,
                    int continuity = 0);
/// ISO/IEC 13818-1, 2.4.2.2: a null packet, which a constant rate fills its gaps with.
void WriteNullPacket(mpeg2systems::PacketBytes& out);

}  // namespace qre
