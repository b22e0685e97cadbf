/*
 * Reads packet positions, clocks and time stamps out of a transport stream and derives rates and
 * margins from them. `ReadTransportTiming` goes through the packets once, collecting PCRs, arrival
 * stamps and the last packet of each stamped PES packet; the slacks follow at the end, since
 * placing a packet in time can need a PCR that comes after it. The member functions work on those
 * lists alone and change nothing. `DelaySoundStamps` stands apart and rewrites PTS fields in a
 * copy.
 */
#include "support/transport_timing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace test {
namespace {

constexpr double kClockRate = 27e6;
constexpr uint8_t kSyncByte = 0x47;
// Its 13 set bits also serve as the mask that cuts a PID out of its two bytes.
constexpr uint16_t kNullPid = 0x1FFF;

// Reads `count` bytes, at most 8, with the highest first. The caller sees to it that they exist.
uint64_t Field(ByteSpan bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[at + i];
    return value;
}

// 2.4.3.7: 33 bits divided by marker bits.
double TimeStamp(ByteSpan bytes) {
    // Pieces of 3, 15 and 15 bits, each with a marker bit behind it that the shifts drop. The
    // bytes 21 00 05 BF 21 give 2 << 15 plus 24464, which is 90000 or one second.
    const uint64_t value =
        (uint64_t{bytes[0]} >> 1 & 7) << 30 | Field(bytes, 1, 2) >> 1 << 15 | Field(bytes, 3, 2) >> 1;
    return static_cast<double>(value) / 90000;
}

// The time of packet `index`, between the PCRs around it.
double PacketTime(const std::vector<TransportTiming::Pcr>& pcrs, size_t index) {
    // Finds the first PCR behind `index`. Before the first PCR or after the last, the nearest two
    // are used and their line is extended, so there must be at least two. With clocks 0 and 27000
    // at packets 10 and 20, packet 15 comes at 0.5 ms and packet 25 at 1.5 ms.
    auto after = std::ranges::upper_bound(pcrs, index, {}, &TransportTiming::Pcr::packet);
    if (after == pcrs.begin()) ++after;
    if (after == pcrs.end()) --after;
    const auto& [lastPacket, lastClock] = *(after - 1);
    const double share = (static_cast<double>(index) - static_cast<double>(lastPacket)) /
                         static_cast<double>(after->packet - lastPacket);
    return (static_cast<double>(lastClock) + share * static_cast<double>(after->clock - lastClock)) / kClockRate;
}

}  // namespace

TransportTiming ReadTransportTiming(ByteSpan stream) {
    TransportTiming timing;
    // A sync byte at index 4 means that four bytes of arrival stamp precede each packet.
    timing.packetSize = stream.size() > 4 && stream[4] == kSyncByte ? 192 : 188;
    const size_t offset = timing.packetSize - 188;
    if (stream.size() % timing.packetSize != 0) throw std::runtime_error("not whole packets");
    timing.packets = stream.size() / timing.packetSize;

    struct OpenPes {
        double due = -1;
        size_t lastPacket = 0;
    };
    // The PES packet under way on each PID; only those with a time stamp get in.
    std::map<int, OpenPes> open;
    std::vector<OpenPes> closed;
    for (size_t index = 0; index < timing.packets; ++index) {
        const ByteSpan packet = stream.subspan(index * timing.packetSize + offset, 188);
        if (packet[0] != kSyncByte) throw std::runtime_error("sync lost at packet " + std::to_string(index));
        // The top two bits of the four bytes are not part of the clock.
        if (offset > 0) timing.arrivalStamps.push_back(Field(stream, index * timing.packetSize, 4) & 0x3FFFFFFF);

        const int pid = static_cast<int>(Field(packet, 1, 2) & kNullPid);
        const bool adaptation = packet[3] & 0x20;
        const bool payload = packet[3] & 0x10;
        // Stands before the payload test, because a packet with nothing but an adaptation field
        // can carry a PCR. A field of length 0 has no flags byte to look at.
        if (adaptation && packet[4] > 0 && (packet[5] & 0x10)) {
            // 33 bits of base at 90 kHz and 9 of extension at 27 MHz, with six unused bits between
            // them. A base of 90000 gives 27000000 ticks, one second.
            const uint64_t base = Field(packet, 6, 5) >> 7;
            timing.pcrs.push_back({index, base * 300 + (Field(packet, 10, 2) & 0x1FF)});
        }
        if (!payload || pid == kNullPid) continue;

        const size_t start = 4 + (adaptation ? 1 + packet[4] : 0);
        if ((packet[1] & 0x40) == 0) {
            // The test keeps `[]` from creating an entry for a PES packet that has no stamp.
            if (open.contains(pid)) open[pid].lastPacket = index;
            continue;
        }
        if (open.contains(pid)) closed.push_back(open[pid]);
        // Goes even if the new unit has no stamp; its further packets would otherwise count as the
        // old one's.
        open.erase(pid);
        const ByteSpan pes = packet.subspan(std::min<size_t>(start, 188));
        // 19 bytes reach to the end of a DTS. Padding (0xBE) and private stream 2 (0xBF) have no
        // flags or stamps in their headers.
        const bool isPes = pes.size() >= 19 && Field(pes, 0, 3) == 1 && pes[3] != 0xBE && pes[3] != 0xBF;
        if (!isPes || (pes[7] >> 6) == 0) continue;
        const bool hasDecoding = (pes[7] >> 6) == 3;
        open[pid] = {.due = TimeStamp(pes.subspan(hasDecoding ? 14 : 9)), .lastPacket = index};
    }
    // The end of the stream closes what no later start has closed.
    for (const auto& [pid, pes] : open) closed.push_back(pes);
    if (timing.pcrs.size() >= 2) {
        for (const OpenPes& pes : closed) timing.slacks.push_back(pes.due - PacketTime(timing.pcrs, pes.lastPacket));
    }
    return timing;
}

