/*
 * Maps the sound of a program or transport stream to runs of bytes in the file, and edits the
 * sound through that map. `SoundPesPayloads` picks the container by the first byte, and its parser
 * returns one `PesPayload` for each accepted PES packet. In a transport stream a payload has a
 * span for each transport packet that carries part of it; in a program stream it has one at most.
 * The editing functions trust these offsets, so a map fits only the file it was made from:
 * overwriting keeps it valid, but after an insertion it must be made anew.
 */
#include "support/sound_pes.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace test {
namespace {

constexpr uint8_t kPackHeader = 0xBA;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kPrivateStream1 = 0xBD;
constexpr size_t kTransportPacket = 188;

bool IsSound(uint8_t streamId) {
    return streamId == kPrivateStream1 || (streamId >= 0xC0 && streamId <= 0xDF);
}

// The bytes of a PES header from its start code, MPEG-2's (2.4.3.6) or MPEG-1's (ISO/IEC 11172-1, 2.4.3.3).
std::optional<size_t> PesHeaderSize(ByteSpan pes) {
    // Byte 8 is read below, so nine bytes must be there.
    if (pes.size() < 9) return std::nullopt;
    // MPEG-2 marks byte 6 with the top bits 10 and gives in byte 8 the length of what follows byte
    // 8. With 5 there, for a PTS alone, the header is 14 bytes long.
    if ((pes[6] & 0xC0) == 0x80) return size_t{9} + pes[8];
    // MPEG-1 has no header length, so the fields are walked. Two stuffing bytes, a two-byte buffer
    // field and a PTS move `at` from 6 to 8 to 10, and the result is 15.
    size_t at = 6;
    while (at < pes.size() && pes[at] == 0xFF) ++at;  // stuffing
    if (at < pes.size() && (pes[at] & 0xC0) == 0x40) at += 2;
    if (at >= pes.size()) return std::nullopt;
    // The top four bits tell a PTS alone (5 bytes) from a PTS with a DTS (10 bytes); otherwise a
    // single byte ends the header.
    if ((pes[at] & 0xF0) == 0x20) return at + 5;
    if ((pes[at] & 0xF0) == 0x30) return at + 10;
    return at + 1;
}

// Adds a run to the newest payload, so `payloads` must not be empty. Keeps `size` the sum of the
// spans, and leaves no empty span behind.
void Add(std::vector<PesPayload>& payloads, size_t offset, size_t size) {
    if (size == 0) return;
    payloads.back().spans.push_back({offset, size});
    payloads.back().size += size;
}

std::vector<PesPayload> ProgramStreamPayloads(ByteSpan file) {
    std::vector<PesPayload> payloads;
    // Set by the first packet that is accepted; from then on packets with another stream id are
    // passed over.
    std::optional<uint8_t> sound;
    size_t at = 0;
    while (at + 6 <= file.size()) {
        if (file[at] != 0 || file[at + 1] != 0 || file[at + 2] != 1) throw std::runtime_error("no start code");
        const uint8_t code = file[at + 3];
        if (code == kEndCode) break;
        if (code == kPackHeader) {
            const bool mpeg2 = (file[at + 4] & 0xC0) == 0x40;
            // An MPEG-2 pack header is 14 bytes and up to 7 of stuffing, counted in the low bits
            // of its last fixed byte; MPEG-1's is 12. Neither has a length field like that of the
            // packets below.
            at += mpeg2 ? size_t{14} + (file[at + 13] & 7) : 12;
            continue;
        }
        const size_t length = size_t{file[at + 4]} << 8 | file[at + 5];
        // The length counts from behind its own field, hence the 6. A last packet cut short by the
        // end of the file is taken as far as it goes, and the loop then ends.
        const ByteSpan pes = file.subspan(at, std::min(file.size() - at, 6 + length));
        if (IsSound(code) && (!sound || *sound == code)) {
            const auto header = PesHeaderSize(pes);
            // A program stream carries AC-3 in private stream 1 behind a sub-stream id of 0x80 to 0x87 and three
            // bytes more.
            const size_t extra = code == kPrivateStream1 ? 4 : 0;
            // Private stream 1 also carries other things than AC-3, so the byte behind the PES
            // header decides. A packet refused here does not set `sound`.
            const bool carried =
                code != kPrivateStream1 || (header && *header < pes.size() && (pes[*header] & 0xF8) == 0x80);
            if (header && carried && *header + extra <= pes.size()) {
                sound = code;
                payloads.emplace_back().pesOffset = at;
                Add(payloads, at + *header + extra, pes.size() - *header - extra);
            }
        }
        at += pes.size();
    }
    return payloads;
}

std::vector<PesPayload> TransportStreamPayloads(ByteSpan file) {
    std::vector<PesPayload> payloads;
    std::optional<int> sound;
    // Whole packets only: a shorter rest at the end of the file is ignored.
    for (size_t at = 0; at + kTransportPacket <= file.size(); at += kTransportPacket) {
        const ByteSpan packet = file.subspan(at, kTransportPacket);
        if (packet[0] != 0x47) throw std::runtime_error("no sync byte");
        const int pid = (packet[1] & 0x1F) << 8 | packet[2];
        const bool start = (packet[1] & 0x40) != 0;
        const int control = packet[3] >> 4 & 3;
        // Bit 0 of `control` says that there is a payload, bit 1 that an adaptation field precedes
        // it. Once `sound` is known, other PIDs are skipped too.
        if ((control & 1) == 0 || (sound && pid != *sound)) continue;
        // The adaptation field's length byte does not count itself: with 7 in it, the payload
        // begins at 4 + 1 + 7 = 12.
        size_t payload = 4 + ((control & 2) != 0 ? size_t{1} + packet[4] : 0);
        if (payload >= kTransportPacket) continue;
        if (start) {
            const ByteSpan pes = packet.subspan(payload);
            // Tables and other streams also set the start flag, so the start code and stream id
            // must show that this is sound before its PID is adopted.
            if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !IsSound(pes[3])) continue;
            const auto header = PesHeaderSize(pes);
            if (!header) throw std::runtime_error("a PES header across packets");
            sound = pid;
            payloads.emplace_back().pesOffset = at + payload;
            // Leaves the header out of the span. Without an adaptation field, a packet at 376 with
            // a 14-byte header gives `pesOffset` 380 and a span of 170 bytes at 394.
            payload += *header;
        }
        // A packet without the start flag continues the newest payload; before the first start
        // there is none to continue.
        if (sound && !payloads.empty()) Add(payloads, at + payload, kTransportPacket - payload);
    }
    return payloads;
}

}  // namespace

