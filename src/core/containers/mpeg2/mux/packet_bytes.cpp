/*
 * Appends the pieces of packs, PES packets and transport packets to one growing byte buffer.
 * Fields that cross byte borders go through PutFields, and times become clock ticks on the way.
 * Nothing is checked against the size of the enclosing packet, so callers work out lengths and
 * stuffing first.
 */
#include "core/containers/mpeg2/mux/packet_bytes.h"

#include <algorithm>
#include <array>

#include "bitstream/bit_writer.h"
#include "core/containers/mpeg2/systems_syntax.h"

namespace qre::mpeg2systems {
namespace {

uint64_t NearestClockTicks(double seconds, double rate) {
    // Truncating at twice the rate, adding one and halving rounds to the nearest tick: 0.7 ticks
    // go 1.4, 1, 2, 1, and 0.4 ticks go 0.8, 0, 1, 0.
    return (ClockTicks(seconds, 2 * rate) + 1) / 2;
}

/// PTS_DTS_flags, which are also the prefix of the first time stamp.
int TimeStampFlags(const PesTimes& times) {
    constexpr std::array kByCount = {0b00, 0b10, 0b11};
    return kByCount[times.Size() / kTimeStampSize];
}

}  // namespace

uint64_t ClockTicks(double seconds, double rate) {
    constexpr double kLargest = 0x1p62;
    // A time that is not above 0, NaN included, gives 0; the cap keeps the cast from double
    // defined.
    return seconds > 0 ? static_cast<uint64_t>(std::min(seconds * rate, kLargest)) : 0;
}

size_t PesTimes::Size() const {
    if (!(presentation > 0)) return 0;
    return decoding > 0 ? 2 * kTimeStampSize : kTimeStampSize;
}

void PacketBytes::PutFields(std::initializer_list<BitField> fields) {
    std::array<uint8_t, 32> buffer;
    BitWriter bits(buffer);
    for (const BitField& field : fields) bits.Write(field.value, field.width);
    Put(bits.Flush());
}

void PacketBytes::PutUnitHeader(uint8_t streamId, size_t length) {
    PutFields({{1, 24}, {streamId, 8}, {length, 16}});
}

void PacketBytes::PutMpeg2PesFields(const PesTimes& times, size_t stuffing) {
    PutFields({{0b10, 2}, {0, 6}, {TimeStampFlags(times), 2}, {0, 6}, {times.Size() + stuffing, 8}});
    PutTimes(times);
    PutStuffing(stuffing);
}

void PacketBytes::PutMpeg1PacketFields(const PesTimes& times, size_t stuffing) {
    // MPEG-1 has its stuffing before the time stamps, and one byte stands in where there are none,
    // so these fields are never empty.
    PutStuffing(stuffing);
    PutTimes(times);
    if (times.Size() == 0) Put(kMpeg1NoTimeStamp);
}

void PacketBytes::PutTimeStamp(int prefix, uint64_t ticks) {
    // Bits above the 33rd fall away, so the time stamps wrap around.
    PutFields({{prefix, 4}, {ticks >> 30, 3}, Ones(1), {ticks >> 15, 15}, Ones(1), {ticks, 15}, Ones(1)});
}

void PacketBytes::PutTimes(const PesTimes& times) {
    if (times.Size() == 0) return;

    PutTimeStamp(TimeStampFlags(times), NearestClockTicks(times.presentation, kTimeStampRate));
    if (times.decoding > 0) PutTimeStamp(0b0001, NearestClockTicks(times.decoding, kTimeStampRate));
}

void PacketBytes::PutTransportHeader(uint16_t pid, bool unitStart, bool adaptationField, bool payload, int continuity) {
    Put(kSyncByte);
    Put(static_cast<uint8_t>(unitStart << 6 | pid >> 8));
    Put(static_cast<uint8_t>(pid));
    Put(static_cast<uint8_t>(adaptationField << 5 | payload << 4 | (continuity & 15)));
}

void PacketBytes::PutPcr(double seconds) {
    const uint64_t clock = NearestClockTicks(seconds, kSystemClockRate);
    // The whole count is rounded before it is split, so a carry out of the extension reaches the
    // base.
    const uint64_t base = clock / kClockExtensionRange;
    PutFields({{base >> 1, 32}, {base, 1}, Ones(6), {clock % kClockExtensionRange, 9}});
}

void PacketBytes::PutArrivalStamp(double seconds) {
    PutFields({{0, 2}, {NearestClockTicks(seconds, kSystemClockRate), 30}});
}

}  // namespace qre::mpeg2systems
