// Stream descriptions as text, for the hints of errors. A value without a name gives the empty text.
#pragma once

#include <span>
#include <string>

#include "codecs/media/stream_info.h"

namespace dazud::kestrune {

const char* mediaTypeName(codecs::MediaType type);
const char* streamTypeName(codecs::StreamType type);
/// The name of `type`, or its number ("0x3777", "-1") where it names none, so that a hint always says which.
std::string streamTypeText(codecs::StreamType type);
/// "A, B and C": the names of `types`, each once, in their order.
std::string streamTypeList(std::span<const codecs::StreamType> types);
const char* streamSubTypeName(codecs::StreamSubType subType);
const char* scanTypeName(codecs::ScanType type);
const char* bitrateModeName(codecs::BitrateMode mode);
const char* colorFormatName(codecs::ColorFormat format);

/// One line: "stream { Audio, type: AAC, subtype: AAC_ADTS, sample rate: 44100, ... };".
std::string describeStreamInfo(const codecs::StreamInfo& info);

}  // namespace dazud::kestrune
