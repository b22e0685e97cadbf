// WMA and WMV coding, which the system provides through an optional plug-in. Failures are thrown as `Failure`.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/windows_media/media_type.h"

namespace platform::windows_media {

/// One decoder or encoder: choose one of its output types, then feed it whenever it has no output left.
class CodecObject {
public:
    virtual ~CodecObject() = default;

    /// What it can make of its input, the best first.
    virtual std::vector<MediaType> OutputTypes() const = 0;
    virtual void SetOutputType(const MediaType& type) = 0;
    /// In bytes: the least that an input should hold, and the most that an output does.
    virtual size_t InputSize() const = 0;
    virtual size_t OutputSize() const = 0;

    virtual bool AcceptsData() const = 0;
    virtual void ProcessInput(std::span<const uint8_t> bytes, std::optional<Ticks> time,
                              std::optional<Ticks> duration) = 0;
    /// Says that no more input follows.
    virtual void Discontinuity() = 0;
    /// Nothing when it needs input, or has delivered everything.
    virtual std::optional<Sample> ProcessOutput() = 0;
};

/// An entry in the catalogue of what can be encoded.
struct CodecFormat {
    std::u16string codecName;
    std::u16string description;
    AudioFormat format;
};

/// The formats of variable bit rate give this, plus their quality, as their bytes a second.
inline constexpr uint32_t kVbrMarker = 0x7FFFFF00;

constexpr bool IsVbr(const AudioFormat& format) {
    return (format.bytesPerSecond & kVbrMarker) == kVbrMarker;
}

class CodecProvider {
public:
    /// `UnsupportedFormat` for any codec but WMA and WMV. Audio comes out as PCM of its own depth, and video as YV12.
    virtual std::unique_ptr<CodecObject> CreateDecoder(const MediaType& input) const = 0;
    /// Its output types are the catalogue's for that input.
    virtual std::unique_ptr<CodecObject> CreateAudioEncoder(const AudioFormat& pcm, bool variableBitRate) const = 0;
    virtual std::vector<CodecFormat> AudioFormats(uint32_t sampleRate, uint16_t channels,
                                                  bool variableBitRate) const = 0;

protected:
    ~CodecProvider() = default;
};

inline constexpr const char* kProviderFileName = "libkestrune_windows_media.so";

/// Loads the plug-in from beside this library or from where the dynamic linker looks, once it has loaded. Null if it is
/// missing or does not load; the next call tries again.
const CodecProvider* LoadCodecProvider();

/// Why the plug-in, though it is there, did not load on the last try: the system's error number (0 if none was set)
/// and the dynamic linker's text. Empty where it is missing, or has loaded.
struct LoadFailure {
    int errorNumber = 0;
    std::string text;
};
LoadFailure LastLoadFailure();

}  // namespace platform::windows_media

/// The plug-in's one export.
extern "C" [[gnu::visibility("default")]] const platform::windows_media::CodecProvider* kestrune_codec_provider();
