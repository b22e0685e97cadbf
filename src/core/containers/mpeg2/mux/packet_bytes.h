// The pieces from which the multiplexer's writers put their packets together.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace qre::mpeg2systems {

/// The low `width` bits (at most 32) of `value`.
struct BitField {
    constexpr BitField(auto fieldValue, int fieldWidth) : value(static_cast<uint32_t>(fieldValue)), width(fieldWidth) {}

    uint32_t value;
    int width;
};

/// `width` reserved or marker bits.
constexpr BitField Ones(int width) {
    return {UINT32_MAX, width};
}

/// What a PES header says of its payload; a time that is not above 0 is left out.
struct PesTimes {
    double presentation = -1.0;
    double decoding = -1.0;

    /// Bytes of the time stamps in the header.
    size_t Size() const;
};

/// Output that is gathered in memory and written in blocks.
class PacketBytes {
public:
    std::span<const uint8_t> Bytes() const { return bytes_; }
    size_t Size() const { return bytes_.size(); }
    void Clear() { bytes_.clear(); }

    void Put(uint8_t byte) { bytes_.push_back(byte); }
    void Put(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    void PutStuffing(size_t count) { bytes_.insert(bytes_.end(), count, uint8_t{0xFF}); }
    /// The fields must add up to whole bytes, 32 at most.
    void PutFields(std::initializer_list<BitField> fields);

    /// 00 00 01, `streamId` and the 16-bit `length`.
    void PutUnitHeader(uint8_t streamId, size_t length);
    /// ISO/IEC 13818-1, 2.4.3.6: the header behind PES_packet_length.
    void PutMpeg2PesFields(const PesTimes& times, size_t stuffing);
    /// ISO/IEC 11172-1, 2.4.3.3: the header behind packet_length.
    void PutMpeg1PacketFields(const PesTimes& times, size_t stuffing);
    /// Four bits of `prefix` and 33 bits of `ticks`, divided by marker bits.
    void PutTimeStamp(int prefix, uint64_t ticks);

    /// ISO/IEC 13818-1, 2.4.3.2: the four bytes that open a transport packet.
    void PutTransportHeader(uint16_t pid, bool unitStart, bool adaptationField, bool payload, int continuity);
    void PutPcr(double seconds);
    /// The prefix of a 192-byte packet: no copy restriction and 30 bits of the system clock.
    void PutArrivalStamp(double seconds);

private:
    void PutTimes(const PesTimes& times);

    std::vector<uint8_t> bytes_;
};

/// `seconds` in ticks of a clock of `rate` Hz, truncated. Negative and absurd times are bounded.
uint64_t ClockTicks(double seconds, double rate);

}  // namespace qre::mpeg2systems
