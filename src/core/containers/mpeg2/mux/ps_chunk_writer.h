// Writes one track of a program stream (ISO/IEC 13818-1, 2.5), an MPEG-1 system stream or a bare PES stream.
#pragma once

#include <optional>
#include <span>

#include "core/containers/mpeg2/mux/audio_frame_cutter.h"
#include "core/containers/mpeg2/mux/chunk_writer.h"

namespace qre {

/// What the packs of all tracks have in common.
struct PackLayout {
    /// `rate` packs a second, if they can carry the tracks; else, or if 0, packs come as the data does.
    PackLayout(mpeg2systems::OutputForm outputForm, size_t size, uint32_t rate,
               std::span<const mpeg2systems::TrackPlan> plans);

    mpeg2systems::OutputForm form;
    size_t packSize;
    uint32_t packRate = 0;  ///< Packs a second at a constant rate; 0 where they follow the data.
    uint32_t muxRate = 0;   ///< In units of 50 bytes a second.
    mpeg2systems::PacketBytes systemHeader;
};

/// The pack header, with the system header behind it if `withSystemHeader`.
void WritePackHeader(mpeg2systems::PacketBytes& out, const PackLayout& layout, double referenceTime,
                     bool withSystemHeader);
/// A pack that holds nothing but a padding packet, for a constant pack rate while no data is due.
void WritePaddingPack(mpeg2systems::PacketBytes& out, const PackLayout& layout, double referenceTime);

/// Each chunk is one pack of exactly the pack size, with one PES packet in it.
class MPEG2PSChunkWriter : public MPEG2ChunkWriter {
public:
    MPEG2PSChunkWriter(const mpeg2systems::TrackPlan& plan, uint8_t frameTypeMask, PackLayout layout);

    void RequestSystemHeader() override { systemHeaderDue_ = true; }
    void PutEndOfStream() override;
    bool HasChunk() const override { return buffer_.HasChunk(ChunkSize()); }
    void WriteChunk(mpeg2systems::PacketBytes& out, double referenceTime) override;

private:
    struct Packet {
        MPEG2MuxerChunk chunk;  // The payload, and a little more where there is more.
        size_t payloadSize = 0;
        size_t stuffing = 0;
        size_t padding = 0;  // Size of the padding packet behind it.
    };

    void PutAudio(std::span<const uint8_t> bytes, double time) override;
    bool IsMpeg1() const { return layout_.form == mpeg2systems::OutputForm::Mpeg1Program; }
    size_t PesPacketLength() const;
    size_t PayloadRoom() const;
    size_t ChunkSize() const;
    Packet PrepareChunk() const;
    void WritePrivateHeader(mpeg2systems::PacketBytes& out, const Packet& packet);
    void WriteAc3Header(mpeg2systems::PacketBytes& out, const Packet& packet);

    PackLayout layout_;
    bool systemHeaderDue_ = false;
    std::optional<mpeg2systems::DvdPcmHeader> pcmHeader_;
    mpeg2systems::AudioFrameCutter frameCutter_;
    size_t firstAc3FrameOffset_ = 0;
};

}  // namespace qre
