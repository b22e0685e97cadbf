/*
 * Turns the bits of a picture header into a PictureHeader, or into nothing when the header is
 * damaged. Read handles the baseline and the extended form, ReadFlv the FLV variant, and both end
 * in Finish, which makes the last checks. An extended header may leave out its optional part, so
 * HeaderReader keeps the last complete header of each layer and of the whole stream, and
 * ReadExtended fills the gaps from them. The fields depend on one another, so the order of the
 * reads is the syntax itself and cannot be changed.
 */
#include "core/h263/picture_header.h"

#include <cstring>

#include "core/h263/motion.h"
#include "core/syntax/h263/source_format.h"
#include "core/syntax/h26x/decoder.h"

namespace qre::h263 {
namespace {

int ReadInt(BitReader& bits, int count) {
    return static_cast<int>(bits.Read(count));
}

// Empty unless `format` is one of the five standard ones.
Vector StandardSize(uint32_t format) {
    if (format >= kSourceFormatSizes.size()) return {};
    return {static_cast<int>(kSourceFormatSizes[format].width), static_cast<int>(kSourceFormatSizes[format].height)};
}

// The codes 1 and 01 of UUI and BCI.
bool SkipIndicator(BitReader& bits) {
    // The second bit is read only if the first is 0, so 1 takes one bit and 01 takes two. The code
    // 00 gives false, and the callers refuse the header.
    return bits.ReadFlag() || bits.ReadFlag();
}

void ReadMultipoint(BitReader& bits, PictureHeader& header) {
    header.multipoint = bits.ReadFlag();
    if (header.multipoint) bits.Skip(2);
}

// 5.1.3, bits 9 to 13.
void ReadBaselineType(BitReader& bits, PictureHeader& header) {
    header.type = bits.ReadFlag() ? PictureType::P : PictureType::I;
    header.options.unrestrictedVectors = bits.ReadFlag();
    header.options.arithmeticCoding = bits.ReadFlag();
    header.options.advancedPrediction = bits.ReadFlag();
    if (bits.ReadFlag()) header.type = PictureType::PB;
}

// 5.1.4.2. Returns the source format.
uint32_t ReadOptionalType(BitReader& bits, PictureHeader& header) {
    const uint32_t format = bits.Read(3);
    header.customClock = bits.ReadFlag();
    // A braced list is evaluated from left to right, so the ten flags land in the members of
    // Options in the order of their declaration. Reordering that struct would silently swap modes.
    header.options = {bits.ReadFlag(), bits.ReadFlag(), bits.ReadFlag(), bits.ReadFlag(), bits.ReadFlag(),
                      bits.ReadFlag(), bits.ReadFlag(), bits.ReadFlag(), bits.ReadFlag(), bits.ReadFlag()};
    bits.Skip(4);
    return format;
}

// 5.1.5 to 5.1.7: CPFMT, EPAR and CPCFC.
bool ReadFormatAndClock(BitReader& bits, uint32_t format, PictureHeader& header) {
    header.size = StandardSize(format);
    if (format == kCustomSourceFormat) {
        const uint32_t aspectCode = bits.Read(4);
        // Nine bits give widths from 4 to 2048 in steps of 4. The height below has no added one,
        // so its code 0 gives 0, which the check at the end refuses.
        header.size.x = (ReadInt(bits, 9) + 1) * 4;
        bits.Skip(1);
        header.size.y = ReadInt(bits, 9) * 4;
        if (aspectCode == kExtendedAspectCode) {
            header.aspectRatio = {bits.Read(8), bits.Read(8)};
        } else if (aspectCode >= 1 && aspectCode <= kLastH263AspectCode) {
            header.aspectRatio = kSampleAspectRatios[aspectCode];
        }
    }
    if (header.customClock) {
        // The period counts ticks of kClockFrequency: a set bit and a divisor of 60 give 1001 * 60
        // = 60060, the standard period. A divisor of 0 gives a period of 0, which is refused
        // below.
        const int conversion = 1000 + ReadInt(bits, 1);
        header.clockPeriod = conversion * ReadInt(bits, 7);
    }
    const bool tallEnough = header.size.y > 0 && header.size.y <= kLargestCustomHeight;
    return tallEnough && header.aspectRatio.x != 0 && header.aspectRatio.y != 0 && header.clockPeriod != 0;
}

// 5.1.13 to 5.1.16.
bool ReadReferenceSelection(BitReader& bits, bool complete, PictureHeader& header) {
    if (complete && bits.Read(3) < 4) return false;
    if (bits.ReadFlag()) header.selectedReference = ReadInt(bits, 10);
    return SkipIndicator(bits);
}

// 5.1.4.5: the modes that a picture's type rules out.
void DropInapplicableModes(PictureHeader& header) {
    const PictureType type = header.type;
    if (type == PictureType::I || type == PictureType::EI) {
        header.options.alternativeInterVlc = false;
        header.reducedResolution = false;
        header.warp.reset();
    }
    if (type != PictureType::P && !header.HasBPart()) header.options.advancedPrediction = false;
    if (type == PictureType::B) header.options.deblocking = false;
}

std::optional<PictureHeader> Finish(BitReader& bits, const PictureHeader& header) {
    SkipExtraInformation(bits);
    // The reads before this are not checked one by one, so running past the end shows up only
    // here. A size of 0 stands for a source format without a known size.
    if (bits.Overrun() || header.quant == 0 || header.size.x == 0 || header.size.y == 0) return std::nullopt;
    return header;
}

}  // namespace

size_t FindPictureStartCode(std::span<const uint8_t> data, bool flv) {
    // The start code has 22 bits, so six bits of the third byte count. In FLV only five do, since
    // the sixth is the version: 00 00 84 matches there, as 84 & F8 is 80, but not in plain H.263.
    const int mask = flv ? 0xF8 : 0xFC;
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        // The search stops three bytes before the end, so the two bytes after a zero that it finds
        // can be read.
        const void* zero = std::memchr(&data[i], 0, data.size() - 3 - i);
        if (zero == nullptr) break;
        i = static_cast<const uint8_t*>(zero) - data.data();
        if (data[i + 1] == 0 && (data[i + 2] & mask) == 0x80) return i;
    }
    return data.size();
}

