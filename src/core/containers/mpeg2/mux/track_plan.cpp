/*
 * Works out the plan of every track in two stages. First each track gets a coding type for the
 * output form, its rates and a default stream id; a coding type of None ends the planning as
 * unsupported. Then identifiers are handed out over all tracks at once, requested ones before free
 * ones, from one table of those in use. For Blu-ray, a last pass puts fixed PIDs over the assigned
 * ones. `plans` must be empty at the start, since everything in it is numbered as a track.
 */
#include "core/containers/mpeg2/mux/track_plan.h"

#include <set>

#include "core/containers/mpeg2/mux/linear_pcm.h"

namespace qre::mpeg2systems {
namespace {

constexpr IdRange kPids{0x0100, 0x1FFE};
constexpr uint16_t kBluRayVideoPid = 0x1011;
constexpr uint16_t kBluRayFirstAudioPid = 0x1100;
constexpr int kDefaultAudioBitRate = 100'000;
constexpr int kDefaultVideoBitRate = 1'000'000;
constexpr double kDefaultFrameRate = 30.0;

/// The identifiers in use. The ranges of the different kinds do not overlap.
class MPEG2MuxerIdTable {
public:
    /// False for an identifier that is out of range or taken; 0 stands for none.
    bool Reserve(IdRange range, uint32_t id) { return id == 0 || (range.Contains(id) && used_.insert(id).second); }

