// The header list of an AVI file: the main header and, for each stream, its header, format and OpenDML index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitstream/byte_order.h"
#include "core/containers/base/data_reader.h"
#include "core/syntax/common/aspect_ratio.h"

namespace qre::avi {

/// What a "strl" list holds. Four-character codes are as `FourCc` gives them.
struct Stream {
    uint32_t type = 0;     ///< fccType.
    uint32_t handler = 0;  ///< fccHandler.
    uint32_t scale = 0;    ///< A unit of the stream lasts `scale` / `rate` seconds.
    uint32_t rate = 0;
    uint32_t start = 0;  ///< The delay of the stream, in units.
    int frameWidth = 0;  ///< Of rcFrame.
    int frameHeight = 0;
    std::vector<uint8_t> format;        ///< The "strf" chunk.
    uint64_t formatPosition = 0;        ///< Of the "strf" chunk's header in the file.
    std::vector<uint8_t> openDmlIndex;  ///< The "indx" chunk; may be empty.
    AspectRatio pixelAspect;            ///< From the video properties ("vprp"); 0:0 without them.

    bool IsAudio() const { return type == FourCc("auds"); }
    bool IsVideo() const { return type == FourCc("vids"); }
    bool IsInterleavedDv() const { return type == FourCc("iavs") || type == FourCc("ivas"); }
    bool IsMedia() const { return IsAudio() || IsVideo() || IsInterleavedDv(); }
    /// nBlockAlign of an audio stream; 0 for any other.
    uint32_t BlockAlign() const;
    /// How long that many units last.
    double Seconds(double units) const { return rate == 0 ? 0.0 : units * scale / rate; }
};

struct Headers {
    uint32_t maxBytesPerSecond = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Stream> streams;
};

/// `SyncNotFound` when a list or a chunk is missing, `NotEnoughData` when one is cut short, `InvalidStream` when a
/// stream list is damaged; `failure` then names the chunk and its position.
Status ReadHeaders(DataReader& reader, Headers& headers, std::string& failure);

}  // namespace qre::avi
