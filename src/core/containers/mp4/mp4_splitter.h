// Reads MP4 and its relatives (3GP, QuickTime), fragmented or not.
#pragma once

#include "core/containers/index/index_splitter.h"
#include "core/containers/mp4/movie.h"
#include "core/containers/mp4/pcm_entry.h"

namespace qre {

namespace mp4 {
struct BoxDamage;
struct Track;
struct SampleOutsideFile;
class TrackTimeline;
}  // namespace mp4

struct MP4TrackInfo : TrackInfo {
    uint32_t dependencyTrackId = 0;  ///< The track that this one depends on; 0 for none.
};

/// Every track of the file is listed; one that is neither audio nor video, or has no samples, is of type `Unknown` and
/// disabled, and one that damage or the end of the file leaves without samples names the reason as its coding that is
/// not read. Samples that lie past the end of the file are left out. The tracks of a file with a damaged fragment end
/// with `InvalidStream` after the samples before it.
class MP4Splitter : public IndexSplitter {
public:
    /// `Warning` when the file ends inside its media data and no track has a sample before; `InvalidStream` when no
    /// track has a sample that can be read.
    Status Init(SplitterParams* params) override;
    std::string DescribeFailure() const override { return failure_; }
    /// Positions count from the first sample shown, where the edit lists of every track delay it, as a source whose
    /// clock starts late has them written: the movie's time before it holds nothing.
    Status SetTimePosition(double seconds) override {
        return IndexSplitter::SetTimePosition(seconds > 0 ? seconds + positionOrigin_ : seconds);
    }
    double PositionOrigin() const override { return positionOrigin_; }
    /// Where the fragments are damaged, at which every track ends, or where the file was cut short while it was read.
    std::string DescribeReadFailure(uint32_t track) const override {
        return fragmentFailure_.empty() ? IndexSplitter::DescribeReadFailure(track) : fragmentFailure_;
    }

private:
    Status ReadTracks(std::span<const uint8_t> movieBox, uint64_t movieBoxStart);
    void DescribeMovieDamage(const mp4::BoxDamage& damage, std::span<const uint8_t> movieBox, uint64_t movieBoxStart);
    void DescribeCutMovie(std::span<const uint8_t> movieBox);
    Status DescribeTrack(const mp4::Track& track, mp4::TrackTimeline& timeline, TrackInfo& description);
    void DescribeUnreadConfiguration(const mp4::Track& track, const TrackInfo& description,
                                     std::span<const uint8_t> movieBox, uint64_t movieBoxStart);
    void DescribeSampleOutsideFile(const mp4::Track& track, const mp4::SampleOutsideFile& outside);
    void DescribeUnplacedSamples(const mp4::Track& track);
    void ExtendToFragments(const mp4::Track& track, const mp4::TrackTimeline& timeline, size_t movieSamples,
                           TrackInfo& description);
    std::span<uint8_t> PostProcessSample(uint32_t track, std::span<uint8_t> sample) override;

    std::string failure_;
    std::string fragmentFailure_;
    mp4::MovieBoxPlace movieBoxPlace_;
    std::vector<mp4::PcmFormat> pcmFormats_;  // By track: how its PCM is stored; of no bytes for other tracks.
    double positionOrigin_ = 0;
};

}  // namespace qre
