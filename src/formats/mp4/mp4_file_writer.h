// Writes one MP4 file (ISO/IEC 14496-12 and -14) from the samples of its tracks.
#pragma once

#include <string_view>

#include "formats/mp4/file_layout.h"
#include "formats/mp4/sample_converter.h"
#include "formats/mp4/sample_tables.h"

namespace dazud::codecs {

/// Samples wait in a queue for each track, and are written in the order of their times. The first failure to write is
/// the answer of every later call.
class MP4Muxer {
public:
    /// Writes nothing yet. `Unsupported` for a track whose format it cannot store, `InitFailed` for a layout that the
    /// output does not allow. What every track holds before `presentationStart`, in seconds of the samples' times, is
    /// decoded and not shown.
    qre::Status open(const qre::MuxerParams& params, mp4::LayoutSettings settings, double presentationStart = 0);

    /// `time` is in seconds; a negative one follows on from the sample before. `duration`, in seconds, is how long the
    /// input says that the sample lasts; 0 where it does not say. `NoBufferSpace`, and nothing is kept, while the track
    /// is far ahead of another: feed that one and retry.
    qre::Status push(std::span<const uint8_t> sample, double time, size_t track, double duration = 0);
    /// The end of the last track finishes the file.
    qre::Status endOfStream(size_t track);
    /// Ends every track.
    qre::Status close();

    size_t trackCount() const { return inputs_.size(); }
    bool hasEnded(size_t track) const { return inputs_[track].ended; }
    bool finished() const { return finished_; }
    /// What a user can do about the failure, when the writer knows more than its status says; else empty.
    std::u16string_view failureHint() const { return failureHint_; }
    /// Why the temporary file of a fast start, or the output as it was read back to move the media data, failed; none
    /// if neither has.
    const ErrorInfo* streamFailure() const { return layout_ ? &layout_->streamFailure() : nullptr; }

private:
    struct Input {
        std::unique_ptr<mp4::SampleConverter> converter;
        mp4::SampleQueue queue;
        double nextTime = 0;  // For a sample that has none.
        double lastWrittenTime = 0;
        bool ended = false;
    };

    qre::Status advance();
    qre::Status writeQueuedSamples();
    std::optional<size_t> nextTrack() const;
    qre::Status writeSample(size_t track, const mp4::PreparedSample& sample);
    qre::Status finish();

    std::optional<mp4::FileLayout> layout_;
    std::vector<Input> inputs_;
    std::vector<mp4::TrackRecord> tracks_;
    double presentationStart_ = 0;
    qre::Status outcome_ = qre::Status::NotInitialized;
    bool headWritten_ = false;
    bool finished_ = false;
    std::u16string_view failureHint_;
};

}  // namespace dazud::codecs