std::optional<PictureHeader> HeaderReader::Read(BitReader& bits) {
    PictureHeader header;
    bits.Skip(kPictureStartCodeLength);
    header.temporalReference = ReadInt(bits, 8);
    if (bits.Read(2) != 2) return std::nullopt;
    bits.Skip(3);  // Split screen, document camera, freeze release.

    const uint32_t format = bits.Read(3);
    header.extended = format == kExtendedSourceFormat;
    if (header.extended) {
        if (!ReadExtended(bits, header)) return std::nullopt;
    } else {
        header.size = StandardSize(format);
        ReadBaselineType(bits, header);
        // A later extended header without the optional part then inherits no modes. The size and
        // the aspect ratio of the last complete header stay.
        layers_[kBaseLayer].complete.options = {};
    }
    DropInapplicableModes(header);
    header.quant = ReadInt(bits, 5);
    // The extended form has this field further forward, where ReadExtended has already read it.
    if (!header.extended) ReadMultipoint(bits, header);
    if (header.HasBPart()) {
        header.trb = ReadInt(bits, header.customClock ? 5 : 3);
        header.dbquant = ReadInt(bits, 2);
    }
    // ReadLayers looks at the type of the layer's previous picture, so this must come after
    // ReadExtended.
    layers_[header.layer].lastType = header.type;
    return Finish(bits, header);
}

bool HeaderReader::ReadExtended(BitReader& bits, PictureHeader& header) {
    const bool complete = bits.Read(3) != 0;
    const uint32_t format = complete ? ReadOptionalType(bits, header) : 0;
    header.type = static_cast<PictureType>(bits.Read(3));
    // Three bits can also give 6 and 7, which are PB and Disposable here and no valid codes in an
    // extended header.
    if (header.type > PictureType::EP) return false;
    const bool resampled = bits.ReadFlag();
    header.reducedResolution = bits.ReadFlag();
    header.rounding = ReadInt(bits, 1);
    bits.Skip(3);
    ReadMultipoint(bits, header);

    if (!complete) {
        header.customClock = lastComplete_.customClock;
        header.clockPeriod = lastComplete_.clockPeriod;
    } else if (!ReadFormatAndClock(bits, format, header)) {
        return false;
    }
    // Two more high bits make a ten-bit reference: 2 after a low part of 5 gives 517. StepsSince
    // widens its mask to match.
    if (header.customClock) header.temporalReference += ReadInt(bits, 2) << 8;
    // Without the optional part the options are still all false here, so this field and the next
    // are read only in a complete header. Copying the inherited options any earlier would make
    // them consume bits that are not there.
    if (header.options.unrestrictedVectors && !SkipIndicator(bits)) return false;
    if (header.options.slices) bits.Skip(2);
    if (!ReadLayers(bits, complete, header)) return false;

    Layer& layer = layers_[header.layer];
    if (!complete) {
        header.options = layer.complete.options;
        header.size = layer.complete.size;
        header.aspectRatio = layer.complete.aspectRatio;
    }
    if (header.options.referenceSelection && !ReadReferenceSelection(bits, complete, header)) return false;
    if (resampled && !ReadWarp(bits, header)) return false;
    if (header.warp) layer.warp = *header.warp;
    // Comes last, so a header refused above does not replace the remembered ones.
    if (complete) lastComplete_ = layer.complete = header;
    return true;
}

