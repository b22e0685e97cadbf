// The header frame that encoders put in front of MPEG audio layer III: a frame without sound whose main data holds a
// table of contents ("Xing", or "Info" in a constant bit rate stream, often with the LAME extension) or the
// Fraunhofer "VBRI" record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qre::mpegaudio {

enum class VbrHeaderKind : uint8_t { Xing, Info, Vbri };

struct VbrHeader {
    VbrHeaderKind kind = VbrHeaderKind::Xing;
    size_t offset = 0;  ///< Of the four-letter tag, from the frame's first byte.
};

/// The header that the frame at the start of `frame` is: a layer III frame whose side information is all zero and
/// whose main data begins "Xing" or "Info", or that holds "VBRI" 32 bytes after its frame header. Nothing for any other
/// frame, or when `frame` is too short to tell.
std::optional<VbrHeader> FindVbrHeader(std::span<const uint8_t> frame);

/// The frames written behind a header frame, counted as they go: what the header must say of a stream that ends
/// elsewhere than where its encoder ended it, as a copy that is stopped early does. Its memory stays bounded: the
/// places of the frames are kept ever more sparsely as the stream grows.
class VbrStreamSummary {
public:
    /// Counts the frames that `bytes` holds, by their headers. Bytes that do not begin a frame belong to the one
    /// before them.
    void Add(std::span<const uint8_t> bytes);

    uint64_t Frames() const { return frames_; }
    /// Of the frames, not counting the header frame.
    uint64_t Bytes() const { return bytes_; }
    /// CRC-16/ARC of the frames' bytes: LAME's music CRC.
    uint16_t MusicCrc() const { return musicCrc_; }
    /// Where the frame `share` (0 to 1) of the way through the frames begins, in bytes from the first frame; to a
    /// frame or two of the exact place.
    uint64_t PlaceOf(double share) const;

private:
    static constexpr size_t kMostPlaces = 2048;

    void AddFrame(uint64_t place);

    std::vector<uint64_t> places_;  // Of every `stride_`-th frame.
    uint64_t stride_ = 1;
    uint64_t frames_ = 0;
    uint64_t bytes_ = 0;
    uint16_t musicCrc_ = 0;
};

/// Whether the header frame `frame`, in which `header` was found, counts the stream of `summary` behind it: the frames
/// and bytes that it gives, those of them that its flags say it has, are the stream's (of a "VBRI" record, its bytes
/// with or without the frame's own). False for a frame too short to hold the fields that its flags promise.
bool VbrHeaderCounts(std::span<const uint8_t> frame, const VbrHeader& header, const VbrStreamSummary& summary);

/// Makes the header frame `frame`, in which `header` was found, describe the stream of `summary` behind it: the
/// counts of frames and bytes and the table of contents of "Xing" or "Info", and in the LAME extension (or that of
/// ffmpeg's libavcodec and libavformat, which share its layout) the music's length and CRC, `endPadding` samples of
/// padding and the extension's own CRC. A "VBRI" record gets its counts, and its table is given no entries. Fields
/// that the frame is too short to hold are left alone.
void RewriteVbrHeader(std::span<uint8_t> frame, const VbrHeader& header, const VbrStreamSummary& summary,
                      uint32_t endPadding);

}  // namespace qre::mpegaudio
