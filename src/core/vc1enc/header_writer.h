// The layers above the macroblock, for every profile (SMPTE 421M 6.1, 6.2, 7.1.1 and Annexes E, J and L).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bitstream/bit_writer.h"
#include "core/syntax/vc1/picture_header.h"

namespace qre::vc1 {

/// The least LEVEL that admits the stream's bit rate, frame size and macroblocks a second (Annex D). Beyond the highest
/// one, that one in the simple and main profiles, and none in the advanced profile.
std::optional<uint32_t> ComputeLevel(Profile profile, int64_t bitRate, int macroblocks, double frameRate);
/// Why a stream beyond the highest level of `profile` is refused.
std::string LevelRefusal(Profile profile, int width, int height, double frameRate);

/// Appends what opens a stream: a sequence and an entry-point header, or the header of an RCV file. `frameCount`, which
/// only the latter holds, is 0 if unknown.
void WriteSequenceHeader(const StreamParameters& stream, uint32_t frameCount, std::vector<uint8_t>& out);

/// For a progressive I, P or B frame, or an I or P field with one reference field: the first field's header includes
/// that of the pair. Every bitplane is raw, so its bits come with the macroblocks.
void WritePictureHeader(const StreamParameters& stream, const PictureHeader& picture, BitWriter& bits);

/// Ends the picture in `bits` and appends it after its start code, or after its RCV frame header. The second field
/// of a pair follows with its own start code.
void AppendPicture(const StreamParameters& stream, PictureType type, BitWriter& bits, std::vector<uint8_t>& out,
                   BitWriter* secondField = nullptr);

}  // namespace qre::vc1
