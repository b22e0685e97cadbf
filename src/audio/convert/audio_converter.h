// Converts blocks of linear PCM between sample formats, channel layouts and sample rates, by way of 32-bit float.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "audio/convert/mixer.h"
#include "audio/convert/resampler.h"
#include "codecs/media/stream_info.h"
#include "foundation/error_info.h"
#include "primitives/audio/sample_format.h"

namespace dazud::codecs {

/// Derives a size of 0 from the channels and the bits per sample, which round up to whole bytes.
void completeBytesPerFrame(AudioStreamInfo& info);

/// Decides at `open` which stages are needed and allocates all its memory then.
class AudioConverter {
public:
    /// Both descriptions have their bytes per frame. A layout that does not fit its channel count is replaced by the
    /// default one.
    [[nodiscard]] ErrorInfo open(const AudioStreamInfo& input, const AudioStreamInfo& output);

    /// The most frames that `convert` takes.
    [[nodiscard]] size_t blockSize() const;

    /// The room, in frames, that `convert` needs for its output when it is given `frames`.
    [[nodiscard]] size_t outputFramesFor(size_t frames) const;

    /// Returns the number of frames delivered. No input drains the resampler.
    size_t convert(const uint8_t* input, size_t frames, uint8_t* output);

private:
    struct Side {
        primitives::SampleFormat format;
        size_t channels = 0;
    };

    ErrorInfo openMixer(const AudioStreamInfo& input, const AudioStreamInfo& output);
    [[nodiscard]] bool onlyCopiesWideIntegers() const;

    const primitives::SampleFormatKernels* kernels_ = &primitives::SampleFormats();
    Side input_;
    Side output_;
    std::optional<Mixer> mixer_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> current_;  // a stage reads one of these and writes the other; then they change places
    std::vector<float> next_;
};

}  // namespace dazud::codecs
