// Decides by a list of rules which of a stream's tracks are wanted.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/containers/base/track_info.h"

namespace qre {

struct SelectionRule {
    static constexpr int kAny = -1;

    TrackType typeMask = TrackType::Unknown;
    int streamId = kAny;
    int count = 0;          ///< How many tracks it accepts; `kAny` for all.
    bool optional = false;  ///< Also accepts tracks that turn up after the discovery.
};

/// The low four bits of `SplitterParams::flags`, which replace the rules of the parameters.
enum SelectionPreset : uint32_t {
    kSelectOneAudio = 1,
    kSelectOneVideo = 2,
    kSelectOneAudioOneVideo = 3,
    kSelectTwoAudioOneVideo = 4,
    kSelectAllAudioOneVideo = 5,
    kSelectAllAudioAllVideo = 6,
};

class TrackSelection {
public:
    TrackSelection() = default;
    /// With `kSourceNotSeekable` in `flags` every rule is optional.
    TrackSelection(uint32_t flags, std::span<const SelectionRule> rules);

    bool HasRules() const { return !rules_.empty(); }
    /// Whether every rule has all the tracks it asks for.
    bool IsComplete() const;
    /// Gives `track` to the first rule that matches it and has room.
    bool Accept(const TrackInfo& track, bool discovering);
    void RefuseLateTracks() { acceptsLateTracks_ = false; }
    /// Forgets the tracks accepted.
    void Reset();

private:
    struct RuleState : SelectionRule {
        int used = 0;

        bool HasRoom() const { return count == kAny || used < count; }
    };

    std::vector<RuleState> rules_;
    bool acceptsLateTracks_ = true;
};

}  // namespace qre
