// Decides how each track of a multiplex is labelled: its stream_type, stream ids, PID and nominal rates.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/containers/base/muxer.h"
#include "core/containers/mpeg2/systems_syntax.h"

namespace qre::mpeg2systems {

enum class OutputForm { Elementary, Pes, Mpeg1Program, Mpeg2Program, Transport, BluRayTransport };

constexpr bool IsTransport(OutputForm form) {
    return form == OutputForm::Transport || form == OutputForm::BluRayTransport;
}

/// Blu-ray gives the clock a PID of its own.
inline constexpr uint16_t kBluRayPcrPid = 0x1001;

struct TrackPlan {
    CodingType codingType = CodingType::None;
    uint8_t streamId = 0;
    uint8_t subStreamId = 0;  ///< In private stream 1 of a program stream.
    uint16_t pid = 0;
    uint32_t bitRate = 1;  ///< Never 0.
    /// The stream gives no rate, and `bitRate` is only the most that its level allows: its data sets the pace.
    bool rateIsCeiling = false;
    double frameRate = 0;  ///< Never 0 for video.
    size_t capacity = 0;   ///< How many bytes may wait for other tracks.
    AudioStreamInfo audio;
    VideoStreamInfo video;
};

/// One plan for each track of a multiplex. `Unsupported` for a track that `form` cannot carry, `InvalidParameter` when
/// identifiers clash or run out.
[[nodiscard]] Status PlanTracks(OutputForm form, std::span<const TrackParams> tracks, uint16_t pmtPid,
                                std::vector<TrackPlan>& plans);

}  // namespace qre::mpeg2systems
