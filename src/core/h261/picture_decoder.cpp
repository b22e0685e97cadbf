/*
 * GOBs are decoded one after another until the next picture start code or the end of the data, and
 * the bit reader is left there for the caller. Each macroblock passes from its header to its
 * blocks and then to prediction and residual in the target. The quantiser and the vector carry
 * over from one macroblock to the next, so the reading order matters. An error ends or marks only
 * part of the picture, and every macroblock not marked as decoded is finally copied from the
 * reference.
 */
#include "core/h261/picture_decoder.h"

#include "core/h261/tables.h"
#include "core/syntax/common/scan_order.h"
#include "core/syntax/h263/quantizer.h"
#include "core/syntax/h26x/decoder.h"

namespace qre::h261 {
namespace {

// The symbol of an event is 256 * run + level.
constexpr int kEndSymbol = -1;
constexpr int kEscapeSymbol = -2;

// Run 2 with level 3 becomes 2 * 256 + 3 = 515. The short code for a first level of 1 is not in
// this table; ReadBlock takes it beforehand.
Vlc BuildCoefficientCodes() {
    std::vector<VlcCode> codes = {{kEndOfBlock.bits, kEndOfBlock.length, kEndSymbol},
                                  {kCoefficientEscape.bits, kCoefficientEscape.length, kEscapeSymbol}};
    for (const auto& [word, run, level] : kCoefficientCodes) {
        codes.push_back({word.bits, word.length, static_cast<int16_t>(run << 8 | level)});
    }
    return Vlc(codes, 10);
}

struct Codes {
    Vlc address{kAddressCodes};
    Vlc type{kTypeCodes};
    Vlc mvd{kMvdCodes};
    Vlc pattern{kPatternCodes};
    Vlc coefficient = BuildCoefficientCodes();
};

const Codes& GetCodes() {
    static const Codes codes;
    return codes;
}

// Reads the events after `position` and returns the last one's position, or -1.
int ReadEvents(BitReader& reader, int position, int quant, Coefficients& block) {
    const Vlc& codes = GetCodes().coefficient;
    for (BitReader bits = reader;;) {
        bits.Refill();
        const int symbol = codes.Decode(bits);
        int level = 0;
        if (symbol >= 0) {
            // From position 0, symbol 515 leads to 0 + 2 + 1 = 3, with level 3 or, after a sign
            // bit of 1, -3.
            position += (symbol >> 8) + 1;
            level = (symbol & 0xFF) * (1 - 2 * static_cast<int>(bits.Read(1)));
        } else if (symbol == kEscapeSymbol) {
            position += static_cast<int>(bits.Read(6)) + 1;
            level = bits.ReadSigned(8);
        }
        // A level of 0 means the end of the block, an unknown code or an escape without a level,
        // and only the first is a success. The test on the position must precede the store, as a
        // damaged run could lead past the 64 coefficients.
        if (level == 0 || position > 63) {
            // Works on a copy of the reader, which has to be written back at this single exit.
            reader = bits;
            return symbol == kEndSymbol ? position : -1;
        }
        block[kZigzagScan[position]] = static_cast<int16_t>(h263::Dequantize(level, quant));
    }
}

}  // namespace

bool PictureDecoder::Decode() {
    bool sound = true;
    while (SeekStartCode(bits_, kStartCodeLength) && bits_.Peek(kPictureStartCodeLength) != kPictureStartCode) {
        bits_.Skip(kStartCodeLength);
        const auto number = static_cast<int>(bits_.Read(4));
        // A GOB number that the picture size does not have is skipped, and the search goes on at
        // the next start code.
        sound &= HasGob(target_.Size(), number) && DecodeGob(number);
    }
    // What is not coded and what is lost both repeat the previous picture.
    for (int y = 0; y < target_.Rows(); ++y) {
        for (int x = 0; x < target_.Columns(); ++x) {
            if (!decoded_[IndexOf({x, y})]) target_.CopyMacroblock(reference_, {x, y});
        }
    }
    return sound;
}

bool PictureDecoder::DecodeGob(int number) {
    quant_ = static_cast<int>(bits_.Read(5));
    if (quant_ == 0) return false;
    SkipExtraInformation(bits_);

    constexpr int kLongestAddressCode = 11;
    bool sound = true;
    // Starts before the first macroblock, so that a step of 1 leads to index 0.
    int index = -1;
    vector_ = {};
    // Eleven zeros begin a start code and no address code, so they end the GOB.
    while (bits_.Peek(kLongestAddressCode) != 0) {
        const int step = GetCodes().address.Decode(bits_);
        if (step == kAddressStuffing) continue;
        if (step < 0 || index + step >= kGobMacroblocks) return false;
        index += step;
        // Same rule as in the encoder: a gap or a new row clears the vector predictor.
        if (step > 1 || index % kGobColumns == 0) vector_ = {};

        int type = 0;
        int pattern = 0;
        // Without a header the place of the next code is unknown, so the rest of the GOB is given
        // up.
        if (!ReadMacroblockHeader(type, pattern)) return false;
        const Vector mb = MacroblockPlace(number, index);
        const bool decoded = Reconstruct(mb, type, pattern);
        decoded_[IndexOf(mb)] = decoded;
        sound &= decoded;
    }
    // After a failed macroblock the reading went on from wherever it had stopped, so the last
    // macroblock read is not kept either and repeats the previous picture.
    if (!sound) decoded_[IndexOf(MacroblockPlace(number, index))] = false;
    return sound;
}

bool PictureDecoder::ReadMacroblockHeader(int& type, int& pattern) {
    const Codes& codes = GetCodes();
    type = codes.type.Decode(bits_);
    if (type < 0) return false;
    if ((type & kHasQuant) != 0) quant_ = static_cast<int>(bits_.Read(5));
    if ((type & kHasVector) != 0) {
        for (int* component : {&vector_.x, &vector_.y}) {
            const int difference = codes.mvd.Decode(bits_);
            if (difference < 0) return false;
            *component += difference;
            // Differences run from 0 to 31, so only the upper end needs wrapping: 14 + 5 = 19
            // becomes -13.
            if (*component > 16) *component -= 32;
        }
    } else {
        // Clears the prediction of this macroblock and the predictor of the next alike.
        vector_ = {};
    }
    if ((type & kIntra) != 0) pattern = kAllBlocks;
    if ((type & kHasPattern) != 0) pattern = codes.pattern.Decode(bits_);
    // A quantiser of 0 read with this macroblock is an error, just as it is in the GOB header.
    return quant_ != 0 && pattern >= 0;
}

bool PictureDecoder::ReadBlock(int block, bool intra) {
    Coefficients& coefficients = residual_.blocks[block];
    int position = 0;
    if (intra) {
        coefficients[0] = static_cast<int16_t>(h263::IntraDc(static_cast<int>(bits_.Read(8))));
        if (coefficients[0] == 0) return false;
    } else if (bits_.Peek(1) == 1) {
        // Table 5: the short code of a first level of 1.
        coefficients[0] = static_cast<int16_t>(h263::Dequantize(bits_.Read(2) == 3 ? -1 : 1, quant_));
    } else {
        // Lets a run of 0 land on coefficient 0, which has not been read yet.
        position = -1;
    }
    const int last = ReadEvents(bits_, position, quant_, coefficients);
    residual_.Mark(block, last);
    return last >= 0;
}

bool PictureDecoder::Reconstruct(Vector mb, int type, int pattern) {
    const bool intra = (type & kIntra) != 0;
    inter_ |= !intra;
    for (int block = 0; block < kBlocks; ++block) {
        if ((pattern & PatternBit(block)) == 0 || ReadBlock(block, intra)) continue;
        // Coefficients already read must not leak into the next macroblock. The target is still
        // untouched here, and Decode fills it from the reference.
        residual_ = {};
        return false;
    }
    if (intra) {
        residual_.Put(dct_, target_, mb);
        return true;
    }
    const Vector room = target_.Size() - mb * 16;
    // Confines a damaged vector to the reference, since the filter reads there directly: in column
    // 0 an x of -5 becomes 0. The vector itself stays as read, because the next one is predicted
    // from it.
    const Vector inside{std::clamp(vector_.x, -16 * mb.x, room.x - 16), std::clamp(vector_.y, -16 * mb.y, room.y - 16)};
    PredictMacroblock(reference_, target_, mb, inside, (type & kFiltered) != 0);
    residual_.Add(dct_, target_, mb);
    return true;
}

}  // namespace qre::h261
