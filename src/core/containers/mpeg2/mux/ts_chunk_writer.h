// Writes one track of a transport stream (ISO/IEC 13818-1, 2.4).
#pragma once

#include <optional>

#include "core/containers/mpeg2/mux/chunk_writer.h"

namespace qre {

/// Each chunk is one 188-byte packet. Each sample becomes one PES packet, which begins a transport packet; Blu-ray PCM
/// is cut into frames of 5 ms instead. The track that carries the PCR gives it at the start of each PES packet and at
/// least every `kPcrInterval`, with the packet's reference time as its value.
class MPEG2TSChunkWriter : public MPEG2ChunkWriter {
public:
    /// `defaultStartTime` is the time of the first Blu-ray PCM frame if its sample has none.
    MPEG2TSChunkWriter(const mpeg2systems::TrackPlan& plan, bool carriesPcr, double defaultStartTime);

    /// ETSI TR 101 290, 5.2.2: PCRs at most 40 ms apart.
    static constexpr double kPcrInterval = 0.04;

    void PutEndOfStream() override;
    bool HasChunk() const override;
    void WriteChunk(mpeg2systems::PacketBytes& out, double referenceTime) override;

    /// Whether the track carries the PCR and owes one at `time`.
    bool IsPcrDue(double time) const { return carriesPcr_ && !(time - lastPcrTime_ < kPcrInterval); }
    /// A packet of this track's PID that holds only the PCR, for when its own packets do not come often enough.
    void WritePcrPacket(mpeg2systems::PacketBytes& out, double time);

private:
    bool IsBluRayPcm() const { return plan_.codingType == mpeg2systems::CodingType::BluRayPcm; }
    /// Builds the header of the next PES packet and sets the size of its payload.
    void BeginPesPacket();
    mpeg2systems::PesTimes NextPcmFrameTimes();
    void WriteAdaptationField(mpeg2systems::PacketBytes& out, size_t size, bool withPcr, double time);

    bool carriesPcr_;
    double lastPcrTime_ = -1.0;
    uint8_t continuity_ = 0;
    mpeg2systems::PacketBytes pesHeader_;
    size_t pesBytesLeft_ = 0;
    std::optional<mpeg2systems::DvdPcmHeader> dvdPcmHeader_;
    double pcmStartTime_;
    uint64_t pcmFrameCount_ = 0;
};

}  // namespace qre
