// Video packets, data partitions and groups of blocks.
#include <tuple>

#include "core/mpeg4/decoder/vop_decoder.h"
#include "primitives/concealment.h"

namespace qre::mpeg4 {

// Short-header streams use one coefficient code for intra and inter blocks. Reversible codes are
// never chosen for the inter blocks of a B-VOP, and the rounding type applies only to the past
// reference.
VopDecoder::VopDecoder(const VopContext& context, const VopHeader& vop, const BitReader& bits)
    : context_(context),
      layer_(context.layer),
      field_(context.motion),
      vop_(vop),
      bits_(bits),
      intraCode_(context.shortHeader ? CoefficientCode::ShortHeader() : CoefficientCode::Intra(layer_.reversibleVlc)),
      interCode_(context.shortHeader ? CoefficientCode::ShortHeader()
                                     : CoefficientCode::Inter(layer_.reversibleVlc && vop.type != VopType::B)),
      references_{Compensator(context.past, layer_.quarterSample, vop.roundingType),
                  Compensator(context.future, layer_.quarterSample, false)},
      intraPredictor_(field_.mbWidth),
      quant_(static_cast<int>(vop.quant)) {
    if (vop.type == VopType::S) warp_.emplace(layer_, vop);
}

bool VopDecoder::Decode() {
    return DecodePackets(false);
}

// Stops at the first damage and reports it, leaving the remaining macroblocks unwritten. Decode
// instead conceals what is lost and fills the whole picture.
bool VopDecoder::DecodesWhole() {
    return DecodePackets(true);
}

bool VopDecoder::DecodePackets(bool stopAtDamage) {
    const bool partitioned = layer_.dataPartitioned && vop_.type != VopType::B;
    const auto readHeader = [&] { return context_.shortHeader ? ReadGobHeader() : ReadPacketHeader(); };
    bool intact = true;
    while (true) {
        // A quantiser of 0 is not valid, so such a VOP counts as damaged from its start; a later
        // packet header can still bring a usable value.
        const bool decoded = quant_ != 0 && (partitioned ? DecodePartitions() : DecodePacket());
        if (decoded && at_.index == field_.Count()) break;
        // Without resync markers there is no packet header to read, and the next set of partitions
        // follows at once.
        if (decoded && partitioned && layer_.resyncMarkerDisable) continue;
        if (decoded && AtResyncMarker()) {
            // A header that starts later than expected reveals lost macroblocks. If 40 was due and
            // the packet begins at 44, StartPacket has already concealed 40 to 43 and the VOP no
            // longer counts as intact.
            const int expected = at_.index;
            if (readHeader()) {
                // A B-VOP's skipped macroblocks have no bits, so the marker may come before their turn.
                intact = intact && (at_.index == expected || vop_.type == VopType::B);
                if (!intact && stopAtDamage) return false;
                continue;
            }
        }

        intact = false;
        if (stopAtDamage) return false;
        FinishOverlapped();
        // Coefficients of a half-read block must not leak into the first block after the damage.
        residual_ = {};
        if (!decoded) ConcealPacket();
        // A marker may be a chance match or have a damaged header, so the search goes on until a
        // header is accepted or the data ends.
        bool resumed = false;
        while (!resumed && SeekResyncMarker()) resumed = readHeader();
        if (!resumed) break;
    }
    ConcealUpTo(field_.Count());
    if (!concealed_.empty()) FillFromPicture();
    return intact;
}

// Up to the end of the VOP or the next marker.
bool VopDecoder::DecodePacket() {
    do {
        const Outcome outcome = vop_.type == VopType::B ? DecodeBidirectional() : DecodeMacroblock();
        // Reading past the end counts as damage, even if the bits seemed to make a valid
        // macroblock.
        if (outcome == Outcome::Damaged || bits_.Overrun()) return false;
        if (outcome == Outcome::Done) at_.Advance(field_.mbWidth);
    } while (at_.index < field_.Count() && !AtResyncMarker());
    return true;
}

bool VopDecoder::AtResyncMarker() {
    // The number of bits up to the next byte boundary: at position 13 it is 3, at position 16 it
    // is 0.
    const auto toBoundary = static_cast<int>(-bits_.Position() & 7);
    if (context_.shortHeader) {
        // A group of blocks starts only at the left edge of its first row, so elsewhere the same
        // bits are not taken for a marker.
        if (at_.column != 0 || at_.row % field_.RowsInGob() != 0) return false;
        const int length = kGobResyncMarker.length;
        return bits_.Peek(length) == 1 || bits_.Peek(toBoundary + length) == 1;
    }
    if (layer_.resyncMarkerDisable) return false;
    const int stuffing = toBoundary == 0 ? 8 : toBoundary;
    const int length = ResyncMarkerLength(vop_);
    // Stuffing is a 0 followed by 1s up to the boundary, and a full byte of it if the position is
    // aligned already. With 3 bits to go the pattern is 011, then the marker's zeros and its final
    // 1.
    return bits_.Peek(stuffing + length) == (((1U << (stuffing - 1)) - 1) << length | 1);
}

// Stops on the last bit before a packet's marker, or on the first of a group's.
bool VopDecoder::SeekResyncMarker() {
    if (context_.shortHeader) {
        while (bits_.BitsLeft() > 0 && bits_.Peek(kGobResyncMarker.length) != 1) bits_.Skip(1);
        // The start marker of the next picture begins with the same bits as a group's marker, so
        // it has to be told apart here and ends the search.
        return bits_.BitsLeft() > 0 && bits_.Peek(kShortVideoStartMarker.length) != kShortVideoStartMarker.bits;
    }
    if (layer_.resyncMarkerDisable) return false;
    bits_.AlignToByte();
    while (bits_.BitsLeft() > 0 && bits_.Peek(ResyncMarkerLength(vop_)) != 1) bits_.Skip(8);
    if (bits_.BitsLeft() <= 0) return false;
    // ReadPacketHeader skips one bit and then aligns. From bit 799 that leads back to a marker at
    // 800, just as it does from real stuffing.
    bits_.Seek(bits_.Position() - 1);
    return true;
}

bool VopDecoder::ReadPacketHeader() {
    bits_.Skip(1);
    bits_.AlignToByte();
    bits_.Skip(ResyncMarkerLength(vop_));
    const auto index = static_cast<int>(bits_.Read(field_.NumberBits()));
    const auto quant = static_cast<int>(bits_.Read(5));
    if (bits_.ReadFlag()) {
        // The header extension: of the times, markers, type and threshold that it repeats, nothing is needed.
        while (bits_.ReadFlag()) {
        }
        bits_.Skip(1 + layer_.timeIncrementBits + 1 + 2 + 3);
        SpriteTrajectory repeated;
        // The trajectory is parsed only to move the reader past it; the result is not used.
        if (vop_.type == VopType::S) std::ignore = ReadSpriteTrajectory(bits_, layer_.sprite, repeated);
        // A code that the VOP type does not carry counts as 1, so the test below fails only for a
        // 0 that was really read. Both are checked before vop_ changes.
        const uint32_t forward = vop_.type != VopType::I ? bits_.Read(3) : 1;
        const uint32_t backward = vop_.type == VopType::B ? bits_.Read(3) : 1;
        if (forward == 0 || backward == 0) return false;
        vop_.fcodeForward = forward;
        vop_.fcodeBackward = backward;
    }
    if (layer_.newpredEnable) std::ignore = SkipNewpredIds(bits_, layer_);
    return StartPacket(index, quant);
}

bool VopDecoder::ReadGobHeader() {
    // The marker may stand right here or only after stuffing up to the next byte.
    if (bits_.Peek(kGobResyncMarker.length) != 1) bits_.AlignToByte();
    if (bits_.Peek(kShortVideoStartMarker.length) == kShortVideoStartMarker.bits) return false;
    bits_.Skip(kGobResyncMarker.length);
    const auto number = static_cast<int>(bits_.Read(5));
    bits_.Skip(2);  // gob_frame_id
    // With 11 macroblocks to a row and one row to a group, group 3 starts at macroblock 33.
    return StartPacket(number * field_.RowsInGob() * field_.mbWidth, static_cast<int>(bits_.Read(5)));
}

bool VopDecoder::StartPacket(int index, int quant) {
    // An index behind the current position would overwrite macroblocks already decoded, so it is
    // refused like one past the picture.
    if (index < at_.index || index >= field_.Count() || quant == 0) return false;
    ConcealUpTo(index);
    at_.packetStart = index;
    quant_ = quant;
    // Prediction starts afresh, so that a packet does not depend on one that may have been lost.
    predictors_ = {};
    return true;
}

// Damage is found only some way after it begins: the macroblocks of the packet before it are concealed too, as other
// decoders conceal them.
void VopDecoder::ConcealPacket() {
    // With a packet start of 20 and damage found at 33, macroblocks 20 to 32 are concealed and the
    // position is 33 again. That one is concealed by the next StartPacket or at the end of
    // DecodePackets.
    const int end = at_.index;
    at_.index = at_.packetStart;
    at_.column = at_.index % field_.mbWidth;
    at_.row = at_.index / field_.mbWidth;
    ConcealUpTo(end);
}

void VopDecoder::ConcealUpTo(int index) {
    for (; at_.index < index; at_.Advance(field_.mbWidth)) {
        // The record may hold half-read motion, so it is reset to intra. In a B-VOP the records
        // are left as they are.
        if (vop_.type != VopType::B) field_.records[at_.index] = {.mode = MotionMode::Intra};
        FinishOverlapped();
        CopyMacroblock(context_.past.Macroblock(at_.column, at_.row), Target());
        // Without a picture before this one the copy has no real content, so the macroblock is
        // noted for FillFromPicture. The list stays empty until it is needed.
        if (!context_.withoutPast) continue;
        if (concealed_.empty()) concealed_.resize(static_cast<size_t>(field_.Count()));
        concealed_[at_.index] = 1;
    }
}

// Each concealed macroblock of a VOP that no picture precedes, from the nearest decoded ones above and below it, as
// other decoders guess lost blocks from their neighbours.
void VopDecoder::FillFromPicture() {
    const int columns = field_.mbWidth;
    const int rows = field_.mbHeight;
    const auto concealed = [&](int column, int row) {
        return concealed_[static_cast<size_t>(row * columns + column)] != 0;
    };
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (!concealed(column, row)) continue;
            // The flags are not cleared as macroblocks are filled, so a filled one never serves as
            // the source for another.
            int above = row - 1;
            while (above >= 0 && concealed(column, above)) --above;
            int below = row + 1;
            while (below < rows && concealed(column, below)) ++below;
            const MacroblockSamples target = context_.current.Macroblock(column, row);
            for (int plane = 0; plane < 3; ++plane) {
                const int size = plane == 0 ? 16 : 8;
                const Samples samples = target.planes[plane];
                // Lines between this block and the nearest decoded one. For row 5 with row 2
                // decoded above and row 7 below, luma has gaps of 32 and 16 lines.
                const int aboveGap = (row - above - 1) * size;
                const int belowGap = (below - row - 1) * size;
                // Null tells that the column has no decoded macroblock on that side.
                const uint8_t* aboveLine = above >= 0 ? samples.At(0, -aboveGap - 1).origin : nullptr;
                const uint8_t* belowLine = below < rows ? samples.At(0, size + belowGap).origin : nullptr;
                primitives::FillBetweenRows({samples.origin, samples.stride, size, size}, aboveLine, aboveGap,
                                            belowLine, belowGap);
            }
        }
    }
}

