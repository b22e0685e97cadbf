// Writes the headers of an MPEG-4 Visual stream (ISO/IEC 14496-2, 6.2).
#pragma once

#include "bitstream/bit_writer.h"
#include "core/mpeg4/encoder/mpeg4_encoder_params.h"
#include "core/syntax/mpeg4/vop_header.h"

namespace qre::mpeg4 {

/// The layer that valid `params` describe.
VideoObjectLayer DescribeLayer(const MPEG4CoreParams& params);
/// The short header's source_format for a size; 0 if it has none.
uint32_t SourceFormatOf(int width, int height);

/// next_start_code().
void WriteStuffing(BitWriter& bits);
/// The visual object sequence, visual object and layer headers, and the encoder's user data.
void WriteStreamHeaders(BitWriter& bits, const MPEG4CoreParams& params, const VideoObjectLayer& layer);
void WriteGOVHeader(BitWriter& bits, int64_t seconds, bool closed);
void WriteVOPHeader(BitWriter& bits, const VideoObjectLayer& layer, const VopHeader& vop);
/// `vop.timeIncrement` is the temporal_reference.
void WriteShortHeaderPicture(BitWriter& bits, uint32_t sourceFormat, const VopHeader& vop);

}  // namespace qre::mpeg4
