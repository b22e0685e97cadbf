// Turns the framing of an elementary stream into that of MP4, and gathers what the track's sample entry needs.
#pragma once

#include <deque>
#include <memory>

#include "core/base/media_data.h"
#include "core/containers/base/muxer.h"
#include "formats/mp4/sample_entry.h"

namespace dazud::codecs::mp4 {

/// `RecoveryPoint`: a picture from which decoding can start that its format does not count among the sync samples
/// (H.264 D.2.8, an intra picture behind a recovery point; an HEVC CRA or BLA picture).
enum class SyncClass { Other, Sync, Bidirectional, RecoveryPoint };

/// One sample as it goes into the media data.
struct PreparedSample {
    Bytes bytes;
    double time = qre::kUnknownTime;  ///< Seconds; negative when it follows on from the sample before.
    SyncClass syncClass = SyncClass::Other;
    double duration = 0;         ///< Of an audio frame, in seconds.
    bool durationGiven = false;  ///< The input said how long it lasts.
    /// An I picture that opens a group whose B pictures coded after it, which are shown before it, refer to a picture
    /// before it (ISO/IEC 13818-2, 6.3.8): they cannot be decoded where the stream begins with it.
    /// Looked for in the first sample alone.
    bool opensGroup = false;
};

using SampleQueue = std::deque<PreparedSample>;

/// One for each track.
class SampleConverter {
public:
    virtual ~SampleConverter() = default;

    /// Appends to `queue` the samples that `input`, which is not empty, completes: none, one or several.
    virtual qre::Status convert(std::span<const uint8_t> input, double time, SampleQueue& queue) = 0;

    /// Sets the kind of `entry` and what the stream has told so far; it already holds the track's description.
    virtual void describe(SampleEntry& entry) const = 0;

    /// Whether the samples that it prepares say which are sync samples. Those of a converter that does not look
    /// into them are all taken to be.
    virtual bool findsSyncSamples() const { return false; }
};

/// Null for a format that this writer cannot store.
std::unique_ptr<SampleConverter> createSampleConverter(const qre::TrackParams& track);

/// Appends a NAL unit of H.264 or HEVC with a four-byte length before it.
void appendNalUnit(Bytes& sample, std::span<const uint8_t> unit);

}  // namespace dazud::codecs::mp4
