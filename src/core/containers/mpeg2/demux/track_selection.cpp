/*
 * Keeps a list of rules, each with a tally of the tracks given to it, and settles track by track
 * whether one is wanted. The rules come from a preset in the flags, or else from the caller. Their
 * order matters, since a track counts against the first rule that fits.
 */
#include "core/containers/mpeg2/demux/track_selection.h"

#include <algorithm>
#include <array>

#include "core/containers/base/splitter.h"

namespace qre {
namespace {

constexpr uint32_t kPresetMask = 0xF;
constexpr int kAll = SelectionRule::kAny;

struct PresetCounts {
    int audio = 0;
    int video = 0;
};

/// By `SelectionPreset`, from 1.
constexpr std::array<PresetCounts, 6> kPresets = {{{1, 0}, {0, 1}, {1, 1}, {2, 1}, {kAll, 1}, {kAll, kAll}}};

}  // namespace

TrackSelection::TrackSelection(uint32_t flags, std::span<const SelectionRule> rules) {
    // 0 and 7 to 15 name no preset and leave the caller's rules in force.
    if (const uint32_t preset = flags & kPresetMask; preset >= 1 && preset <= kPresets.size()) {
        rules_.push_back({{.typeMask = TrackType::AnyAudio, .count = kPresets[preset - 1].audio}});
        rules_.push_back({{.typeMask = TrackType::AnyVideo, .count = kPresets[preset - 1].video}});
    } else {
        for (const SelectionRule& rule : rules) rules_.push_back({rule});
    }
    for (RuleState& rule : rules_) {
        if (flags & kSourceNotSeekable) rule.optional = true;
        // One accepted track then completes a rule for a single stream id. `kAny` is -1, so the
        // minimum leaves it unchanged.
        if (rule.streamId != SelectionRule::kAny) rule.count = std::min(rule.count, 1);
    }
}

bool TrackSelection::IsComplete() const {
    // True without rules. A rule with count `kAny` always has room and keeps this false.
    return std::ranges::none_of(rules_, &RuleState::HasRoom);
}

bool TrackSelection::Accept(const TrackInfo& track, bool discovering) {
    const auto rule = std::ranges::find_if(rules_, [&](const RuleState& candidate) {
        // After the discovery only optional rules apply, and those only until `RefuseLateTracks`.
        const bool applies = discovering || (candidate.optional && acceptsLateTracks_);
        const bool idMatches =
            candidate.streamId == SelectionRule::kAny || static_cast<uint32_t>(candidate.streamId) == track.streamId;
        return applies && idMatches && candidate.HasRoom() && HasAny(track.type, candidate.typeMask);
    });
    if (rule == rules_.end()) return false;

    ++rule->used;
    return true;
}

void TrackSelection::Reset() {
    for (RuleState& rule : rules_) rule.used = 0;
}

}  // namespace qre
