/*
 * Refuses pin descriptions whose values make no sense, by throwing InvalidParameter with a hint on
 * what is wrong. Numbers and enumerations alike are turned into doubles and pass through one range
 * test, and the first value outside its range ends the check. Input pins are held to little more
 * than the sign, unless their description is all that is known of raw data. Output pins may leave
 * values at 0, but meet upper bounds on rates, sizes and channels, and their colour format must
 * suit the encoder.
 */
#include "transcoder/graph/pin_limits.h"

#include <limits>
#include <string>

#include "api/component_errors.h"
#include "api/file_extensions.h"
#include "api/stream_text.h"
#include "codecs/media/stream_classes.h"
#include "codecs/media/video_frame.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// Both ends belong to the range. The defaults accept whatever is not negative, so a call that
// passes {} checks the sign alone.
struct Range {
    double low = 0.0;
    double high = kUnbounded;
};

// std::to_string writes six decimals, so 90000 starts as "90000.000000". Trimming zeros stops at
// the point, which shields the zeros before it, and then the point goes too: "90000".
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
        // Without an upper bound, a low end of 0 reads "must not be negative." and one of 1 reads
        // "must be at least 1."
        hint += range.low == 0.0 ? "not be negative." : "be at least " + numberText(range.low) + ".";
    }
    throw Failure({CodecError::InvalidParameter, hint});
}

void requireSoundInputVideo(const VideoStreamInfo& video, bool describesAlone) {
    constexpr const char* kPin = "input";
    require(video.frameRate(), {}, "frame rate", kPin);
    // Sizes of 0 pass in this branch: a container or the compressed stream itself can still supply
    // them.
    if (!describesAlone || video.streamType() != StreamType::UncompressedVideo) {
        require(video.frameWidth(), {}, "frame width", kPin);
        require(video.frameHeight(), {}, "frame height", kPin);
        return;
    }
    require(video.frameRate(), {0.0, kMaxFrameRate}, "frame rate", kPin);
    require(video.frameWidth(), {1.0, kMaxFrameSide}, "frame width", kPin);
    require(video.frameHeight(), {1.0, kMaxFrameSide}, "frame height", kPin);
    // Sides that pass one by one may still make no picture together with the colour format and
    // stride, so the layout itself is tried. It comes last, when both sides are known to lie from
    // 1 to 65535.
    if (VideoFrame frame; !frame.init(&video)) {
        throw Failure({CodecError::InvalidParameter,
                       "The color format, frame size and stride of an input pin must describe a picture that the "
                       "library can hold."});
    }
}

void requireSoundInputAudio(const AudioStreamInfo& audio, bool describesAlone) {
    constexpr const char* kPin = "input";
    require(audio.bitsPerSample(), {}, "bits per sample", kPin);
    // Files may hold any rate (radio receivers record millions of samples a second), so only the sign is checked.
    const double fewest = describesAlone && audio.streamType() == StreamType::LPCM ? 1.0 : 0.0;
    // Only LPCM that describes itself needs a rate and a channel count of at least 1; other types
    // may leave both at 0.
    require(audio.sampleRate(), {fewest, kUnbounded}, "sample rate", kPin);
    require(audio.channels(), {fewest, kMaxChannels}, "number of channels", kPin);
}

// The encoders of these code 4:2:0 pictures alone: MPEG-1 video, the Simple and Advanced Simple profiles of MPEG-4
// Visual, H.263, H.261, VC-1 (whose every profile is 4:2:0) and VP8.
bool codesOnly420(StreamType type) {
    using enum StreamType;
    switch (type) {
        case MPEG1_Video:
        case MPEG4_Video:
        case H263:
        case H261:
        case VC1:
        case VP8: return true;
        default: return false;
    }
}

