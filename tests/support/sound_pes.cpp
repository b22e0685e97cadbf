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
    if (pes.size() < 9) return std::nullopt;
    if ((pes[6] & 0xC0) == 0x80) return size_t{9} + pes[8];
    size_t at = 6;
    while (at < pes.size() && pes[at] == 0xFF) ++at;  // stuffing
    if (at < pes.size() && (pes[at] & 0xC0) == 0x40) at += 2;
    if (at >= pes.size()) return std::nullopt;
    if ((pes[at] & 0xF0) == 0x20) return at + 5;
    if ((pes[at] & 0xF0) == 0x30) return at + 10;
    return at + 1;
}

void Add(std::vector<PesPayload>& payloads, size_t offset, size_t size) {
    if (size == 0) return;
    payloads.back().spans.push_back({offset, size});
    payloads.back().size += size;
}

std::vector<PesPayload> ProgramStreamPayloads(ByteSpan file) {
    std::vector<PesPayload> payloads;
    std::optional<uint8_t> sound;
    size_t at = 0;
    while (at + 6 <= file.size()) {
        if (file[at] != 0 || file[at + 1] != 0 || file[at + 2] != 1) throw std::runtime_error("no start code");
        const uint8_t code = file[at + 3];
        if (code == kEndCode) break;
        if (code == kPackHeader) {
            const bool mpeg2 = (file[at + 4] & 0xC0) == 0x40;
            at += mpeg2 ? size_t{14} + (file[at + 13] & 7) : 12;
            continue;
        }
        const size_t length = size_t{file[at + 4]} << 8 | file[at + 5];
        const ByteSpan pes = file.subspan(at, std::min(file.size() - at, 6 + length));
        if (IsSound(code) && (!sound || *sound == code)) {
            const auto header = PesHeaderSize(pes);
            // A program stream carries AC-3 in private stream 1 behind a sub-stream id of 0x80 to 0x87 and three
            // bytes more.
            const size_t extra = code == kPrivateStream1 ? 4 : 0;
            const bool carried =
                code != kPrivateStream1 || (header && *header < pes.size() && (pes[*header] & 0xF8) == 0x80);
            if (header && carried && *header + extra <= pes.size()) {
                sound = code;
                payloads.emplace_back();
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
    for (size_t at = 0; at + kTransportPacket <= file.size(); at += kTransportPacket) {
        const ByteSpan packet = file.subspan(at, kTransportPacket);
        if (packet[0] != 0x47) throw std::runtime_error("no sync byte");
        const int pid = (packet[1] & 0x1F) << 8 | packet[2];
        const bool start = (packet[1] & 0x40) != 0;
        const int control = packet[3] >> 4 & 3;
        if ((control & 1) == 0 || (sound && pid != *sound)) continue;
        size_t payload = 4 + ((control & 2) != 0 ? size_t{1} + packet[4] : 0);
        if (payload >= kTransportPacket) continue;
        if (start) {
            const ByteSpan pes = packet.subspan(payload);
            if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !IsSound(pes[3])) continue;
            const auto header = PesHeaderSize(pes);
            if (!header) throw std::runtime_error("a PES header across packets");
            sound = pid;
            payloads.emplace_back();
            payload += *header;
        }
        if (sound && !payloads.empty()) Add(payloads, at + payload, kTransportPacket - payload);
    }
    return payloads;
}

}  // namespace

std::vector<PesPayload> SoundPesPayloads(ByteSpan file) {
    std::vector<PesPayload> payloads =
        !file.empty() && file[0] == 0x47 ? TransportStreamPayloads(file) : ProgramStreamPayloads(file);
    if (payloads.empty()) throw std::runtime_error("no sound PES");
    size_t offset = 0;
    for (PesPayload& payload : payloads) {
        payload.streamOffset = offset;
        offset += payload.size;
    }
    return payloads;
}

void ZeroPayloadEnd(Bytes& file, const PesPayload& payload, size_t from) {
    size_t skipped = 0;
    for (const FileSpan& span : payload.spans) {
        const size_t begin = std::max(from, skipped) - skipped;
        if (begin < span.size)
            std::fill_n(file.begin() + static_cast<ptrdiff_t>(span.offset + begin), span.size - begin, 0);
        skipped += span.size;
    }
}

}  // namespace test
