// Delivery, seeking and play rates for the containers that index their samples.
#pragma once

#include <string>
#include <vector>

#include "core/containers/base/splitter.h"
#include "core/containers/index/track_index.h"

namespace qre {

/// Reads each sample when it is asked for, so it has no threads and needs a source that can seek. A sample's end time
/// carries its decoding time. At any rate but 1 only video tracks deliver, and only their key frames.
class IndexSplitter : public Splitter {
public:
    Status Close() override;
    /// `InvalidStream` when a sample's bytes, inside the source's size at `Init`, are no longer there.
    Status GetNextData(MediaData* out, uint32_t track) override;
    Status CheckNextData(MediaData* out, uint32_t track) override;
    /// That the source was cut short after `Init`, and where, once a read has found it so.
    std::string DescribeReadFailure(uint32_t /*track*/) const override { return readFailure_; }
    /// Moves to the last key frame of the first enabled video track that is shown at or before the time, on the time
    /// line of all tracks; a track that has ended by then delivers nothing.
    Status SetTimePosition(double seconds) override;
    /// The time of the next sample; `kUnknownTime` when there is none.
    Status GetTimePosition(double& seconds) override;
    Status GetInfo(const SplitterInfo*& info) override;
    /// The rate is cut to a whole number. It stops delivery, as seeking does.
    Status SetRate(double rate) override;
    Status EnableTrack(uint32_t track, bool enable) override;
    Status Run() override;
    Status Stop() override;

protected:
    /// Starts an `Init`: takes the reader and starts an empty description. `Unsupported` for a source of unknown size.
    Status Attach(const SplitterParams& params, SystemStreamType type);
    /// Why `Attach` refused a source of unknown size, for the container `name` ("MP4").
    static std::string UnknownSizeFailure(const char* name);
    /// Appends a track, positioned at its first sample. After the last one it answers `endStatus`. Where the container
    /// says when the last sample of sound ends (`samplesEnd`, in seconds), each sample of sound is delivered with the
    /// time at which it ends; else the end time is the decoding time that the index has.
    void AddTrack(std::unique_ptr<TrackInfo> description, TrackIndex index, Status endStatus = Status::EndOfStream,
                  double samplesEnd = kUnknownTime);

    /// May rewrite a sample between reading and delivery; gives the part of it that is delivered.
    virtual std::span<uint8_t> PostProcessSample(uint32_t /*track*/, std::span<uint8_t> sample) { return sample; }

    DataReader* reader_ = nullptr;  ///< Null while closed.
    SplitterInfo info_;

private:
    struct Track {
        const TrackInfo* description = nullptr;
        TrackIndex index;
        Status endStatus = Status::EndOfStream;
        double samplesEnd = kUnknownTime;
        bool exhausted = false;  // The index's current entry has been delivered, and nothing follows it.
        std::vector<uint8_t> storage;
    };

    Track* FirstEnabledTrack(TrackType kinds);
    const IndexEntry* NextDeliverable(Track& track) const;
    void Advance(Track& track) const;

    std::vector<Track> tracks_;
    uint64_t sourceSize_ = 0;
    std::string readFailure_;
    bool stopped_ = true;
};

}  // namespace qre