// Colour formats of luma and chroma whose chroma is not sampled 4:2:0. RGB and grey say nothing of chroma sampling.
bool samplesChromaOtherThan420(ColorFormat format) {
    using enum ColorFormat;
    switch (format) {
        case YUY2:
        case UYVY:
        case YUV411:
        case YUV422:
        case YUV444:
        case Y411:
        case Y41P:
        case YUV422A:
        case YUV444A:
        case YVU9: return true;
        default: return false;
    }
}

// An encoder would code such a picture as 4:2:0 without a word.
void requireCodedColorFormat(const VideoStreamInfo& video) {
    // Both conditions must hold to refuse: VP8 from YUY2 is refused, while H.264 from YUY2 passes,
    // and so does VP8 from an RGB format.
    if (!codesOnly420(video.streamType()) || !samplesChromaOtherThan420(video.colorFormat())) return;
    throw Failure({CodecError::InvalidParameter,
                   std::string("The color format of an output pin of ") + streamTypeText(video.streamType()) + " is " +
                       colorFormatName(video.colorFormat()) +
                       ", but its encoder codes 4:2:0 alone: it takes YV12, NV12, YUV420 or YUV420A."});
}

}  // namespace

bool hasNoContainer(const MediaSocket& socket) {
    StreamType type = socket.streamType();
    // With neither file nor stream the application pushes the samples, and then whatever is not a
    // container type counts, compressed streams too.
    if (!socket.file() && !socket.stream()) return !isContainerStreamType(type);
    // The extension is asked only when the type was left Unknown, so a type that is set wins over
    // the file's name. With a stream it is not consulted, and an Unknown type then gives false.
    if (type == StreamType::Unknown && !socket.stream()) type = streamTypeFromFileExtension(socket.file()).type;
    return type == StreamType::UncompressedVideo || type == StreamType::LPCM || type == StreamType::ALAW_PCM ||
           type == StreamType::MULAW_PCM;
}

void requireSoundInput(const StreamInfo& description, bool describesAlone) {
    require(description.bitrate(), {}, "bit rate", "input");
    if (const auto* video = asVideo(&description)) requireSoundInputVideo(*video, describesAlone);
    if (const auto* audio = asAudio(&description)) requireSoundInputAudio(*audio, describesAlone);
}

void requireSoundOutput(const StreamInfo& description) {
    constexpr const char* kPin = "output";
    require(description.bitrate(), {}, "bit rate", kPin);
    // The upper bound names the last enumerator accepted, here and for scan type and colour format
    // below: one added behind it is refused until the bound moves.
    require(static_cast<double>(description.bitrateMode()), {0.0, static_cast<double>(BitrateMode::ABR)},
            "bit-rate mode", kPin);
    if (const auto* video = asVideo(&description)) {
        require(video->frameRate(), {0.0, kMaxFrameRate}, "frame rate", kPin);
        require(video->frameWidth(), {0.0, kMaxFrameSide}, "frame width", kPin);
        require(video->frameHeight(), {0.0, kMaxFrameSide}, "frame height", kPin);
        require(video->displayRatioWidth(), {}, "display ratio width", kPin);
        require(video->displayRatioHeight(), {}, "display ratio height", kPin);
        require(static_cast<double>(video->scanType()), {0.0, static_cast<double>(ScanType::BottomFieldFirst)},
                "scan type", kPin);
        require(static_cast<double>(video->colorFormat()), {0.0, static_cast<double>(ColorFormat::BGRA32)},
                "color format", kPin);
        // Follows the range check, so the colour format is known to lie between 0 and BGRA32
        // before it is looked up and named.
        requireCodedColorFormat(*video);
    }
    if (const auto* audio = asAudio(&description)) {
        require(audio->sampleRate(), {0.0, kMaxSampleRate}, "sample rate", kPin);
        require(audio->channels(), {0.0, kMaxChannels}, "number of channels", kPin);
        require(audio->bitsPerSample(), {}, "bits per sample", kPin);
    }
}

}  // namespace dazud::kestrune
