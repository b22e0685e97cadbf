/*
 * Decodes coded block patterns and residual blocks from variable-length codes. A block's token
 * gives its number of coefficients and trailing ones; the levels follow, then the total of zeros
 * and the runs between coefficients, and the places are worked out from the end backwards. The
 * code tables are built once and shared by the readers. Counts and runs are checked before they
 * serve as places.
 */
#include "core/h264dec/parsing/cavlc_reader.h"

#include <utility>

namespace qre::h264 {
namespace {

template <class Table>
std::vector<Vlc> BuildCodes(const Table& table, int rootBits) {
    std::vector<Vlc> codes;
    for (const auto& words : table) codes.emplace_back(std::span<const CodeWord>(words), rootBits);
    return codes;
}

// 9.2.2.1: levelCode.
[[gnu::always_inline]] inline int ReadLevelCode(BitReader& bits, int suffixLength) {
    constexpr int kLongestPrefix = 25;
    bits.Refill();
    // The prefix is the number of zeros before the first 1. With prefix 3 and suffix length 2, the
    // code is 12 plus two bits.
    const int prefix = std::countl_zero(bits.Peek(32));
    RequireValid(prefix <= kLongestPrefix);
    bits.Consume(prefix + 1);
    if (prefix < 14) [[likely]]
        return (prefix << suffixLength) + static_cast<int>(bits.Read(suffixLength));
    if (prefix == 14)
        return (prefix << suffixLength) + static_cast<int>(bits.Read(suffixLength == 0 ? 4 : suffixLength));
    // Longer prefixes carry on where the shorter ones stop. At suffix length 0, prefix 14 covers
    // 14 to 29, and prefix 15 starts at 30 with twelve more bits.
    const int escape = static_cast<int>(bits.Read(prefix - 3)) + (1 << (prefix - 3)) - 4096;
    return (15 << std::max(suffixLength, 1)) + escape;
}

// 9.2.2: from the last coefficient to the first.
[[gnu::always_inline]] inline void ReadLevels(BitReader& bits, int count, int trailingOnes,
                                              std::array<int, 16>& levels) {
    constexpr int kLongestSuffix = 6;
    const uint32_t signs = bits.Peek(3);
    bits.Consume(trailingOnes);
    // Three signs are always unpacked, though just `trailingOnes` bits are consumed; surplus
    // entries are overwritten below or lie beyond `count`.
    for (int i = 0; i < 3; ++i) levels[i] = (signs >> (2 - i) & 1) != 0 ? -1 : 1;

    int suffixLength = count > 10 && trailingOnes < 3 ? 1 : 0;
    int bias = trailingOnes < 3 ? 2 : 0;  // The first level after fewer than three ones is not 1 itself.
    for (int i = trailingOnes; i < count; ++i) {
        const int code = ReadLevelCode(bits, suffixLength) + std::exchange(bias, 0);
        const int magnitude = code / 2 + 1;
        // Even codes are positive and odd ones negative: 0, 1, 2, 3 become 1, -1, 2, -2.
        levels[i] = (magnitude ^ -(code & 1)) + (code & 1);
        suffixLength = std::max(suffixLength, 1);
        // A first level above 3 takes the suffix length from 0 straight to 2, as the line before
        // has already raised it to 1.
        suffixLength += int{magnitude > 3 << (suffixLength - 1)} & int{suffixLength < kLongestSuffix};
    }
}

}  // namespace

CavlcReader::Codes::Codes()
    : coeffToken(BuildCodes(kCoeffToken, 8)),
      totalZeros(BuildCodes(kTotalZeros, 6)),
      totalZerosDc420(BuildCodes(kTotalZerosChromaDc420, 3)),
      totalZerosDc422(BuildCodes(kTotalZerosChromaDc422, 5)),
      runBefore(BuildCodes(kRunBefore, 6)) {
    // These pointers refer into `coeffToken`, which must not be resized or moved afterwards.
    for (int nC = 0; nC < std::ssize(coeffTokenByNc); ++nC) coeffTokenByNc[nC] = &coeffToken[CoeffTokenTable(nC)];
}

const CavlcReader::Codes& CavlcReader::SharedCodes() {
    static const Codes codes;
    return codes;
}

CavlcReader::CavlcReader(const H264Slice& slice, const Neighbourhood&)
    : bits_(slice.Rbsp()), end_(StopBitPosition(slice.Rbsp())), codes_(SharedCodes()) {
    // Unlike CABAC data, these codes start at the very next bit, without alignment.
    bits_.Seek(slice.dataPosition);
}

int CavlcReader::ReadCodedPattern(bool intra, bool hasChroma) {
    const int code = ReadBelow(kCodedBlockPattern[0].size());
    const int column = intra ? 0 : 1;
    if (hasChroma) return kCodedBlockPattern[column][code];
    return code <= kLumaPattern ? kCodedBlockPatternMonochrome[column][code] : 0;
}

template <class Coefficient>
int CavlcReader::ReadCodedBlock(int token, int length, const BlockTarget<Coefficient>& target) {
    // The token is 4 * count + trailing ones, so 23 means five coefficients with three ones. An
    // empty block must not come here.
    const int count = token / 4;
    RequireValid(token > 0 && count <= length);
    BitReader bits = bits_;
    std::array<int, 16> levels;
    ReadLevels(bits, count, token % 4, levels);

    // 9.2.3.
    const auto& totalZeros = length == 4   ? codes_.totalZerosDc420
                             : length == 8 ? codes_.totalZerosDc422
                                           : codes_.totalZeros;
    bits.Refill();
    // A full block has no room for zeros, and so no code for them.
    int zerosLeft = count < length ? totalZeros[count - 1].Decode(bits) : 0;
    RequireValid(zerosLeft >= 0 && count + zerosLeft <= length);
    for (int i = 0; i < count - 1; ++i) {
        // With three coefficients, two zeros and runs 1 and 0, the places are 4, 2 and 1.
        target.Put(count - 1 - i + zerosLeft, levels[i]);
        if (zerosLeft == 0) continue;
        const int run = codes_.runBefore[std::min(zerosLeft, 7) - 1].Decode(bits);
        RequireValid(run >= 0 && run <= zerosLeft);
        zerosLeft -= run;
    }
    // The first coefficient has no run code: the zeros still left all lie before it.
    target.Put(zerosLeft, levels[count - 1]);
    bits_ = bits;
    return count;
}

template int CavlcReader::ReadCodedBlock(int, int, const BlockTarget<int16_t>&);
template int CavlcReader::ReadCodedBlock(int, int, const BlockTarget<int32_t>&);

}  // namespace qre::h264
