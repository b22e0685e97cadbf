// Presentation times for the MPEG-1 and MPEG-2 pictures whose PES packet carries none, from their place in their group.
#pragma once

#include <deque>
#include <optional>

#include "core/containers/mpeg2/frames/frame_constructor.h"

namespace qre {

/// ISO/IEC 13818-1, 2.7.4 asks for a time stamp only every 0.7 s, and a program stream gives one only to the first
/// picture that begins in a packet. A picture without one is timed from one of its group that has one, by their
/// temporal_reference (ISO/IEC 13818-2, 6.3.9): the count of the pictures shown before it since the group began.
/// A group with no timed picture is shown after the one before it. Pictures wait, in decoding order, only where no
/// group before theirs was timed, until theirs has a timed picture or ends; and a group's first I picture waits for
/// the B pictures after it, which are shown before it (7.6.3). Where their temporal_reference says otherwise, as that
/// of an encoder that goes on counting them from the group before, they are shown in decoding order and the group's
/// others keep their places after the I picture.
class GroupClock {
public:
    /// No more wait than this; beyond it they go on without times.
    static constexpr size_t kMostWaiting = 64;

    /// In seconds.
    void SetFramePeriod(double seconds) { framePeriod_ = seconds; }
    /// One picture, or one field, with the headers in front of it, in decoding order.
    void Add(Frame frame);
    /// The next picture in decoding order, once it has whatever time it can get.
    std::optional<Frame> Take();
    /// The stream has ended: nothing waits any more.
    void Flush();
    /// Forgets the waiting pictures and the group.
    void Clear();

private:
    struct Waiting {
        Frame frame;
        int temporalReference = 0;  // As the group's place, after any mending.
        int coded = 0;              // As the picture header says.
    };
    // A group's first I picture and the B pictures after it, from `first` of the waiting pictures on.
    struct Leading {
        size_t first = 0;
        int intraReference = 0;
        bool anyB = false;
    };

    void EndLeading();
    void Time(Waiting& picture);
    void Release();
    FrameTimes TimesOf(int temporalReference) const;

    std::deque<Frame> ready_;
    std::deque<Waiting> waiting_;
    void Note(const FrameTimes& times);

    std::optional<std::pair<double, int>> reference_;  // A time of the group, and its picture's temporal_reference.
    std::optional<double> groupEnd_;                   // When the last picture shown of the group is over.
    double framePeriod_ = 0;
    std::optional<Leading> leading_;
    int shift_ = 0;  // From a temporal_reference to the group's place of its picture.
};

}  // namespace qre