    /// Takes the lowest free identifier; 0 when there is none.
    uint32_t TakeNext(IdRange range) {
        for (uint32_t id = range.first; id <= range.last; ++id) {
            if (used_.insert(id).second) return id;
        }
        return 0;
    }

private:
    std::set<uint32_t> used_;
};

// None refuses the stream for this form. Linear PCM takes the DVD layout everywhere but in
// Blu-ray, plain transport streams included, and only if CanCarryPcm accepts its parameters.
CodingType AudioCoding(OutputForm form, const AudioStreamInfo& audio) {
    using enum AudioStreamType;
    const bool bluRay = form == OutputForm::BluRayTransport;
    const CodingType pcm = bluRay ? CodingType::BluRayPcm : CodingType::DvdPcm;
    switch (audio.streamType) {
        case Lpcm: return CanCarryPcm(pcm, audio) ? pcm : CodingType::None;
        case Ac3: return CodingType::Ac3;
        case Aac: return form == OutputForm::Transport ? CodingType::AdtsAudio : CodingType::None;
        case MpegAudio:
        case Mpeg1Audio:
        case Mpeg1Layer1:
        case Mpeg1Layer2:
        case Mpeg1Layer3: return bluRay ? CodingType::None : CodingType::Mpeg1Audio;
        case Mpeg2Audio:
        case Mpeg2Layer1:
        case Mpeg2Layer2:
        case Mpeg2Layer3: return bluRay ? CodingType::None : CodingType::Mpeg2Audio;
        default: return CodingType::None;
    }
}

CodingType VideoCoding(OutputForm form, const VideoStreamInfo& video) {
    switch (video.streamType) {
        case VideoStreamType::Mpeg1:
            return form == OutputForm::BluRayTransport ? CodingType::None : CodingType::Mpeg1Video;
        case VideoStreamType::Mpeg2: return CodingType::Mpeg2Video;
        case VideoStreamType::Mpeg4: return form == OutputForm::Transport ? CodingType::Mpeg4Video : CodingType::None;
        case VideoStreamType::H264: return IsTransport(form) ? CodingType::H264 : CodingType::None;
        default: return CodingType::None;
    }
}

void PlanAudio(OutputForm form, TrackPlan& plan) {
    const AudioStreamInfo& audio = plan.audio;
    plan.codingType = AudioCoding(form, audio);
    plan.bitRate = audio.bitrate > 0 ? audio.bitrate : kDefaultAudioBitRate;
    // In a transport stream this id may stay the same for several tracks, as their PIDs tell them
    // apart; in a program stream AssignIds replaces it unless it has become private stream 1.
    plan.streamId = kAudioStreamIds.first;
    if (plan.codingType == CodingType::Ac3) {
        plan.streamId = form == OutputForm::BluRayTransport ? kExtendedStreamId : kPrivateStream1;
    } else if (plan.codingType == CodingType::DvdPcm || plan.codingType == CodingType::BluRayPcm) {
        plan.streamId = kPrivateStream1;
        // DVD PCM ignores a stated rate, Blu-ray PCM keeps one. Two channels of 16 bits at 48000
        // Hz give 1,536,000 bits per second.
        if (plan.codingType == CodingType::DvdPcm || audio.bitrate <= 0) {
            plan.bitRate = audio.channels * audio.sampleFrequency * audio.bitsPerSample;
        }
    }
}

// ISO/IEC 13818-2, Table 8-13: the most that the Main profile's levels allow, by the largest pictures of each (Table
// 8-11). A stream of a variable rate without a ceiling says no rate of its own; its level's is the most it can carry.
uint32_t Mpeg2LevelBitRate(const VideoStreamInfo& video) {
    if (video.width <= 352 && video.height <= 288) return 4'000'000;
    if (video.width <= 720 && video.height <= 576) return 15'000'000;
    // Height no longer counts here: 720 by 608 fails the test above and gets 60,000,000.
    if (video.width <= 1440) return 60'000'000;
    return 80'000'000;
}

void PlanVideo(OutputForm form, TrackPlan& plan) {
    plan.codingType = VideoCoding(form, plan.video);
    const bool mpeg2 = plan.codingType == CodingType::Mpeg1Video || plan.codingType == CodingType::Mpeg2Video;
    plan.bitRate = plan.video.bitrate > 0 ? plan.video.bitrate
                   : mpeg2                ? Mpeg2LevelBitRate(plan.video)
                                          : kDefaultVideoBitRate;
    // `mpeg2` covers MPEG-1 video too. Other codings without a rate get the default, which does
    // not count as a ceiling.
    plan.rateIsCeiling = mpeg2 && plan.video.bitrate <= 0;
    plan.frameRate = plan.video.frameRate > 0 ? plan.video.frameRate : kDefaultFrameRate;
    plan.streamId = kVideoStreamIds.first;
}

// 0 when the track asks for no particular identifier. The coding type must be settled first, as it
// picks the description to read.
uint32_t RequestedId(const TrackPlan& plan) {
    return IsVideoCoding(plan.codingType) ? plan.video.streamId : plan.audio.streamId;
}

/// The range of the identifier that tells a track from the others.
IdRange IdRangeOf(OutputForm form, const TrackPlan& plan) {
    if (IsTransport(form)) return kPids;
    // AC-3 and DVD PCM share private stream 1 in a program stream, so it is their sub-stream id
    // that must be unique.
    if (plan.codingType == CodingType::Ac3) return kAc3SubStreamIds;
    if (plan.codingType == CodingType::DvdPcm) return kPcmSubStreamIds;
    return IsVideoCoding(plan.codingType) ? kVideoStreamIds : kAudioStreamIds;
}

Status AssignIds(OutputForm form, uint16_t pmtPid, std::span<TrackPlan> plans) {
    MPEG2MuxerIdTable ids;
    if (IsTransport(form) && !ids.Reserve(kPids, pmtPid)) return Status::InvalidParameter;
    // All requests are reserved before a free identifier is taken. If the first track asks for
    // none and the second for 0x0100, with the PMT elsewhere, they get 0x0101 and 0x0100; in a
    // single pass the first would take 0x0100 and the second would clash.
    for (const TrackPlan& plan : plans) {
        if (!ids.Reserve(IdRangeOf(form, plan), RequestedId(plan))) return Status::InvalidParameter;
    }
    for (TrackPlan& plan : plans) {
        const uint32_t id = RequestedId(plan) != 0 ? RequestedId(plan) : ids.TakeNext(IdRangeOf(form, plan));
        if (id == 0) return Status::InvalidParameter;

        if (IsTransport(form)) {
            plan.pid = static_cast<uint16_t>(id);
        } else {
            (plan.streamId == kPrivateStream1 ? plan.subStreamId : plan.streamId) = static_cast<uint8_t>(id);
        }
    }
    return Status::Ok;
}

// Runs after AssignIds, so clashing requests still fail, but the PIDs found there are replaced:
// three audio tracks get 0x1100, 0x1101 and 0x1102 in track order. Video has one fixed PID, so a
// second video track is refused.
Status AssignBluRayPids(std::span<TrackPlan> plans) {
    uint16_t audioPid = kBluRayFirstAudioPid;
    int videoCount = 0;
    for (TrackPlan& plan : plans) {
        videoCount += IsVideoCoding(plan.codingType);
        plan.pid = IsVideoCoding(plan.codingType) ? kBluRayVideoPid : audioPid++;
    }
    return videoCount <= 1 ? Status::Ok : Status::InvalidParameter;
}

}  // namespace

Status PlanTracks(OutputForm form, std::span<const TrackParams> tracks, uint16_t pmtPid,
                  std::vector<TrackPlan>& plans) {
    for (const TrackParams& track : tracks) {
        TrackPlan& plan = plans.emplace_back();
        plan.capacity = track.buffer.preferredInputSize * track.buffer.numberOfBuffers;
        if (track.Video()) {
            plan.video = *track.Video();
            PlanVideo(form, plan);
        } else {
            // A track that is not video must hold an audio description.
            plan.audio = *track.Audio();
            PlanAudio(form, plan);
        }
        if (plan.codingType == CodingType::None) return Status::Unsupported;
    }
    const Status status = AssignIds(form, pmtPid, plans);
    return status == Status::Ok && form == OutputForm::BluRayTransport ? AssignBluRayPids(plans) : status;
}

}  // namespace qre::mpeg2systems
