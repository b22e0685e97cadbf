// Presentation and decoding times for the planes of a bare MPEG-4 visual stream, which carries none, from the times
// that the planes' own headers give.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "core/containers/mpeg2/frames/frame_constructor.h"
#include "core/syntax/mpeg4/vop_header.h"

namespace qre {

/// ISO/IEC 14496-2, 6.2.5: a plane's header as far as its time.
using VopTime = mpeg4::VopTime;

/// Times planes in decoding order by their modulo_time_base and vop_time_increment (6.3.5), from the decoding time 0 of
/// the first: a reference plane is decoded when the one before it is shown, a B-VOP when it is shown. Times are kept in
/// one unit whatever the layers' vop_time_increment_resolution, so that streams joined one after another keep their
/// order; a reference plane that is not later than every plane before it starts the clock again a step after the
/// latest. While the first decoding time is unknown the planes wait, but never more than a decoder could reorder.
class PlaneClock {
public:
    /// From a video object layer header; `resolution` is its vop_time_increment_resolution, above 0.
    void SetLayer(uint32_t resolution);
    bool HasLayer() const { return tick_ > 0; }
    /// The seconds of the time code of a group of VOPs, from which the next reference plane counts.
    void SetGroup(int64_t seconds) { group_ = seconds; }

    /// Adds the next plane in decoding order, with its header's time; none if that is damaged, or if there has been no
    /// layer header.
    void Add(Frame frame, std::optional<VopTime> time);
    /// The next plane in decoding order once its time is known; with `ended`, the input has ended and every plane is
    /// handed out. A plane that cannot be timed keeps the times it came with.
    std::optional<Frame> Take(bool ended);
    /// Forgets the planes and the layer, and starts again at 0.
    void Clear() { *this = {}; }

private:
    struct Plane {
        Frame frame;
        std::optional<int64_t> time;  // In units.
        bool reference = false;
    };

    int64_t TimeOf(const VopTime& vop, bool reference);
    /// The first decoding time, from the first two timed planes, or with `forced` from the first alone.
    void FindOrigin(bool forced);

    uint32_t resolution_ = 0;
    int64_t tick_ = 0;                 // One tick of the layer's clock, in units.
    int64_t secondsBase_ = 0;          // The time base of the next reference plane, in seconds.
    int64_t bSecondsBase_ = 0;         // That of the next B-VOP.
    std::optional<int64_t> group_;     // The time code of a group of VOPs that the next reference plane counts from.
    int64_t shift_ = 0;                // Added to every time after the clock has gone back.
    std::optional<int64_t> latest_;    // The latest time so far.
    std::optional<int64_t> previous_;  // That of the plane before.
    std::optional<int64_t> step_;      // The least step forward from one plane to the next.
    std::optional<int64_t> origin_;    // The first decoding time.
    std::optional<int64_t> lastReferenceTime_;
    std::optional<int64_t> latestTaken_;  // The latest time of the planes handed out.
    std::deque<Plane> planes_;
};

}  // namespace qre
