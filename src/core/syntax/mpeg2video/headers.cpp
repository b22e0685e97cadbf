/*
 * Reads MPEG-1 and MPEG-2 video headers field by field. The single readers expect `bits` to stand
 * behind the start code and, for an extension, behind its four-bit identifier as well. They read
 * straight through and test for missing data once at the end, so their output is meaningful only
 * with `Ok`. `ReadSequence` chains them: the sequence header, the extension that marks MPEG-2, and
 * then the search for a display extension.
 */
#include "core/syntax/mpeg2video/headers.h"

#include <algorithm>

#include "bitstream/start_code.h"

namespace qre::mpeg2 {
namespace {

Status EndOfHeader(const BitReader& bits) {
    return bits.Overrun() ? Status::NotEnoughData : Status::Ok;
}

// 6.2.2.2: the extensions and user data behind the sequence extension, up to the first other start code. A display
// extension that is cut short is left out.
void ReadDisplayExtension(std::span<const uint8_t> data, Sequence& out) {
    // Resuming three bytes on, behind the prefix, keeps the search from finding the same start
    // code again.
    for (size_t at = FindStartCode(data); at + 4 < data.size(); at = FindStartCode(data, at + 3)) {
        const uint8_t code = data[at + 3];
        if (code == kUserDataStartCode) continue;
        if (code != kExtensionStartCode) return;
        BitReader bits(data.subspan(at + 4));
        // Other extensions may stand before the display extension and are passed over.
        if (bits.Read(4) != kSequenceDisplayExtensionId) continue;
        SequenceDisplayExtension display;
        display.videoFormat = bits.Read(3);
        // The colour description is optional; without it, the three fields keep their defaults.
        if (bits.ReadFlag()) {
            display.colourPrimaries = bits.Read(8);
            display.transferCharacteristics = bits.Read(8);
            display.matrixCoefficients = bits.Read(8);
        }
        if (!bits.Overrun()) out.display = display;
        return;
    }
}

}  // namespace

QuantMatrix ReadQuantMatrix(BitReader& bits) {
    QuantMatrix matrix{};
    // The values arrive in zigzag order and are stored at their raster positions, so the matrix
    // can be indexed like a block.
    for (const uint8_t index : kZigzagScan) matrix[index] = static_cast<uint8_t>(bits.Read(8));
    return matrix;
}

bool HasValidMatrices(const SequenceHeader& header) {
    const auto valid = [](const std::optional<QuantMatrix>& matrix) {
        // An absent matrix is valid. Zero is a forbidden entry, and one is enough to refuse the
        // matrix.
        return !matrix || std::ranges::find(*matrix, 0) == matrix->end();
    };
    return valid(header.intraMatrix) && valid(header.nonIntraMatrix);
}

Status ReadSequenceHeader(BitReader& bits, SequenceHeader& out) {
    // Also drops the matrices of an earlier header, which the flags below would otherwise leave in
    // place.
    out = {};
    out.horizontalSize = bits.Read(12);
    out.verticalSize = bits.Read(12);
    out.aspectRatioInformation = bits.Read(4);
    out.frameRateCode = bits.Read(4);
    out.bitRateValue = bits.Read(18);
    // Stored without a test, so a wrong marker does not make the header fail.
    out.markerBit = bits.ReadFlag();
    out.vbvBufferSize = bits.Read(10);
    out.constrainedParameters = bits.ReadFlag();
    if (bits.ReadFlag()) out.intraMatrix = ReadQuantMatrix(bits);
    if (bits.ReadFlag()) out.nonIntraMatrix = ReadQuantMatrix(bits);
    return EndOfHeader(bits);
}

Status ReadSequenceExtension(BitReader& bits, SequenceExtension& out) {
    bits.Skip(1);  // escape bit
    out.profile = bits.Read(3);
    out.level = bits.Read(4);
    out.progressiveSequence = bits.ReadFlag();
    // All four values pass the cast, including the reserved one, so users of this field need a
    // default case.
    out.chromaFormat = static_cast<ChromaFormat>(bits.Read(2));
    // The extensions hold the high bits of the header's values: a width of 5000 is sent as 904 in
    // the header and 1 here, for 4096 + 904.
    out.horizontalSizeExtension = bits.Read(2);
    out.verticalSizeExtension = bits.Read(2);
    out.bitRateExtension = bits.Read(12);
    bits.Skip(1);  // marker_bit
    out.vbvBufferSizeExtension = bits.Read(8);
    out.lowDelay = bits.ReadFlag();
    out.frameRateExtensionN = bits.Read(2);
    out.frameRateExtensionD = bits.Read(5);
    return EndOfHeader(bits);
}

Status ReadGroupHeader(BitReader& bits, GroupHeader& out) {
    out = {};
    out.timeCode = bits.Read(25);
    out.closedGop = bits.ReadFlag();
    out.brokenLink = bits.ReadFlag();
    return EndOfHeader(bits);
}

Status ReadPictureHeader(BitReader& bits, PictureHeader& out) {
    out = {};
    out.temporalReference = bits.Read(10);
    out.codingType = static_cast<PictureCodingType>(bits.Read(3));
    out.vbvDelay = bits.Read(16);
    // Intra pictures have no vector fields, P pictures have the forward pair, and B pictures have
    // the backward pair too. Reading the wrong number would shift everything behind them.
    size_t directions = 0;
    if (out.codingType == PictureCodingType::P) directions = 1;
    if (out.codingType == PictureCodingType::B) directions = 2;
    for (size_t direction = 0; direction < directions; ++direction) {
        out.fullPelVector[direction] = bits.ReadFlag();
        out.fCode[direction] = bits.Read(3);
    }
    while (bits.ReadFlag()) bits.Skip(8);  // extra_information_picture
    return EndOfHeader(bits);
}

Status ReadPictureCodingExtension(BitReader& bits, PictureCodingExtension& out) {
    // The outer index is the direction, forward first; the inner one is the component, horizontal
    // first.
    for (auto& direction : out.fCode) {
        for (auto& fCode : direction) fCode = bits.Read(4);
    }
    out.intraDcPrecision = bits.Read(2);
    out.structure = static_cast<PictureStructure>(bits.Read(2));
    out.topFieldFirst = bits.ReadFlag();
    out.framePredFrameDct = bits.ReadFlag();
    out.concealmentMotionVectors = bits.ReadFlag();
    out.qScaleType = bits.ReadFlag();
    out.intraVlcFormat = bits.ReadFlag();
    out.alternateScan = bits.ReadFlag();
    out.repeatFirstField = bits.ReadFlag();
    bits.Skip(1);  // chroma_420_type
    out.progressiveFrame = bits.ReadFlag();
    if (bits.ReadFlag()) bits.Skip(20);  // composite display information
    return EndOfHeader(bits);
}

Status ReadSequence(std::span<const uint8_t> data, Sequence& out) {
    BitReader bits(data);
    // Skips the sequence start code without looking at it; the caller must pass data that begins
    // with one.
    bits.Skip(32);
    // `out` may hold an earlier sequence, and a leftover extension would make an MPEG-1 stream
    // look like MPEG-2.
    out.extension.reset();
    out.display.reset();
    if (const Status status = ReadSequenceHeader(bits, out.header); status != Status::Ok) return status;

    // Only the start code behind the header tells MPEG-2 from MPEG-1.
    while (bits.Peek(24) == 0 && !bits.Overrun()) bits.Skip(8);
    // The loop has dropped stuffing: of the bytes 00 00 00 01 B5 it skips one, and this reads
    // 0x1B5.
    const bool extended = bits.Read(32) == 0x100 + kExtensionStartCode;
    // Read before the decision, so that data ending within these five bytes gives `NotEnoughData`
    // and is not mistaken for MPEG-1.
    const uint32_t identifier = bits.Read(4);
    if (!extended || identifier != kSequenceExtensionId) return EndOfHeader(bits);
    if (const Status status = ReadSequenceExtension(bits, out.extension.emplace()); status != Status::Ok) return status;
    // Header and extension both fill whole bytes, so the division loses nothing.
    ReadDisplayExtension(data.subspan(bits.Position() / 8), out);
    return Status::Ok;
}

double FrameRateOf(uint32_t frameRateCode) {
    constexpr std::array<double, 9> kFrameRates = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                                   50, 60000.0 / 1001, 60};
    // Code 3 gives 25. Code 0 and those above 8 give 0, which callers must treat as no valid rate.
    return frameRateCode < kFrameRates.size() ? kFrameRates[frameRateCode] : 0;
}

}  // namespace qre::mpeg2