std::vector<double> TransportTiming::RatesBetweenPcrs() const {
    std::vector<double> rates;
    for (size_t i = 1; i < pcrs.size(); ++i) {
        const double seconds = static_cast<double>(pcrs[i].clock - pcrs[i - 1].clock) / kClockRate;
        const double bits = 8.0 * 188 * static_cast<double>(pcrs[i].packet - pcrs[i - 1].packet);
        // Two PCRs with the same clock give an infinite rate, which the largest rate then shows. A
        // hundred packets in 10 ms give 150400 bits / 0.01 s, or 15.04 Mbit/s.
        rates.push_back(seconds > 0 ? bits / seconds : INFINITY);
    }
    return rates;
}

double TransportTiming::LargestRateBetweenPcrs() const {
    const auto rates = RatesBetweenPcrs();
    // Fewer than two PCRs give no rate, and the result is 0.
    return rates.empty() ? 0 : *std::ranges::max_element(rates);
}

double TransportTiming::SmallestRateBetweenPcrs() const {
    const auto rates = RatesBetweenPcrs();
    return rates.empty() ? 0 : *std::ranges::min_element(rates);
}

double TransportTiming::MedianRateBetweenPcrs() const {
    auto rates = RatesBetweenPcrs();
    if (rates.empty()) return 0;
    // Puts in order only as much as the middle needs. Of an even number it takes the upper middle:
    // the third smallest of four.
    std::ranges::nth_element(rates, rates.begin() + std::ssize(rates) / 2);
    return rates[rates.size() / 2];
}

double TransportTiming::LongestPcrInterval() const {
    double longest = 0;
    for (size_t i = 1; i < pcrs.size(); ++i) {
        longest = std::max(longest, static_cast<double>(pcrs[i].clock - pcrs[i - 1].clock) / kClockRate);
    }
    return longest;
}

double TransportTiming::LargestArrivalRate(double window) const {
    // The stamps count 30 bits of the clock; unwrapped, they must not fall.
    std::vector<double> times;
    uint64_t wraps = 0;
    for (size_t i = 0; i < arrivalStamps.size(); ++i) {
        // A stamp below the one before it means that the 30 bits ran over, after about 39.8
        // seconds.
        if (i > 0 && arrivalStamps[i] < arrivalStamps[i - 1]) wraps += uint64_t{1} << 30;
        times.push_back(static_cast<double>(wraps + arrivalStamps[i]) / kClockRate);
    }
    size_t most = 0;
    // `last` never moves back, which is right because the times do not fall. The window leaves out
    // its end: for one second and stamps at 0, 0.4, 0.9 and 1.0 s, the first holds three packets,
    // or 4608 bits a second at 192 bytes each.
    for (size_t first = 0, last = 0; first < times.size(); ++first) {
        while (last < times.size() && times[last] < times[first] + window) ++last;
        most = std::max(most, last - first);
    }
    return 8.0 * static_cast<double>(packetSize * most) / window;
}

double TransportTiming::LeastSlack() const {
    // Without a slack to judge, the result is the worst possible, so that a test for a minimum
    // fails instead of passing on nothing.
    return slacks.empty() ? -INFINITY : *std::ranges::min_element(slacks);
}

Bytes DelaySoundStamps(ByteSpan stream, const std::vector<int>& late, uint64_t ticks) {
    constexpr size_t kPacketSize = 188;
    Bytes delayed(stream.begin(), stream.end());
    int number = 0;
    for (size_t at = 0; at + kPacketSize <= delayed.size(); at += kPacketSize) {
        uint8_t* packet = &delayed[at];
        if ((packet[1] & 0x40) == 0) continue;  // No PES packet starts here.
        const size_t payload = 4 + ((packet[3] & 0x20) != 0 ? 1 + packet[4] : 0);
        // The PTS takes bytes 9 to 13 of the PES packet and must lie within this transport packet.
        if (payload + 14 > kPacketSize) continue;
        const uint8_t* pes = packet + payload;
        const bool sound = pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && (pes[3] & 0xE0) == 0xC0;
        // `number` grows only when the tests before it let the packet through, so it counts sound
        // packets with a PTS, over all PIDs together.
        if (!sound || (pes[7] & 0x80) == 0 || std::ranges::count(late, ++number) == 0) continue;
        uint8_t* pts = packet + payload + 9;
        const auto byte = [&](int index) { return static_cast<uint64_t>(pts[index]); };
        uint64_t value = (byte(0) >> 1 & 7) << 30 | byte(1) << 22 | (byte(2) >> 1) << 15 | byte(3) << 7 | byte(4) >> 1;
        // Wraps at 33 bits as the field does: 2 ticks after the highest value comes 1.
        value = (value + ticks) & ((uint64_t{1} << 33) - 1);
        // Keeps the four-bit prefix and the marker bit; the markers of bytes 2 and 4 are set anew
        // below. A DTS, if there is one, stays as it was.
        pts[0] = static_cast<uint8_t>((pts[0] & 0xF1) | (value >> 30 & 7) << 1);
        pts[1] = static_cast<uint8_t>(value >> 22);
        pts[2] = static_cast<uint8_t>((value >> 15 & 0x7F) << 1 | 1);
        pts[3] = static_cast<uint8_t>(value >> 7);
        pts[4] = static_cast<uint8_t>((value & 0x7F) << 1 | 1);
    }
    return delayed;
}

}  // namespace test
