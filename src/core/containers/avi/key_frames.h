// Which pictures of an AVI stream are key frames, where no index says: their own headers tell.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/containers/base/data_reader.h"
#include "core/containers/base/track_info.h"
#include "core/containers/index/track_index.h"
#include "core/syntax/h264/nal_unit.h"

namespace qre::avi {

/// Whether the picture that `chunk` begins is coded on its own: an H.264 IDR picture or one behind a recovery point,
/// an MPEG-4 I-VOP, an H.263 INTRA picture; any picture of Motion JPEG, DV and uncompressed video. Nothing where the
/// bytes do not tell, as for another codec, or where the header is not among them, unless `whole`: then the chunk has
/// no such picture. H.264 is a byte stream (Annex B), or NAL units behind lengths of `lengthSize` bytes (ISO/IEC
/// 14496-15, 5.3.2) where that is not 0.
std::optional<bool> IsKeyPicture(TrackType type, std::span<const uint8_t> chunk, bool whole, int lengthSize = 0);

/// Marks the chunks of a video track whose index did not say which are key frames by `IsKeyPicture`. Where that does
/// not tell, or a chunk cannot be read, the chunk keeps its flag: only the first picture is a key frame.
void MarkKeyFrames(DataReader& reader, TrackType type, TrackIndex& index, int lengthSize = 0);

/// Of an H.264 track of NAL units behind lengths (`VideoStreamSubType::Avc1`), the bytes of each length, as its
/// configuration record gives them; 0 for a byte stream.
int H264LengthSize(const TrackInfo& track);

/// The next NAL unit of an H.264 chunk, as `IsKeyPicture` reads it by `lengthSize`.
std::optional<h264::NalUnit> TakeH264Unit(std::span<const uint8_t>& chunk, int lengthSize);

}  // namespace qre::avi
