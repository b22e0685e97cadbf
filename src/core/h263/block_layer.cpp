/*
 * Reads the coefficient events of a macroblock's blocks and dequantises them straight into the
 * residual. The three public readers differ in code table, scan, first position and dead zone,
 * which they hand to ReadEvents as a BlockCoding. ReadEvents moves the caller's reader only when a
 * block ends properly, and the inter reader relies on that to read a block a second time. On
 * failure, coefficients read so far stay in the residual.
 */
#include "core/h263/block_layer.h"

#include "core/syntax/common/scan_order.h"
#include "core/syntax/h263/quantizer.h"
#include "core/syntax/h263/tables.h"

namespace qre::h263 {
namespace {

// The symbol of an event is 256 * RUN + 2 * LEVEL + LAST.
constexpr int kEscapeSymbol = -1;

Vlc BuildCodes(std::span<const CoefficientCode> table) {
    std::vector<VlcCode> codes = {{kCoefficientEscape.bits, kCoefficientEscape.length, kEscapeSymbol}};
    for (const auto& [word, last, run, level] : table) {
        // Packs an event into one symbol: run 2, level 3 and last 1 give 512 + 6 + 1 = 519.
        // ReadEvents takes it apart with the same shifts, and since these symbols are never
        // negative, the escape can be -1.
        codes.push_back({word.bits, word.length, static_cast<int16_t>(run << 8 | level << 1 | last)});
    }
    return Vlc(codes, 12);
}

const Vlc& OrdinaryCodes() {
    static const Vlc codes = BuildCodes(kCoefficientCodes);
    return codes;
}

const Vlc& AdvancedIntraCodes() {
    static const Vlc codes = BuildCodes(kAdvancedIntraCodes);
    return codes;
}

struct Event {
    bool last = false;
    int run = 0;
    int level = 0;
};

// 5.4.2 and T.4.
inline Event ReadEscapedEvent(BitReader& bits, const PictureHeader& header) {
    int levelBits = 8;
    if (header.flvEscapes) levelBits = bits.ReadFlag() ? 11 : 7;
    // Braces evaluate their initialisers from left to right, which keeps the reads in bitstream
    // order: last, run, level.
    Event event{bits.ReadFlag(), static_cast<int>(bits.Read(6)), bits.ReadSigned(levelBits)};
    // With modified quantisation -128 announces a longer level, low five bits first: low 10 and
    // high 4 give 4 * 32 + 10 = 138.
    if (event.level == -128 && header.options.modifiedQuant) {
        const auto low = static_cast<int>(bits.Read(5));
        event.level = bits.ReadSigned(6) * 32 + low;
    }
    return event;
}

struct BlockCoding {
    const Vlc& codes;
    const std::array<uint8_t, 64>& scan;
    int first;  // The position at which the events start.
    int quant;
    bool withDeadZone;
};

// Returns the position of the last coefficient, or -1.
int ReadEvents(BitReader& reader, const PictureHeader& header, const BlockCoding coding, Coefficients& block) {
    const int scale = 2 * coding.quant;
    // The offset is the quantiser itself if odd, or one less if even. Quantiser 6 and level 2 give
    // 2 * 12 + 5 = 29, quantiser 5 gives 2 * 10 + 5 = 25.
    const int offset = coding.withDeadZone ? (coding.quant - 1) | 1 : 0;
    // Works on a copy, so a failed block leaves `reader` where the block began.
    BitReader bits = reader;
    for (int position = coding.first;; ++position) {
        bits.Refill();
        const int symbol = coding.codes.Decode(bits);
        int value = 0;
        bool last = false;
        if (symbol >= 0) [[likely]] {
            const int sign = bits.ReadSigned(1);
            // `sign` is 0 or -1. With -1 the exclusive or and the subtraction negate the value,
            // without a branch.
            value = (((symbol >> 1 & 0x7F) * scale + offset) ^ sign) - sign;
            position += symbol >> 8;
            last = (symbol & 1) != 0;
        } else {
            // Any other negative symbol is an invalid code. It becomes an empty event, whose level
            // of zero fails just as a zero level in an escape does.
            const Event event = symbol == kEscapeSymbol ? ReadEscapedEvent(bits, header) : Event{};
            if (event.level == 0) return -1;
            value = ClipCoefficient(event.level * scale + (event.level < 0 ? -offset : offset));
            position += event.run;
            last = event.last;
        }
        if (position > 63) return -1;
        block[coding.scan[position]] = static_cast<int16_t>(value);
        if (last) {
            reader = bits;
            return position;
        }
    }
}

int QuantOf(const PictureHeader& header, int block, int quant) {
    return block >= kLumaBlocks && header.options.modifiedQuant ? kChromaQuant[quant] : quant;
}

}  // namespace

bool ReadIntraBlocks(BitReader& bits, const PictureHeader& header, int pattern, int quant, Residual& residual) {
    for (int block = 0; block < kBlocks; ++block) {
        Coefficients& coefficients = residual.blocks[block];
        // The DC is read for every block, even one whose pattern bit is clear, because the pattern
        // only tells of the events after it. A result of zero counts as an error.
        coefficients[0] = static_cast<int16_t>(IntraDc(static_cast<int>(bits.Read(8))));
        if (coefficients[0] == 0) return false;
        if ((pattern & PatternBit(block)) == 0) continue;
        const BlockCoding coding{OrdinaryCodes(), kZigzagScan, 1, QuantOf(header, block, quant), true};
        if (ReadEvents(bits, header, coding, coefficients) < 0) return false;
    }
    residual.withAc = pattern;
    return true;
}

bool ReadInterBlocks(BitReader& bits, const PictureHeader& header, int pattern, int quant, Residual& residual) {
    while (pattern != 0) {
        // The highest bit left in the pattern belongs to the first block left: 33 has a bit width
        // of 6 and gives block 0, then the remaining 1 gives block 5.
        const int block = kBlocks - static_cast<int>(std::bit_width(static_cast<unsigned>(pattern)));
        pattern ^= PatternBit(block);
        Coefficients& coefficients = residual.blocks[block];
        const auto read = [&](const Vlc& codes) {
            return ReadEvents(bits, header, {codes, kZigzagScan, 0, QuantOf(header, block, quant), true}, coefficients);
        };
        int last = read(OrdinaryCodes());
        if (last < 0 && header.options.alternativeInterVlc) {
            // S.2: a block that overflows under one table is meant for the other.
            coefficients = {};
            last = read(AdvancedIntraCodes());
        }
        if (last < 0) return false;
        residual.Mark(block, last);
    }
    return true;
}

bool ReadAdvancedIntraBlocks(BitReader& bits, const PictureHeader& header, int pattern, int quant, IntraMode mode,
                             Residual& residual) {
    for (int block = 0; block < kBlocks; ++block) {
        if ((pattern & PatternBit(block)) == 0) continue;
        // Here the DC is one of the events, so they start at position 0, and there is no dead zone
        // offset.
        const BlockCoding coding{AdvancedIntraCodes(), ScanOf(mode), 0, QuantOf(header, block, quant), false};
        if (ReadEvents(bits, header, coding, residual.blocks[block]) < 0) return false;
    }
    // Outside Dc mode the prediction can add a row or column of AC coefficients to a block that
    // had no events, so all blocks are marked.
    residual.withAc = mode == IntraMode::Dc ? pattern : kAllBlocks;
    return true;
}

}  // namespace qre::h263
