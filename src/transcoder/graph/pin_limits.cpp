#include "transcoder/graph/pin_limits.h"

#include <limits>
#include <string>

#include "api/component_errors.h"
#include "codecs/media/stream_classes.h"
#include "codecs/media/video_frame.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct Range {
    double low = 0.0;
    double high = kUnbounded;
};

std::string numberText(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

// A NaN lies in no range.
void require(double value, Range range, const char* field, const char* pin) {
    if (value >= range.low && value <= range.high) return;
    std::string hint = std::string("The ") + field + " of an " + pin + " pin must ";
    if (range.high != kUnbounded) {
        hint += "be from " + numberText(range.low) + " to " + numberText(range.high) + ".";
    } else {
        hint += range.low == 0.0 ? "not be negative." : "be at least " + numberText(range.low) + ".";
    }
    throw Failure({CodecError::InvalidParameter, hint});
}

// Without a container, the pin alone says how large a picture or a sample is.
bool isDescribedByPinAlone(const StreamInfo& description) {
    return description.streamType() == StreamType::UncompressedVideo || description.streamType() == StreamType::LPCM;
}

void requireSoundInputVideo(const VideoStreamInfo& video) {
    constexpr const char* kPin = "input";
    require(video.frameRate(), {}, "frame rate", kPin);
    if (!isDescribedByPinAlone(video)) {
        require(video.frameWidth(), {}, "frame width", kPin);
        require(video.frameHeight(), {}, "frame height", kPin);
        return;
    }
    require(video.frameRate(), {0.0, kMaxFrameRate}, "frame rate", kPin);
    require(video.frameWidth(), {1.0, kMaxFrameSide}, "frame width", kPin);
    require(video.frameHeight(), {1.0, kMaxFrameSide}, "frame height", kPin);
    if (VideoFrame frame; !frame.init(&video)) {
        throw Failure({CodecError::InvalidParameter,
                       "The color format, frame size and stride of an input pin must describe a picture that the "
                       "library can hold."});
    }
}

void requireSoundInputAudio(const AudioStreamInfo& audio) {
    constexpr const char* kPin = "input";
    require(audio.bitsPerSample(), {}, "bits per sample", kPin);
    // Files may hold any rate (radio receivers record millions of samples a second), so only the sign is checked.
    const double fewest = isDescribedByPinAlone(audio) ? 1.0 : 0.0;
    require(audio.sampleRate(), {fewest, kUnbounded}, "sample rate", kPin);
    require(audio.channels(), {fewest, kMaxChannels}, "number of channels", kPin);
}

}  // namespace

void requireSoundInput(const StreamInfo& description) {
    require(description.bitrate(), {}, "bit rate", "input");
    if (const auto* video = asVideo(&description)) requireSoundInputVideo(*video);
    if (const auto* audio = asAudio(&description)) requireSoundInputAudio(*audio);
}

void requireSoundOutput(const StreamInfo& description) {
    constexpr const char* kPin = "output";
    require(description.bitrate(), {}, "bit rate", kPin);
    if (const auto* video = asVideo(&description)) {
        require(video->frameRate(), {0.0, kMaxFrameRate}, "frame rate", kPin);
        require(video->frameWidth(), {0.0, kMaxFrameSide}, "frame width", kPin);
        require(video->frameHeight(), {0.0, kMaxFrameSide}, "frame height", kPin);
    }
    if (const auto* audio = asAudio(&description)) {
        require(audio->sampleRate(), {0.0, kMaxSampleRate}, "sample rate", kPin);
        require(audio->channels(), {0.0, kMaxChannels}, "number of channels", kPin);
        require(audio->bitsPerSample(), {}, "bits per sample", kPin);
    }
}

}  // namespace dazud::kestrune
