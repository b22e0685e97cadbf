// The GOB, macroblock and block layers of H.261.
#pragma once

#include <bitset>

#include "bitstream/bit_reader.h"
#include "core/h261/picture.h"

namespace qre::h261 {

/// Decodes one picture.
class PictureDecoder {
public:
    /// `bits` stands after the picture header. Both frames have the picture's size.
    PictureDecoder(BitReader& bits, const Frame& reference, Frame& target)
        : bits_(bits), reference_(reference), target_(target) {}

    /// Reads up to the next picture start code or the end. False if something had to be concealed.
    bool Decode();
    bool HasInterMacroblocks() const { return inter_; }

private:
    bool DecodeGob(int number);
    bool ReadMacroblockHeader(int& type, int& pattern);
    bool ReadBlock(int block, bool intra);
    bool Reconstruct(Vector mb, int type, int pattern);
    size_t IndexOf(Vector mb) const { return mb.y * target_.Columns() + mb.x; }

    BitReader& bits_;
    const Frame& reference_;
    Frame& target_;
    const primitives::DctKernels& dct_ = primitives::Dct();
    Residual residual_;
    std::bitset<12 * kGobMacroblocks> decoded_;
    Vector vector_;
    int quant_ = 0;
    bool inter_ = false;
};

}  // namespace qre::h261
