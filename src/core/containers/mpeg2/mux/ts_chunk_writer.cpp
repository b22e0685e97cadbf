/*
 * Cuts the queued samples of one track into transport packets. `pesBytesLeft_` drives this: at 0,
 * WriteChunk has BeginPesPacket build a PES header and set the payload size, and each packet then
 * takes its share off until 0 is reached again. What header and payload leave free becomes an
 * adaptation field, which also carries the PCR. WriteChunk relies on HasChunk being true, and
 * PutEndOfStream fills up the last Blu-ray PCM frame so that it can be written.
 */
#include "core/containers/mpeg2/mux/ts_chunk_writer.h"

#include <algorithm>
#include <vector>

#include "core/containers/mpeg2/mux/psi_writers.h"

namespace qre {

using namespace mpeg2systems;

namespace {

constexpr size_t kPayloadRoom = kTsPacketSize - kTsHeaderSize;
/// The length byte, the flags and the clock.
constexpr size_t kPcrFieldSize = 8;
constexpr size_t kMaxPesPacketLength = 65535;

}  // namespace

MPEG2TSChunkWriter::MPEG2TSChunkWriter(const TrackPlan& plan, bool carriesPcr, double defaultStartTime)
    : MPEG2ChunkWriter(plan), carriesPcr_(carriesPcr), pcmStartTime_(defaultStartTime) {
    if (plan.codingType == CodingType::DvdPcm) dvdPcmHeader_.emplace(plan.audio);
}

void MPEG2TSChunkWriter::PutEndOfStream() {
    if (IsBluRayPcm()) {
        const size_t frameSize = BluRayPcmFrameSize(plan_.audio);
        // The bytes of the last frame that are already written or queued. With frames of 960
        // bytes, 400 left to write and 500 queued, this is 1060 % 960 = 100, so 860 bytes of
        // silence complete it.
        const size_t begun = (frameSize - pesBytesLeft_ + buffer_.QueuedBytes()) % frameSize;
        if (begun > 0) {
            const std::vector<uint8_t> silence(frameSize - begun);
            buffer_.AddBytes(silence);
            buffer_.AddSample({.size = silence.size()});
        }
    }
    MPEG2ChunkWriter::PutEndOfStream();
}

bool MPEG2TSChunkWriter::HasChunk() const {
    if (!IsBluRayPcm()) return !buffer_.Empty();
    return buffer_.HasChunk(pesBytesLeft_ > 0 ? std::min(pesBytesLeft_, kPayloadRoom) : kPayloadRoom);
}

PesTimes MPEG2TSChunkWriter::NextPcmFrameTimes() {
    const double sampleTime = buffer_.Head().times.presentation;
    // Only the first frame looks at a sample's time. Later ones count from it, so rounding does
    // not add up: frame 200 comes 1 s after the start.
    if (pcmFrameCount_ == 0 && sampleTime >= 0) pcmStartTime_ = sampleTime;
    return {pcmStartTime_ + static_cast<double>(pcmFrameCount_++) / kBluRayPcmFramesPerSecond};
}

void MPEG2TSChunkWriter::BeginPesPacket() {
    const PesTimes times = IsBluRayPcm() ? NextPcmFrameTimes() : buffer_.Head().times;
    size_t headerSize = kPesFlagsSize + times.Size();
    if (IsBluRayPcm()) headerSize += kBluRayPcmHeaderSize;
    if (dvdPcmHeader_) headerSize += kDvdPcmHeaderSize;

    // 2.4.3.7: only video may leave its length open, so long audio samples take several packets.
    pesBytesLeft_ = IsBluRayPcm() ? BluRayPcmFrameSize(plan_.audio) : buffer_.Head().size;
    if (!IsVideoCoding(plan_.codingType)) {
        // Each PES packet of linear PCM holds whole samples of every channel.
        const size_t unit = dvdPcmHeader_ ? dvdPcmHeader_->SampleFrameSize() : 2;
        // A header of 16 bytes leaves 65519; with units of 4 bytes the payload is then cut to
        // 65516.
        const size_t longest = kMaxPesPacketLength - headerSize;
        pesBytesLeft_ = std::min(pesBytesLeft_, longest - longest % unit);
    }
    const size_t length = headerSize + pesBytesLeft_;

    pesHeader_.PutUnitHeader(plan_.streamId, length <= kMaxPesPacketLength ? length : 0);
    pesHeader_.PutMpeg2PesFields(times, 0);
    if (IsBluRayPcm()) WriteBluRayPcmHeader(pesHeader_, plan_.audio);
    if (dvdPcmHeader_) dvdPcmHeader_->Write(pesHeader_, pesBytesLeft_);
}

void MPEG2TSChunkWriter::WriteChunk(PacketBytes& out, double referenceTime) {
    const bool unitStart = pesBytesLeft_ == 0;
    const bool withPcr = carriesPcr_ && (unitStart || IsPcrDue(referenceTime));
    pesHeader_.Clear();
    if (unitStart) BeginPesPacket();

    const size_t room = kPayloadRoom - pesHeader_.Size();
    size_t payloadSize = std::min(pesBytesLeft_, room - (withPcr ? kPcrFieldSize : 0));
    // PCM payloads stay even: with room for 183 bytes, 182 are taken and an adaptation field of
    // one byte fills the gap.
    if (IsBluRayPcm() || dvdPcmHeader_) payloadSize -= payloadSize % 2;

    out.PutTransportHeader(plan_.pid, unitStart, payloadSize < room, true, continuity_++);
    if (payloadSize < room) WriteAdaptationField(out, room - payloadSize, withPcr, referenceTime);
    out.Put(pesHeader_.Bytes());
    out.Put(buffer_.GetChunk(payloadSize).bytes);
    buffer_.ReleaseChunk(payloadSize);
    pesBytesLeft_ -= payloadSize;
}

// 2.4.3.4: `size` bytes in all, which stuffing makes up.
// The PCR is the time at which the packet arrives, so that the clock and the byte positions give the same rate.
void MPEG2TSChunkWriter::WriteAdaptationField(PacketBytes& out, size_t size, bool withPcr, double time) {
    const size_t end = out.Size() + size;
    // The length byte does not count itself, so a field of one byte is a lone 0. With the PCR,
    // WriteChunk has set aside at least 8 bytes.
    out.Put(static_cast<uint8_t>(size - 1));
    if (size > 1) out.Put(withPcr ? kPcrFlag : 0);
    if (withPcr) {
        lastPcrTime_ = time;
        out.PutPcr(time);
    }
    out.PutStuffing(end - out.Size());
}

// `continuity_` already holds the next packet's number, so adding 15 modulo 16 gives the last one
// used: 5 becomes 4, 0 becomes 15.
void MPEG2TSChunkWriter::WritePcrPacket(PacketBytes& out, double time) {
    // 2.4.3.3: a packet without payload does not advance the continuity counter.
    qre::WritePcrPacket(out, time, plan_.pid, (continuity_ + 15) & 15);
    lastPcrTime_ = time;
}

}  // namespace qre