std::vector<PesPayload> SoundPesPayloads(ByteSpan file) {
    std::vector<PesPayload> payloads =
        !file.empty() && file[0] == 0x47 ? TransportStreamPayloads(file) : ProgramStreamPayloads(file);
    if (payloads.empty()) throw std::runtime_error("no sound PES");
    // Payloads of 100 and 250 bytes begin at 0 and 100 of the elementary stream.
    size_t offset = 0;
    for (PesPayload& payload : payloads) {
        payload.streamOffset = offset;
        offset += payload.size;
    }
    return payloads;
}

void ZeroPayloadEnd(Bytes& file, const PesPayload& payload, size_t from) {
    // The `min` keeps the unsigned difference from wrapping: for 100 bytes, `from` 90 gives ten
    // zeros and `from` 120 gives none.
    OverwritePayload(file, payload, from, Bytes(payload.size - std::min(from, payload.size), 0));
}

void OverwritePayload(Bytes& file, const PesPayload& payload, size_t from, ByteSpan bytes) {
    // `skipped` is the payload position at which the current span begins. With spans of 3 and 10
    // bytes and `from` 5, the first is passed over and the second is written from its index 2,
    // beginning with `bytes[0]`.
    size_t skipped = 0;
    for (const FileSpan& span : payload.spans) {
        for (size_t i = std::max(from, skipped) - skipped; i < span.size && skipped + i < from + bytes.size(); ++i)
            file[span.offset + i] = bytes[skipped + i - from];
        skipped += span.size;
    }
}