bool VopDecoder::ReadFirstPartition() {
    const bool intraVop = vop_.type == VopType::I;
    const CodeWord marker = intraVop ? kDcMarker : kMotionMarker;
    packet_.clear();
    // The partition is read with a copy of the position; at_ moves only when DecodePartitions has
    // finished a macroblock's texture.
    Position at = at_;
    do {
        Macroblock mb;
        if (at.index == field_.Count() || bits_.Overrun()) return false;
        const Outcome outcome = ReadType(at, mb);
        if (outcome == Outcome::Damaged) return false;
        // Stuffing adds no macroblock, but the jump still goes through the loop's test, so the
        // marker may follow it directly.
        if (outcome == Outcome::Stuffing) continue;

        // In an I-VOP the quantiser change and the DC values come in this partition; in the others
        // they follow the pattern in the second one.
        if (intraVop) ReadQuantChange(at, mb);
        if (!(intraVop ? ReadDcs(mb) : ReadVectors(at))) return false;
        packet_.push_back(mb);
        at.Advance(field_.mbWidth);
    } while (bits_.Peek(marker.length) != marker.bits);
    bits_.Skip(marker.length);

    // Overlapped compensation does not reach into the next packet.
    if (at.index < field_.Count()) field_.records[at.index].mode = MotionMode::Intra;
    return true;
}

bool VopDecoder::DecodePartitions() {
    if (!ReadFirstPartition()) return false;

    // The stream holds the partitions one after the other, so a second pass completes all
    // macroblocks of the packet before any texture is read.
    Position at = at_;
    for (Macroblock& mb : packet_) {
        if (mb.coded && !ReadPattern(at, mb)) return false;
        if (mb.coded && vop_.type != VopType::I) {
            ReadQuantChange(at, mb);
            if (field_.records[at.index].mode == MotionMode::Intra && !ReadDcs(mb)) return false;
        }
        at.Advance(field_.mbWidth);
    }
    for (const Macroblock& mb : packet_) {
        if (!DecodeTexture(mb) || bits_.Overrun()) return false;
        // Work left over from overlapped compensation must be done while at_ still names this
        // macroblock.
        FinishOverlapped();
        at_.Advance(field_.mbWidth);
    }
    return true;
}

}  // namespace qre::mpeg4
