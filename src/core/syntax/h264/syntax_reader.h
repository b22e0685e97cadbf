// Reads the syntax elements of H.264 headers and checks each against its range.
#pragma once

#include <cstdint>
#include <optional>

#include "bitstream/bit_reader.h"

namespace qre::h264 {

/// The offset in bits of the rbsp_stop_one_bit of `rbsp`; 0 if it has none.
inline uint64_t StopBitPosition(std::span<const uint8_t> rbsp) {
    size_t size = rbsp.size();
    while (size > 0 && rbsp[size - 1] == 0) --size;
    return size == 0 ? 0 : 8 * size - 1 - std::countr_zero(rbsp[size - 1]);
}

/// The first syntax element of a header that was out of its range, or in which the bits ran out.
struct SyntaxFault {
    const char* field = nullptr;  ///< Its name in the standard; null if the parser named none.
    uint64_t position = 0;        ///< Of its first bit in the RBSP.
    int64_t value = 0;            ///< As read.
    bool cutShort = false;        ///< The bits ran out in it.
    bool condition = false;       ///< A condition on values read before failed; `field` says what it asks.
};

/// Why a parameter set does not parse, and its id if that was read before the fault.
struct ParameterSetFault {
    SyntaxFault syntax;
    std::optional<int> id;
};

/// A value outside its range reads as one inside it and marks the header as invalid. So a parser can trust all that it
/// has read, and asks `Valid` once at the end; `Fault` then says where it failed.
class SyntaxReader {
public:
    explicit SyntaxReader(BitReader& bits) : bits_(bits) {}

    /// Names the element that the next read or condition takes, for `Fault`.
    SyntaxReader& Field(const char* name) {
        field_ = name;
        start_ = bits_.Position();
        return *this;
    }

    bool Flag() { return Note(bits_.ReadFlag()); }
    /// u(n), for up to 31 bits.
    int Bits(int count) { return Note(static_cast<int>(bits_.Read(count))); }
    uint32_t Bits32() { return Note(bits_.Read(32)); }
    uint32_t Ue() { return Note(bits_.ReadUe()); }
    int32_t Se() { return Note(bits_.ReadSe()); }

    int Ue(int max) {
        const uint32_t value = bits_.ReadUe();
        const bool fits = value <= static_cast<uint32_t>(max);
        valid_ = valid_ && fits;
        Note(value);
        return fits ? static_cast<int>(value) : 0;
    }

    /// The range must include 0.
    int Se(int min, int max) {
        const int value = bits_.ReadSe();
        const bool fits = value >= min && value <= max;
        valid_ = valid_ && fits;
        Note(value);
        return fits ? value : 0;
    }

    /// Marks the header as invalid unless `condition` holds, which it returns.
    bool Require(bool condition) {
        valid_ = valid_ && condition;
        condition_ = true;
        Note(0);
        return condition;
    }

    /// 7.2: more_rbsp_data().
    bool MoreRbspData() const { return bits_.Position() < StopBitPosition(bits_.Bytes()); }
    bool Valid() const { return valid_ && !bits_.Overrun(); }
    /// Where the header first failed; nothing while it is valid.
    const std::optional<SyntaxFault>& Fault() const { return fault_; }

private:
    template <class Value>
    Value Note(Value value) {
        if (!fault_ && !Valid()) {
            fault_ = SyntaxFault{field_, field_ ? start_ : bits_.Position(), static_cast<int64_t>(value),
                                 bits_.Overrun(), condition_};
        }
        field_ = nullptr;
        condition_ = false;
        return value;
    }

    BitReader& bits_;
    bool valid_ = true;
    const char* field_ = nullptr;
    uint64_t start_ = 0;
    bool condition_ = false;
    std::optional<SyntaxFault> fault_;
};

}  // namespace qre::h264
