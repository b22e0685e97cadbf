// Files of kinds that ffmpeg does not write but other writers do, made by rewriting one of ffmpeg's.
#pragma once

#include "job.h"

namespace test {

/// An MP4 file of H.264 whose every sample begins with a prefix NAL unit (H.264 G.7.3.2.12, type 14) of the nal_ref_idc
/// of the sample's first slice, before its SEI and its slices, as a phone's recorder writes them. With `oneLength`,
/// the sample's first length covers the whole sample, whose other units follow the start codes of a byte stream
/// (00 00 00 01 in place of each length), as that phone writes it; else each unit keeps its own length. The sample
/// sizes and chunk offsets of every track are moved to match.
Bytes WithPrefixUnits(const Path& mp4, bool oneLength);

/// A WebM file whose BlockGroups refer to no other block: each ReferenceBlock turned into a Void element of the same
/// size (RFC 8794, 11.3.1), as writers that give no references leave them. Elements of unknown size are followed to
/// the end of what encloses them.
Bytes WithoutReferenceBlocks(ByteSpan webm);

/// A program stream of MPEG-1 or MPEG-2 video with one sequence header (ISO/IEC 13818-2, 6.2.2.1), its first: each
/// later one is turned into user data of the same size (00 00 01 B2 in place of 00 00 01 B3), which decoders pass over,
/// so that the packets and their times stay as they are.
Bytes WithOneSequenceHeader(ByteSpan stream);

}  // namespace test