Bytes InsertIntoPayload(ByteSpan file, const PesPayload& payload, size_t at, ByteSpan bytes) {
    // `at` may equal the size, which appends.
    if (at > payload.size) throw std::out_of_range("past the payload");
    // Gathers the packet in one piece: first all that lies before the payload, including a
    // sub-stream header, then the spans.
    Bytes pes(file.begin() + static_cast<ptrdiff_t>(payload.pesOffset),
              file.begin() + static_cast<ptrdiff_t>(payload.spans.front().offset));
    for (const FileSpan& span : payload.spans)
        pes.insert(pes.end(), file.begin() + static_cast<ptrdiff_t>(span.offset),
                   file.begin() + static_cast<ptrdiff_t>(span.offset + span.size));
    // The copy below takes the header and the first span as one run, which holds only if they
    // share a transport packet.
    if (payload.spans.front().offset - payload.pesOffset >= kTransportPacket && file[0] == 0x47)
        throw std::runtime_error("a PES header alone in its transport packet");
    const size_t headerSize = payload.spans.front().offset - payload.pesOffset;
    pes.insert(pes.begin() + static_cast<ptrdiff_t>(headerSize + at), bytes.begin(), bytes.end());
    const size_t length = size_t{pes[4]} << 8 | pes[5];
    // A length of 0 leaves the packet's size open, so it stays 0.
    if (length != 0) {
        if (length + bytes.size() > 0xFFFF) throw std::out_of_range("a PES packet too long");
        pes[4] = static_cast<uint8_t>((length + bytes.size()) >> 8);
        pes[5] = static_cast<uint8_t>(length + bytes.size());
    }
    if (file[0] != 0x47) {
        Bytes result(file.begin(), file.begin() + static_cast<ptrdiff_t>(payload.pesOffset));
        result.insert(result.end(), pes.begin(), pes.end());
        const size_t end = payload.spans.back().offset + payload.spans.back().size;
        result.insert(result.end(), file.begin() + static_cast<ptrdiff_t>(end), file.end());
        return result;
    }

    // The transport packets keep their headers and adaptation fields, and carry the longer PES packet in order.
    Bytes result(file.begin(), file.end());
    // Counts the bytes of `pes` already placed. The old places are refilled first, header
    // included, so that the new length gets into the file; what no longer fits goes into `added`.
    size_t taken = 0;
    for (size_t i = 0; i < payload.spans.size(); ++i) {
        const size_t start = i == 0 ? payload.pesOffset : payload.spans[i].offset;
        const size_t end = payload.spans[i].offset + payload.spans[i].size;
        std::copy_n(pes.begin() + static_cast<ptrdiff_t>(taken), end - start,
                    result.begin() + static_cast<ptrdiff_t>(start));
        taken += end - start;
    }
    // Rounds down to the start of the transport packet that holds the last span.
    const size_t last = payload.spans.back().offset / kTransportPacket * kTransportPacket;
    const int pid = (file[last + 1] & 0x1F) << 8 | file[last + 2];
    int continuity = file[last + 3] & 0x0F;
    Bytes added;
    while (taken < pes.size()) {
        const size_t size = std::min(pes.size() - taken, kTransportPacket - 4);
        const size_t stuffing = kTransportPacket - 4 - size;
        continuity = (continuity + 1) & 0x0F;
        const size_t packet = added.size();
        // The flags above the PID stay 0, so the new packet does not claim to start a PES packet.
        added.insert(added.end(), {0x47, static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid),
                                   static_cast<uint8_t>((stuffing != 0 ? 0x30 : 0x10) | continuity)});
        if (stuffing != 0) {
            // An adaptation field of nothing but stuffing (2.4.3.5).
            added.push_back(static_cast<uint8_t>(stuffing - 1));
            // With 100 bytes left, `stuffing` is 84: a length byte of 83, a flags byte and 82 of
            // 0xFF, which makes 4 + 84 + 100 = 188. For a `stuffing` of 1 the length byte 0 is the
            // whole field.
            if (stuffing > 1) added.push_back(0);
            added.insert(added.end(), stuffing > 2 ? stuffing - 2 : 0, 0xFF);
        }
        added.insert(added.end(), pes.begin() + static_cast<ptrdiff_t>(taken),
                     pes.begin() + static_cast<ptrdiff_t>(taken + size));
        taken += size;
        if (added.size() - packet != kTransportPacket) throw std::logic_error("a transport packet of another size");
    }
    const size_t packets = added.size() / kTransportPacket;
    // Done before the insertion, so that the new packets, already numbered, are not moved on
    // again. Packets without a payload do not advance the counter and are left alone. After two
    // added packets, 15 becomes 1.
    for (size_t at = last + kTransportPacket; at + kTransportPacket <= result.size(); at += kTransportPacket) {
        const bool ours = ((result[at + 1] & 0x1F) << 8 | result[at + 2]) == pid;
        if (ours && (result[at + 3] & 0x10) != 0)
            result[at + 3] = static_cast<uint8_t>((result[at + 3] & 0xF0) | ((result[at + 3] + packets) & 0x0F));
    }
    result.insert(result.begin() + static_cast<ptrdiff_t>(last + kTransportPacket), added.begin(), added.end());
    return result;
}

}  // namespace test
