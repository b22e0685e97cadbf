/*
 * Cuts one track's buffered data into packs that each fill the pack size exactly. WriteChunk lets
 * PrepareChunk divide the room among time stamps, payload, stuffing and a padding packet, writes
 * the headers and the payload, and then releases that payload from the buffer. The sizes that
 * PesPacketLength and PayloadRoom subtract must equal the bytes that the header functions write,
 * or packs change their size. PackLayout works out the rates and the system header once, from the
 * plans of all tracks.
 */
#include "core/containers/mpeg2/mux/ps_chunk_writer.h"

#include <algorithm>
#include <utility>

#include "core/syntax/ac3/frame_header.h"

namespace qre {

using namespace mpeg2systems;

namespace {

constexpr uint64_t kMuxRateUnit = 50;
constexpr uint64_t kMaxMuxRate = (1 << 22) - 1;
constexpr uint64_t kMaxBufferBound = (1 << 13) - 1;
/// Bytes after the first of an AC-3 frame that its size is read from.
constexpr size_t kAc3SizeLookAhead = ac3::kHeaderBytes - 1;

/// One second of the stream is named as its buffer bound.
void PutStreamBound(PacketBytes& out, uint8_t streamId, uint64_t bitRate) {
    const bool coarse = !kAudioStreamIds.Contains(streamId);
    // The unit is 128 bytes for audio and 1024 for the rest: audio of 448000 bits a second gives
    // 56000 / 128 = 437. The cap is what the 13-bit field can hold.
    const uint64_t bound = std::min(bitRate / 8 / (coarse ? 1024 : 128), kMaxBufferBound);
    out.PutFields({{streamId, 8}, Ones(2), {coarse, 1}, {bound, 13}});
}

}  // namespace

PackLayout::PackLayout(OutputForm outputForm, size_t size, uint32_t rate, std::span<const TrackPlan> plans)
    : form(outputForm), packSize(size) {
    // A bare PES stream has neither pack nor system headers, so the rates stay 0 and the system
    // header empty.
    if (form == OutputForm::Pes) return;

    PacketBytes bounds;
    uint64_t byteRate = 0;
    uint64_t privateBitRate = 0;
    int audioBound = 0;
    int videoBound = 0;
    for (const TrackPlan& plan : plans) {
        byteRate += plan.bitRate / 8;
        // Several tracks may share private stream 1, so their rates are summed into a single entry
        // behind the loop. They count neither as audio nor as video.
        if (plan.streamId == kPrivateStream1) {
            privateBitRate += plan.bitRate;
            continue;
        }
        PutStreamBound(bounds, plan.streamId, plan.bitRate);
        ++(IsVideoCoding(plan.codingType) ? videoBound : audioBound);
    }
    if (privateBitRate > 0) PutStreamBound(bounds, kPrivateStream1, privateBitRate);
    muxRate = static_cast<uint32_t>(std::min(byteRate / kMuxRateUnit, kMaxMuxRate));

    // A constant rate must leave room for the headers of every pack, and for a little more than the nominal rates.
    constexpr uint64_t kHeadersPerPack = 64;
    constexpr double kMargin = 1.02;
    const uint64_t packBytes = uint64_t{rate} * size;
    // With 600 packs of 2048 bytes, 600 * 1984 = 1190400 bytes a second are left for data, so
    // tracks of up to 1167058 bytes a second fit. If they do not fit, packRate stays 0 and muxRate
    // keeps the nominal value.
    if (rate > 0 && static_cast<double>(byteRate) * kMargin <= static_cast<double>(rate * (size - kHeadersPerPack))) {
        packRate = rate;
        // Rounded up, so that the rate named in the headers is not below the real one unless the
        // cap applies; 1228800 bytes a second give 24576.
        muxRate = static_cast<uint32_t>(std::min((packBytes + kMuxRateUnit - 1) / kMuxRateUnit, kMaxMuxRate));
    }

    // 2.5.3.5. MPEG-2 takes packet_rate_restriction_flag from the reserved byte.
    constexpr size_t kFixedFieldsSize = 6;
    systemHeader.PutUnitHeader(kSystemHeaderStartCode, kFixedFieldsSize + bounds.Size());
    systemHeader.PutFields({Ones(1), {muxRate, 22}, Ones(1), {audioBound, 6}, {0, 4}, Ones(1), {videoBound, 5}});
    systemHeader.PutFields({{form == OutputForm::Mpeg1Program, 1}, Ones(7)});
    systemHeader.Put(bounds.Bytes());
}

MPEG2PSChunkWriter::MPEG2PSChunkWriter(const TrackPlan& plan, uint8_t frameTypeMask, PackLayout layout)
    : MPEG2ChunkWriter(plan, frameTypeMask), layout_(std::move(layout)), frameCutter_(plan) {
    if (plan.codingType == CodingType::DvdPcm) pcmHeader_.emplace(plan.audio);
}

void MPEG2PSChunkWriter::PutAudio(std::span<const uint8_t> bytes, double time) {
    if (pcmHeader_) {
        MPEG2ChunkWriter::PutAudio(bytes, time);
    } else {
        frameCutter_.Put(bytes, time, buffer_);
    }
}

void MPEG2PSChunkWriter::PutEndOfStream() {
    // The cutter has to hand over its remaining bytes before the base class ends the track.
    frameCutter_.Finish(buffer_);
    MPEG2ChunkWriter::PutEndOfStream();
}

// The bytes behind the length field if one PES packet fills the pack. With 2048-byte MPEG-2 packs
// and no system header, that is 2048 - 14 - 6 = 2028. A requested system header makes it smaller,
// and so changes ChunkSize and HasChunk too.
size_t MPEG2PSChunkWriter::PesPacketLength() const {
    size_t headers = kUnitHeaderSize;
    if (layout_.form != OutputForm::Pes) headers += IsMpeg1() ? kMpeg1PackHeaderSize : kMpeg2PackHeaderSize;
    if (systemHeaderDue_) headers += layout_.systemHeader.Size();
    return layout_.packSize - headers;
}

/// The room for time stamps and payload together.
size_t MPEG2PSChunkWriter::PayloadRoom() const {
    size_t headers = IsMpeg1() ? 0 : kPesFlagsSize;
    if (plan_.codingType == CodingType::DvdPcm) headers += 1 + kDvdPcmHeaderSize;
    if (plan_.codingType == CodingType::Ac3) headers += kAudioSubStreamHeaderSize;
    return PesPacketLength() - headers;
}

size_t MPEG2PSChunkWriter::ChunkSize() const {
    // The extra bytes let WriteAc3Header measure a frame that starts on the payload's last byte.
    // They are not written with this pack.
    return PayloadRoom() + (plan_.codingType == CodingType::Ac3 ? kAc3SizeLookAhead : 0);
}

MPEG2PSChunkWriter::Packet MPEG2PSChunkWriter::PrepareChunk() const {
    Packet packet{.chunk = buffer_.GetChunk(ChunkSize())};
    const auto timeFieldSize = [&] { return std::max<size_t>(packet.chunk.times.Size(), IsMpeg1() ? 1 : 0); };

    const size_t room = PayloadRoom() - timeFieldSize();
    packet.payloadSize = std::min(room, packet.chunk.bytes.size());
    // A decoder takes each payload of linear PCM as whole samples of every channel.
    if (pcmHeader_) packet.payloadSize -= packet.payloadSize % pcmHeader_->SampleFrameSize();
    // A padding packet needs more than its own 6-byte header. With 7 bytes left over it carries
    // one byte of stuffing; up to 6 bytes become stuffing in the PES header instead.
    if (room - packet.payloadSize > kUnitHeaderSize) packet.padding = room - packet.payloadSize;

    // The time stamps may have pushed their own access unit out of the packet.
    if (packet.chunk.accessUnitOffset >= packet.payloadSize) packet.chunk.times = {};
    // The time field is measured again because the times may just have been dropped. If 10 bytes
    // of time stamps go, the payload keeps its size and stuffing takes their place, so the pack
    // stays full.
    packet.stuffing = PayloadRoom() - timeFieldSize() - packet.payloadSize - packet.padding;
    return packet;
}

void MPEG2PSChunkWriter::WriteChunk(PacketBytes& out, double referenceTime) {
    const Packet packet = PrepareChunk();
    if (layout_.form != OutputForm::Pes) WritePackHeader(out, layout_, referenceTime, systemHeaderDue_);

    // The padding size includes that packet's header, so the whole of it comes off the PES
    // packet's length.
    out.PutUnitHeader(plan_.streamId, PesPacketLength() - packet.padding);
    if (IsMpeg1()) {
        out.PutMpeg1PacketFields(packet.chunk.times, packet.stuffing);
    } else {
        out.PutMpeg2PesFields(packet.chunk.times, packet.stuffing);
    }
    if (plan_.streamId == kPrivateStream1) WritePrivateHeader(out, packet);
    out.Put(packet.chunk.bytes.first(packet.payloadSize));

    if (packet.padding > 0) {
        out.PutUnitHeader(kPaddingStream, packet.padding - kUnitHeaderSize);
        out.PutStuffing(packet.padding - kUnitHeaderSize);
    }
    // Only the written payload goes, so look-ahead bytes and samples cut from the end open the
    // next chunk. This comes after the last use of the chunk's bytes.
    buffer_.ReleaseChunk(packet.payloadSize);
    // Cleared last, since the size functions read it while the pack is being written.
    systemHeaderDue_ = false;
}

// ISO/IEC 13818-1, 2.5.3.3 and ISO/IEC 11172-1, 2.4.3.2.
void WritePackHeader(PacketBytes& out, const PackLayout& layout, double referenceTime, bool withSystemHeader) {
    const uint64_t clock = ClockTicks(referenceTime, kSystemClockRate);
    const uint64_t base = clock / kClockExtensionRange;
    out.PutFields({{1, 24}, {kPackStartCode, 8}});
    if (layout.form == OutputForm::Mpeg1Program) {
        out.PutTimeStamp(0b0010, base);
        out.PutFields({Ones(1), {layout.muxRate, 22}, Ones(1)});
    } else {
        const uint64_t extension = clock % kClockExtensionRange;
        out.PutFields({{0b01, 2},
                       {base >> 30, 3},
                       Ones(1),
                       {base >> 15, 15},
                       Ones(1),
                       {base, 15},
                       Ones(1),
                       {extension, 9},
                       Ones(1)});
        out.PutFields({{layout.muxRate, 22}, Ones(7), {0, 3}});
    }
    if (withSystemHeader) out.Put(layout.systemHeader.Bytes());
}

void WritePaddingPack(PacketBytes& out, const PackLayout& layout, double referenceTime) {
    const size_t start = out.Size();
    WritePackHeader(out, layout, referenceTime, false);
    // The output may already hold earlier packs, so the header is measured from the start of this
    // one.
    const size_t padding = layout.packSize - (out.Size() - start) - kUnitHeaderSize;
    out.PutUnitHeader(kPaddingStream, padding);
    out.PutStuffing(padding);
}

void MPEG2PSChunkWriter::WritePrivateHeader(PacketBytes& out, const Packet& packet) {
    out.Put(plan_.subStreamId);
    if (pcmHeader_) {
        pcmHeader_->Write(out, packet.payloadSize);
    } else {
        WriteAc3Header(out, packet);
    }
}

void MPEG2PSChunkWriter::WriteAc3Header(PacketBytes& out, const Packet& packet) {
    const auto frameSizeAt = [&](size_t offset) {
        return MeasureAudioFrame(CodingType::Ac3, packet.chunk.bytes.subspan(offset)).size;
    };
    size_t first = firstAc3FrameOffset_;
    size_t next = first;
    // If no frame can be measured at the remembered offset, the search starts over at the
    // payload's first byte.
    if (next < packet.payloadSize && frameSizeAt(next) == 0) next = 0;

    int frames = 0;
    while (next < packet.payloadSize) {
        const size_t frameSize = frameSizeAt(next);
        if (frameSize > 0 && frames++ == 0) first = next;
        // Where no frame is recognised, the search moves on by one byte, so the loop always ends.
        next += std::max<size_t>(frameSize, 1);
    }
    out.PutFields({{0, 3}, {frames, 5}, {first, 16}});
    // How far the next payload is from its first frame. With a payload of 2013 bytes and frames of
    // 1792 from offset 0, two frames start here, next ends at 3584, and 1571 is kept. A frame
    // longer than a whole payload is counted down over several packs.
    firstAc3FrameOffset_ = next - packet.payloadSize;
}

}  // namespace qre
