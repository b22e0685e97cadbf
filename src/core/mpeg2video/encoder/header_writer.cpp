/*
 * Turns the sequence setup and the picture structures into header bits, field by field in the
 * order of the syntax. Each header begins with a start code, which also aligns the stream. Values
 * too large for the MPEG-1 fields are split: the sequence header takes the low bits and the
 * sequence extension the high ones, so both must be written from the same numbers.
 */
#include "core/mpeg2video/encoder/header_writer.h"

#include <algorithm>
#include <cmath>

#include "bitstream/start_code.h"
#include "core/syntax/common/colour.h"

namespace qre::mpeg2 {
namespace {

constexpr uint32_t kSequenceDisplayExtensionId = 2;

void WriteExtensionStart(BitWriter& bits, uint32_t identifier) {
    WriteStartCode(bits, kExtensionStartCode);
    bits.Write(identifier, 4);
}

// The matrix is kept in raster order but sent in zigzag order, whichever scan the pictures use:
// the third weight sent is the one at raster index 8. A cleared flag tells the decoder to use the
// default matrix.
void WriteMatrix(BitWriter& bits, bool load, const QuantMatrix& matrix) {
    bits.WriteFlag(load);
    if (!load) return;
    for (const uint8_t index : kZigzagScan) bits.Write(matrix[index], 8);
}

void WriteSequenceExtensions(BitWriter& bits, const SequenceSetup& setup, uint32_t rateValue) {
    const Geometry& geometry = setup.geometry;
    WriteExtensionStart(bits, kSequenceExtensionId);
    // Main profile at main level gives 4 << 4 | 8 = 0x48.
    bits.Write(setup.params.profile << 4 | setup.params.level, 8);
    bits.WriteFlag(geometry.progressive);
    // Subsampling in both directions (4:2:0) gives 1, in one direction (4:2:2) 2, and in neither
    // (4:4:4) 3.
    bits.Write(3 - geometry.ChromaShiftX() - geometry.ChromaShiftY(), 2);  // chroma_format
    // The bits above the 12 of the sequence header: a width of 5000 is sent as 1 here and 904
    // there, as 4096 + 904 = 5000.
    bits.Write(geometry.width >> 12, 2);
    bits.Write(geometry.height >> 12, 2);
    bits.Write(rateValue >> 18, 12);
    bits.WriteFlag(true);  // marker_bit
    bits.Write(setup.params.vbvBufferSize >> 10, 8);
    bits.WriteFlag(false);  // low_delay
    bits.Write(setup.frameRateExtensionN, 2);
    bits.Write(setup.frameRateExtensionD, 5);

    WriteExtensionStart(bits, kSequenceDisplayExtensionId);
    bits.Write(setup.params.videoFormat, 3);
    // 6.3.6: the source's colours, else those that the picture's size implies.
    const ColourDescription colour = ColourToWrite(setup.params.info);
    bits.WriteFlag(true);  // colour_description
    bits.Write(colour.colourPrimaries, 8);
    bits.Write(colour.transferCharacteristics, 8);
    bits.Write(colour.matrixCoefficients, 8);
    // The display size is set to the coded size, so the whole picture is meant to be shown.
    bits.Write(geometry.width, 14);
    bits.WriteFlag(true);  // marker_bit
    bits.Write(geometry.height, 14);
}

}  // namespace

void WriteStartCode(BitWriter& bits, int code) {
    bits.AlignToByte();
    // Yields the bytes 00 00 01 and then the code; decoders look for them at byte boundaries,
    // hence the alignment first.
    bits.Write(0x100 + code, 32);
}

void WriteSequenceHeader(BitWriter& bits, const SequenceSetup& setup, int64_t bitRate) {
    const MPEG2EncoderParams& params = setup.params;
    // In units of 400 bit/s, rounded up so that the stated rate is not below the real one:
    // 5,000,000 gives 12500 and 5,000,001 gives 12501.
    const auto rateValue = static_cast<uint32_t>((bitRate + 399) / 400);
    WriteStartCode(bits, kSequenceHeaderCode);
    bits.Write(setup.geometry.width, 12);
    bits.Write(setup.geometry.height, 12);
    bits.Write(setup.aspectCode, 4);
    bits.Write(setup.frameRateCode, 4);
    bits.Write(rateValue, 18);
    bits.WriteFlag(true);  // marker_bit
    bits.Write(params.vbvBufferSize, 10);
    bits.WriteFlag(params.constrainedParameters);
    WriteMatrix(bits, params.loadIntraMatrix, params.intraMatrix);
    WriteMatrix(bits, params.loadNonIntraMatrix, params.nonIntraMatrix);
    // The sequence extension must come directly after the sequence header, since its presence
    // marks the stream as MPEG-2; user data has to wait until after it.
    if (!setup.mpeg1) WriteSequenceExtensions(bits, setup, rateValue);
    WriteUserData(bits, std::vector<uint8_t>(params.userText.begin(), std::ranges::find(params.userText, u'\0')));
}

void WriteGroupOfPicturesHeader(BitWriter& bits, int frame, double frameRate, bool closed) {
    // The time code counts whole frames per second without dropping numbers: at 29.97 it counts
    // 30, so frame 1000 becomes 33 seconds and 10 pictures. A rate that rounds to 0 would divide
    // by zero.
    const auto framesPerSecond = static_cast<int>(std::lround(frameRate));
    const int seconds = frame / framesPerSecond;
    WriteStartCode(bits, kGroupStartCode);
    bits.WriteFlag(false);  // drop_frame_flag
    bits.Write(seconds / 3600 % 24, 5);
    bits.Write(seconds / 60 % 60, 6);
    bits.WriteFlag(true);  // marker_bit
    bits.Write(seconds % 60, 6);
    bits.Write(frame % framesPerSecond, 6);
    bits.WriteFlag(closed);
    bits.WriteFlag(false);  // broken_link
}

void WritePictureHeader(BitWriter& bits, const PictureHeader& header) {
    WriteStartCode(bits, kPictureStartCode);
    bits.Write(header.temporalReference, 10);
    bits.Write(static_cast<uint32_t>(header.codingType), 3);
    bits.Write(header.vbvDelay, 16);
    // The coding type is 1 for I, 2 for P and 3 for B, so the loop writes no vector fields, the
    // forward ones, or the forward and then the backward ones.
    for (int s = 0; s < static_cast<int>(header.codingType) - 1; ++s) {
        bits.WriteFlag(header.fullPelVector[s]);
        bits.Write(header.fCode[s], 3);
    }
    bits.WriteFlag(false);  // extra_bit_picture
}

void WritePictureCodingExtension(BitWriter& bits, const PictureCodingExtension& coding, ColorFormat format) {
    WriteExtensionStart(bits, kPictureCodingExtensionId);
    for (const auto& direction : coding.fCode) {
        for (const uint32_t fCode : direction) bits.Write(fCode, 4);
    }
    bits.Write(coding.intraDcPrecision, 2);
    bits.Write(static_cast<uint32_t>(coding.structure), 2);
    bits.WriteFlag(coding.topFieldFirst);
    bits.WriteFlag(coding.framePredFrameDct);
    bits.WriteFlag(coding.concealmentMotionVectors);
    bits.WriteFlag(coding.qScaleType);
    bits.WriteFlag(coding.intraVlcFormat);
    bits.WriteFlag(coding.alternateScan);
    bits.WriteFlag(coding.repeatFirstField);
    // The standard wants this flag equal to progressive_frame in 4:2:0 and 0 in the other formats.
    bits.WriteFlag(coding.progressiveFrame && format == ColorFormat::YUV420);  // chroma_420_type
    bits.WriteFlag(coding.progressiveFrame);
    bits.WriteFlag(false);  // composite_display_flag
}

void WriteUserData(BitWriter& bits, std::span<const uint8_t> bytes) {
    // A decoder would take a start code inside the text for the beginning of the next header.
    bytes = bytes.first(FindStartCode(bytes));
    if (bytes.empty()) return;
    WriteStartCode(bits, kUserDataStartCode);
    bits.WriteBytes(bytes);
}

}  // namespace qre::mpeg2
