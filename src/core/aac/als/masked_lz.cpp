#include "core/aac/als/masked_lz.h"

#include <algorithm>

namespace qre::aac::als {
namespace {

constexpr int kNoCode = -1;
constexpr int kFlushCode = 256;
constexpr int kFreezeCode = 257;
constexpr int kFirstEntryCode = 258;
constexpr int kLastCode = 32767;

}  // namespace

void MaskedLz::Reset() {
    entries_.clear();
    codeBits_ = kFirstCodeBits;
    frozen_ = false;
}

// The least significant bit comes first.
int MaskedLz::ReadCode(BitReader& bits) const {
    int code = 0;
    for (int bit = 0; bit < codeBits_; ++bit) code |= bits.Read(1) << bit;
    return code;
}

MaskedLz::Entry MaskedLz::EntryOf(int code) const {
    if (code >= kFirstEntryCode) return entries_[code - kFirstEntryCode];
    return {kNoCode, 1, static_cast<uint8_t>(code), static_cast<uint8_t>(code)};
}

// Writes as much of the code's string as fits, and returns how much that is.
size_t MaskedLz::Write(int code, std::span<uint8_t> out) const {
    const size_t length = EntryOf(code).length;
    for (size_t position = length; position-- > 0; code = EntryOf(code).parent) {
        if (position < out.size()) out[position] = EntryOf(code).last;
    }
    return std::min(length, out.size());
}

bool MaskedLz::Decode(BitReader& bits, std::span<uint8_t> out) {
    int previous = kNoCode;
    while (!out.empty() && !bits.Overrun()) {
        const int code = ReadCode(bits);
        if (code == kFlushCode || code == kLastCode) {
            Reset();
            previous = kNoCode;
        } else if (code == kFreezeCode) {
            frozen_ = true;
        } else if (code == (1 << codeBits_) - 1) {
            ++codeBits_;
        } else {
            // The new entry is the previous string and the first byte of this one, which may be that very entry.
            const int next = kFirstEntryCode + static_cast<int>(entries_.size());
            const bool grows = previous != kNoCode && !frozen_ && next < kLastCode;
            if (code >= next + (grows ? 1 : 0)) return false;
            if (grows) {
                const Entry parent = EntryOf(previous);
                entries_.push_back(
                    {previous, parent.length + 1, parent.first, code == next ? parent.first : EntryOf(code).first});
            }
            out = out.subspan(Write(code, out));
            previous = code;
        }
    }
    return !bits.Overrun();
}

}  // namespace qre::aac::als
