// Stream descriptions as text, for the hints of errors. A value without a name gives the empty text.
#pragma once

#include <string>

#include "codecs/media/stream_info.h"

namespace dazud::kestrune {

const char* mediaTypeName(codecs::MediaType type);
const char* streamTypeName(codecs::StreamType type);
const char* streamSubTypeName(codecs::StreamSubType subType);
const char* scanTypeName(codecs::ScanType type);
const char* bitrateModeName(codecs::BitrateMode mode);
const char* colorFormatName(codecs::ColorFormat format);

/// One line: "stream { Audio, type: AAC, subtype: AAC_ADTS, sample rate: 44100, ... };".
std::string describeStreamInfo(const codecs::StreamInfo& info);

}  // namespace dazud::kestrune
