// What the Windows Media components share: errors, times, and the blocks in which they hand each other formats.
#pragma once

#include <span>

#include "codecs/media/stream_info.h"
#include "foundation/error_info.h"
#include "platform/windows_media/media_type.h"

namespace dazud::codecs {

namespace wm = platform::windows_media;

ErrorInfo errorOf(wm::Result result);
ErrorInfo missingProviderError();

/// Runs `operation`, and turns a failure of the Windows Media layer into `error` and false.
template <class Operation>
bool catchingFailures(ErrorInfo& error, const Operation& operation) {
    try {
        return operation();
    } catch (const wm::Failure& failure) {
        error.assign(errorOf(failure.result));
    } catch (const std::bad_alloc&) {
        error.setCodecError(CodecError::OutOfMemory);
    }
    return false;
}

double toSeconds(wm::Ticks time);
/// Nothing for a negative time; an absurdly large one is cut down.
std::optional<wm::Ticks> toTicks(double seconds);
/// Per second; 0 for a time of 0.
double frameRateOf(const wm::VideoFormat& format);

/// A media-type block: Windows' 88-byte media type, its pointers null, and then its format record.
std::vector<uint8_t> buildMediaTypeBlock(const wm::MediaType& type);
/// Empty unless the bytes are such a block.
wm::MediaType parseMediaTypeBlock(std::span<const uint8_t> block);

/// The stream type follows from the format's tag.
RefPtr<AudioStreamInfo> describeAudioFormat(const wm::AudioFormat& format);

}  // namespace dazud::codecs
