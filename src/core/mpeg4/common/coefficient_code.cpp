/*
 * Converts between the levels of a block and variable-length codes for (last, run, level) events.
 * Each code set is one shared object holding a decoding table, code words indexed by event, and
 * the largest level and run that have codes. Read decodes events until one is marked last; Write
 * finds the occupied scan positions and emits one event for each. Events without a code word take
 * the escape path, where ReadEscaped and WriteEscaped must agree bit for bit.
 */
#include "core/mpeg4/common/coefficient_code.h"

#include <bit>

namespace qre::mpeg4 {
namespace {

// A symbol holds last, run and level, in 1, 6 and 6 bits.
constexpr int kEscapeSymbol = 0;

Vlc MakeVlc(std::span<const h263::CoefficientCode> codes, CodeWord escape) {
    std::vector<VlcCode> entries = {{escape.bits, escape.length, kEscapeSymbol}};
    for (const auto& [word, last, run, level] : codes) {
        // Last 1, run 2 and level 3 pack into 4096 + 128 + 3 = 4227. Coded levels start at 1, so
        // no event collides with the escape symbol 0.
        entries.push_back({word.bits, word.length, static_cast<int16_t>(last << 12 | run << 6 | level)});
    }
    return Vlc(entries, 10);
}

int ReadSign(BitReader& bits, int magnitude) {
    const int negative = -static_cast<int>(bits.Read(1));
    // With negative at -1 this is two's complement negation: 5 becomes -6, then -5. With 0 the
    // magnitude is unchanged.
    return (magnitude ^ negative) - negative;
}

void WriteSigned(BitWriter& bits, CodeWord word, int level) {
    bits.Write(word.bits << 1 | (level < 0 ? 1 : 0), word.length + 1);
}

// Bit i tells whether scan position i has a level.
uint64_t Occupancy(const Scan& scan, const Block& levels) {
    uint64_t mask = 0;
    int remaining = 0;
    for (const int16_t level : levels) remaining += level != 0 ? 1 : 0;
    // Counting the levels first lets the search stop after the group of eight that holds the last
    // one. The scan must visit every index, or the loop would run past position 63.
    for (int start = 0; remaining > 0; start += 8) {
        for (int position = start; position < start + 8; ++position) {
            const int present = levels[scan[position]] != 0 ? 1 : 0;
            mask |= static_cast<uint64_t>(present) << position;
            remaining -= present;
        }
    }
    return mask;
}

}  // namespace

const CoefficientCode& CoefficientCode::Intra(bool reversible) {
    static const CoefficientCode kPlain(kIntraCoefficientCodes, Escape::ThreeModes);
    static const CoefficientCode kReversible(kReversibleIntraCodes, Escape::Reversible);
    return reversible ? kReversible : kPlain;
}

const CoefficientCode& CoefficientCode::Inter(bool reversible) {
    static const CoefficientCode kPlain(h263::kCoefficientCodes, Escape::ThreeModes);
    static const CoefficientCode kReversible(kReversibleInterCodes, Escape::Reversible);
    return reversible ? kReversible : kPlain;
}

const CoefficientCode& CoefficientCode::ShortHeader() {
    static const CoefficientCode kCode(h263::kCoefficientCodes, Escape::ShortHeader);
    return kCode;
}

CoefficientCode::CoefficientCode(std::span<const h263::CoefficientCode> codes, Escape escape)
    : escape_(escape),
      vlc_(MakeVlc(codes, escape == Escape::Reversible ? kReversibleEscape : h263::kCoefficientEscape)) {
    // Events that are not listed keep a word of length 0, which the writer takes as having no
    // code.
    for (const auto& [word, last, run, level] : codes) {
        words_[last][run][level] = word;
        largestLevel_[last][run] = std::max(largestLevel_[last][run], level);
        largestRun_[last][level] = std::max(largestRun_[last][level], run);
    }
}

bool CoefficientCode::Read(BitReader& bits, const Scan& scan, int first, Block& levels) const {
    BitReader local = bits;
    Event event;
    for (int position = first; event.last == 0; ++position) {
        local.Refill();
        const int symbol = vlc_.Decode(local);
        if (symbol > kEscapeSymbol) [[likely]] {
            event = {symbol >> 12, symbol >> 6 & 63, ReadSign(local, symbol & 63)};
        } else {
            // ReadEscaped works on the caller's reader, so the local position is handed over here
            // and taken back afterwards. On failure the reader may therefore stand before the
            // damage, with some levels already stored.
            bits = local;
            event = symbol == kEscapeSymbol ? ReadEscaped(bits) : Event{};
            if (event.level == 0) return false;
            local = bits;
        }
        position += event.run;
        // Checked before the store, since damaged runs can add up past the block. From position 1,
        // a run of 2 puts the level at 3, and the next event starts at 4.
        if (position > 63) return false;
        levels[scan[position]] = static_cast<int16_t>(event.level);
    }
    bits = local;
    return true;
}

CoefficientCode::Event CoefficientCode::ReadEscaped(BitReader& bits) const {
    if (escape_ == Escape::ThreeModes) {
        // A first flag of 0 means the level was reduced, flags 1 and 0 mean the run was reduced,
        // and 1 and 1 lead to the fixed-length form. The second flag is read only when the first
        // is 1.
        const bool addsLevel = !bits.ReadFlag();
        if (addsLevel || !bits.ReadFlag()) {
            const int symbol = vlc_.Decode(bits);
            if (symbol <= kEscapeSymbol) return {};
            const Event base{symbol >> 12, symbol >> 6 & 63, symbol & 63};
            if (addsLevel)
                return {base.last, base.run, ReadSign(bits, base.level + largestLevel_[base.last][base.run])};
            // The extra 1 makes the run begin just past the coded ones: if the largest is 6, a
            // coded run of 0 stands for 7.
            return {base.last, base.run + largestRun_[base.last][base.level] + 1, ReadSign(bits, base.level)};
        }
    }
    Event event{static_cast<int>(bits.Read(1)), static_cast<int>(bits.Read(6))};
    if (escape_ == Escape::ShortHeader) {
        event.level = bits.ReadSigned(8);
        return event;
    }
    if (!bits.ReadFlag()) return {};
    event.level = escape_ == Escape::Reversible ? static_cast<int>(bits.Read(11)) : bits.ReadSigned(12);
    if (!bits.ReadFlag()) return {};
    if (escape_ == Escape::Reversible) event.level = bits.Read(4) == 0 ? ReadSign(bits, event.level) : 0;
    return event;
}

// A negative run or a magnitude of 32 or more lies outside the table and yields length 0.
// Magnitudes below 0 are not caught, so callers must not pass them.
CodeWord CoefficientCode::Find(int last, int run, int magnitude) const {
    return run >= 0 && magnitude < kLevelLimit ? words_[last][run][magnitude] : CodeWord{};
}

inline void CoefficientCode::WriteEvent(BitWriter& bits, Event event) const {
    const CodeWord word = Find(event.last, event.run, std::abs(event.level));
    if (word.length == 0) [[unlikely]]
        return WriteEscaped(bits, event);
    WriteSigned(bits, word, event.level);
}

void CoefficientCode::Write(BitWriter& bits, const Scan& scan, int first, const Block& levels) const {
    // The two shifts clear the positions below first, so with first at 1 a level at position 0 is
    // not written.
    uint64_t remaining = Occupancy(scan, levels) >> first << first;
    for (int next = first; remaining != 0;) {
        const int position = std::countr_zero(remaining);
        // The bit is cleared before the event is written, so that an empty mask marks the last
        // event. From first 1, levels at positions 1 and 4 give runs 0 and 2.
        remaining &= remaining - 1;
        WriteEvent(bits, {remaining == 0 ? 1 : 0, position - next, levels[scan[position]]});
        next = position + 1;
    }
}

void CoefficientCode::WriteEscaped(BitWriter& bits, Event event) const {
    const auto [last, run, level] = event;
    const int magnitude = std::abs(level);
    const CodeWord escape = escape_ == Escape::Reversible ? kReversibleEscape : h263::kCoefficientEscape;
    bits.Write(escape.bits, escape.length);
    if (escape_ == Escape::ThreeModes) {
        const CodeWord lessLevel = Find(last, run, magnitude - largestLevel_[last][run]);
        bits.WriteFlag(lessLevel.length == 0);
        if (lessLevel.length != 0) return WriteSigned(bits, lessLevel, level);
        // The limit is tested before largestRun_ is indexed, because that table has only 32
        // entries for each value of last.
        const CodeWord lessRun =
            magnitude < kLevelLimit ? Find(last, run - largestRun_[last][magnitude] - 1, magnitude) : CodeWord{};
        bits.WriteFlag(lessRun.length == 0);
        if (lessRun.length != 0) return WriteSigned(bits, lessRun, level);
    }
    bits.Write(last << 6 | run, 7);
    if (escape_ == Escape::ShortHeader) return bits.Write(level, 8);
    bits.WriteFlag(true);
    if (escape_ == Escape::Reversible) {
        bits.Write(magnitude, 11);
        // The five bits 10000 are the marker and the four zeros that ReadEscaped expects between
        // magnitude and sign.
        return WriteSigned(bits, {0x10, 5}, level);
    }
    bits.Write(level, 12);
    bits.WriteFlag(true);
}

}  // namespace qre::mpeg4
