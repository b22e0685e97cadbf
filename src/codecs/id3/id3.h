// The ID3 tags around MPEG audio: version 2 in front of it, and version 1 in the last 128 bytes.
#pragma once

#include <kestrune/cxx/stream.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/media/metadata.h"

namespace dazud::codecs {

struct Id3Tags {
    int64_t audioStart = 0;  ///< Positions in the stream.
    int64_t audioEnd = 0;
    RefPtr<Metadata> metadata;  ///< Null when the tags say nothing.
};

/// Reads the tags of a seekable stream whose content starts at its position, and leaves it at the audio. Versions 2.3
/// and 2.4 win over version 1; other and damaged tags are passed over. "Date" is given in ISO 8601, from the recording
/// time of version 2.4 or from TDAT and TYER, and "Year" from TYER or that recording time. Nothing if the stream fails.
std::optional<Id3Tags> readId3Tags(Stream& stream);

/// Passes over the ID3v2 tags, of any version, that follow each other from the stream's position, and leaves it behind
/// the last. False if the stream fails.
bool skipId3v2Tags(Stream& stream);

/// An ID3v2.3 tag with the pictures, and with the attributes for which there is a frame. Several values of one text
/// frame are joined by "/"; of other frames the first is written. "Date", an ISO 8601 date such as "2006-06-20" or
/// "2006", gives the year to TYER, unless there is a "Year", and day and month to TDAT when it has them.
std::vector<uint8_t> buildId3Tag(const Metadata& metadata);

/// The name of a genre given as ID3 writes it, by its ID3v1 number in parentheses ("(17)", "(17) Rock" or "(17)Rock"
/// give "Rock"); other texts as they stand.
std::u16string id3GenreName(std::u16string_view genre);

}  // namespace dazud::codecs
