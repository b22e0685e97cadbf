// The interface through which the core reads a container: it describes the tracks, then hands out their frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/media_data.h"
#include "core/base/memory_allocator.h"
#include "core/containers/base/data_reader.h"
#include "core/containers/base/system_stream_type.h"
#include "core/containers/base/track_info.h"

namespace qre {

/// Bits of `SplitterParams::flags` and `SplitterInfo::flags`. A splitter may define more.
inline constexpr uint32_t kSplitAudio = 0x1;
inline constexpr uint32_t kSplitVideo = 0x2;
inline constexpr uint32_t kSourceNotSeekable = 0x20000;

/// Read during `Init` only.
struct SplitterParams {
    virtual ~SplitterParams() = default;

    uint32_t flags = 0;
    DataReader* dataReader = nullptr;                               ///< Must outlive the splitter's `Close`.
    MemoryAllocator* allocator = nullptr;                           ///< Null lets the splitter make its own.
    SystemStreamType systemStreamType = SystemStreamType::Unknown;  ///< A hint.
};

struct SplitterInfo {
    uint32_t flags = 0;  ///< Those of the parameters, less the kinds of track that were not found.
    SystemStreamType systemStreamType = SystemStreamType::Unknown;
    double rate = 1.0;
    double duration = kUnknownTime;  ///< Seconds.
    std::vector<std::unique_ptr<TrackInfo>> tracks;
    /// The time of the frames, in seconds, at which the container's presentation begins. What lies before it is there
    /// to be decoded and not shown, such as the priming of a sound that an edit list skips.
    double presentationStart = 0;
    /// Seconds, counted as `SetTimePosition` counts, at which the track that ends last ends: a track that begins late
    /// may end long after the longest one. Unknown where the splitter does not say.
    double end = kUnknownTime;
};

/// The order of calls: `Init`, `GetInfo`, `Run`, then `GetNextData` until every enabled track has ended. To seek:
/// `Stop`, `SetTimePosition` and `Run` again. What a splitter does not override answers `NotImplemented`.
class Splitter {
public:
    Splitter() = default;
    Splitter(const Splitter&) = delete;
    Splitter& operator=(const Splitter&) = delete;
    virtual ~Splitter() = default;

    /// Reads the structure of the source. `Warning` when the source ends early.
    virtual Status Init(SplitterParams* params) = 0;
    /// Why the last `Init` failed, in words for the user, where its status alone does not say; empty otherwise.
    virtual std::string DescribeFailure() const { return {}; }
    /// Why `GetNextData` of `track` failed, where its status alone does not say; empty otherwise.
    virtual std::string DescribeReadFailure(uint32_t /*track*/) const { return {}; }
    virtual Status Close() = 0;

    /// Points `out` at the track's next frame, which stays valid until the next call for that track. `NotEnoughData`
    /// while none is ready, `EndOfStream` after the last.
    virtual Status GetNextData(MediaData* /*out*/, uint32_t /*track*/) { return Status::NotImplemented; }
    /// The same, but the frame remains the next.
    virtual Status CheckNextData(MediaData* /*out*/, uint32_t /*track*/) { return Status::NotImplemented; }

    /// In seconds from the start of the tracks.
    virtual Status SetTimePosition(double /*seconds*/) { return Status::NotImplemented; }
    /// The time of the frames, in seconds, from which `SetTimePosition` counts: 0 where the frames' times begin at 0,
    /// the first time stamp of any track where they are those of the source's clock (known once a seek has found it).
    virtual double PositionOrigin() const { return 0; }
    virtual Status GetTimePosition(double& seconds) {
        seconds = 0.0;
        return Status::NotImplemented;
    }

    /// Lends the description, which is valid until `Close`.
    virtual Status GetInfo(const SplitterInfo*& /*info*/) { return Status::NotImplemented; }
    /// 1 is normal play; a negative rate plays backwards.
    virtual Status SetRate(double /*rate*/) { return Status::NotImplemented; }
    virtual Status EnableTrack(uint32_t /*track*/, bool /*enable*/) { return Status::NotImplemented; }

    /// Start and halt delivery.
    virtual Status Run() { return Status::NotImplemented; }
    virtual Status Stop() = 0;
};

}  // namespace qre
