// Writes the headers above the slice layer (ISO/IEC 13818-2, 6.2.2 and 6.2.3).
#pragma once

#include "bitstream/bit_writer.h"
#include "core/mpeg2video/encoder/sequence_setup.h"

namespace qre::mpeg2 {

/// Aligns to a byte first.
void WriteStartCode(BitWriter& bits, int code);

/// With its extensions and the user text.
void WriteSequenceHeader(BitWriter& bits, const SequenceSetup& setup, int64_t bitRate);
/// The time code is that of frame number `frame`.
void WriteGroupOfPicturesHeader(BitWriter& bits, int frame, double frameRate, bool closed);
void WritePictureHeader(BitWriter& bits, const PictureHeader& header);
void WritePictureCodingExtension(BitWriter& bits, const PictureCodingExtension& coding, ColorFormat format);
/// As much of `bytes` as precedes any start code in them; nothing if that is empty.
void WriteUserData(BitWriter& bits, std::span<const uint8_t> bytes);

}  // namespace qre::mpeg2