// 5.1.11 and 5.1.12: ELNUM and RLNUM.
bool HeaderReader::ReadLayers(BitReader& bits, bool complete, PictureHeader& header) {
    if (header.type < PictureType::B) return true;
    header.layer = ReadInt(bits, 4);
    Layer& layer = layers_[header.layer];
    header.referenceLayer = complete ? ReadInt(bits, 4) : layer.complete.referenceLayer;
    if (header.type == PictureType::B) {
        // A B picture directly after another B picture of its layer keeps that one's reference
        // layer; after any other type it refers to its own layer.
        if (!complete) header.referenceLayer = layer.lastType == PictureType::B ? layer.referenceOfB : header.layer;
        layer.referenceOfB = header.referenceLayer;
    }
    // B pictures may lie in the base layer, EI and EP pictures only above it. Number 0 is refused
    // for both the layer and its reference.
    return header.layer >= (header.type == PictureType::B ? kBaseLayer : kBaseLayer + 1) && header.referenceLayer != 0;
}

// P.2.
bool HeaderReader::ReadWarp(BitReader& bits, PictureHeader& header) const {
    if (!bits.ReadFlag()) return false;
    const int accuracy = bits.ReadFlag() ? 16 : 2;
    // An EP picture starts from the warp of its reference layer and refines it; the others start
    // from zero displacements. The accuracy is set afterwards because the copy brings along that
    // of the lower layer.
    Warp& warp = header.warp.emplace(header.type == PictureType::EP ? layers_[header.referenceLayer].warp : Warp{});
    warp.accuracy = accuracy;

    if (header.type == PictureType::EP) {
        const Vector lower = layers_[header.referenceLayer].complete.size;
        const bool onlyWider = lower.y == header.size.y && lower.x != header.size.x;
        const bool onlyHigher = lower.x == header.size.x && lower.y != header.size.y;
        for (Vector& displacement : warp.displacements) {
            // Doubles the lower layer's value and adds one bit of precision, so 3 with a set bit
            // becomes 7. A direction in which only the other side has grown is not doubled: 3
            // becomes 4.
            displacement.x = displacement.x * (onlyHigher ? 1 : 2) + ReadInt(bits, 1);
            displacement.y = displacement.y * (onlyWider ? 1 : 2) + ReadInt(bits, 1);
            if (!IsWithinReach(displacement)) return false;
        }
        return true;
    }
    for (Vector& displacement : warp.displacements) {
        if (!ReadVector(bits, VectorCoding::Reversible, displacement)) return false;
    }
    warp.fill = static_cast<Warp::Fill>(bits.Read(2));
    if (warp.fill == Warp::Fill::Color) {
        // The nine-bit reads take in the marker bit before each chroma value, and the cast to
        // eight bits drops it.
        warp.color = {static_cast<uint8_t>(bits.Read(8)), static_cast<uint8_t>(bits.Read(9)),
                      static_cast<uint8_t>(bits.Read(9))};
    }
    return true;
}

std::optional<PictureHeader> HeaderReader::ReadFlv(BitReader& bits) {
    constexpr Vector kSizes[] = {{}, {}, {352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}, {}};
    constexpr PictureType kTypes[] = {PictureType::I, PictureType::P, PictureType::Disposable};
    constexpr int kLargestSide = 4096;

    PictureHeader header;
    bits.Skip(kPictureStartCodeLength - 1);
    header.flvEscapes = bits.ReadFlag();
    header.temporalReference = ReadInt(bits, 8);
    const int sizeCode = ReadInt(bits, 3);
    const int sizeBits = 8 * (sizeCode + 1);
    // Codes 0 and 1 carry the sides themselves, in 8 or 16 bits each, width first. Code 7 has an
    // empty entry, which Finish refuses.
    header.size = sizeCode < 2 ? Vector{ReadInt(bits, sizeBits), ReadInt(bits, sizeBits)} : kSizes[sizeCode];
    const uint32_t type = bits.Read(2);
    if (type >= std::size(kTypes) || std::max(header.size.x, header.size.y) > kLargestSide) return std::nullopt;
    header.type = kTypes[type];
    bits.Skip(1);  // A hint to deblock after decoding.
    header.quant = ReadInt(bits, 5);
    return Finish(bits, header);
}

}  // namespace qre::h263
