// The header packets at the start of an Ogg file, and what they say of its logical streams.
#pragma once

#include <memory>
#include <vector>

#include "formats/ogg/ogg_framing.h"
#include "formats/vorbis/vorbis_stream.h"
#include "foundation/error_info.h"

namespace dazud::codecs {

struct OggStreamRecord {
    explicit OggStreamRecord(int serial) : framing(serial) {}

    OggLogicalStream framing;
    RefPtr<StreamInfo> description = makeRef<GenericStreamInfo>();
    bool isSkeleton = false;
    uint32_t headersSeen = 0;
    uint32_t headersExpected = 0;
    std::unique_ptr<VorbisHeaders> vorbis;  ///< Null for any other kind of stream.
    std::vector<std::vector<uint8_t>> vorbisPackets;
};

using OggStreamRecords = std::vector<std::unique_ptr<OggStreamRecord>>;

/// Reads up to the first data packet, with a record for each stream in order of appearance.
ErrorInfo readOggHeaders(Stream& input, OggStreamRecords& records);

}  // namespace dazud::codecs
