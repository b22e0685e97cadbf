// Presentation times for the MPEG-1 and MPEG-2 pictures whose PES packet carries none, from their place in their group.
#pragma once

#include <deque>
#include <optional>

#include "core/containers/mpeg2/frames/frame_constructor.h"

namespace qre {

/// ISO/IEC 13818-1, 2.7.4 asks for a time stamp only every 0.7 s, and a program stream gives one only to the first
/// picture that begins in a packet. A picture without one is timed by its temporal_reference (ISO/IEC 13818-2, 6.3.9),
/// the count of the pictures shown before it since its group began, from a picture shown beside it: an I or P picture
/// and the B pictures coded after it, which are shown just before it (7.6.3), are timed together once the next I or P
/// picture comes. An I or P picture without a time is shown when the next one is decoded (ISO/IEC 13818-1, 2.7.5),
/// which that one's DTS gives; the others take the time of the nearest of them that has one, of two as near the one
/// shown before; and where none has, they follow the I or P picture before them, or the group before. So a stream
/// that leaves pictures out, whose counts do not show the gap, has each picture timed from its own side of the gap
/// where the stamps tell it. Pictures wait, in decoding order, only where nothing before them was timed, until a
/// picture of their group is, or until the group ends. A group's first I picture waits for the B pictures after it:
/// where their temporal_reference says otherwise, as that of an encoder that goes on counting them from the group
/// before, they are shown in decoding order and the group's others keep their places after the I picture.
class GroupClock {
public:
    /// No more wait than this; beyond it they go on with the times that they can get.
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
    };
    // A place in the group, and the time at which its picture is shown.
    struct Stamp {
        int place = 0;
        double start = 0;
    };

    void BeginGroup();
    void EndLeading();
    /// Whether `frame`, of temporal_reference `coded`, begins another run of an I or P picture and its B pictures.
    bool BeginsRun(const Frame& frame, int coded) const;
    /// Times the open run, given the I or P picture that ends it, if any, and passes on what has its times.
    void EndRun(const Frame* next);
    /// Passes on every waiting picture with the time that it can get now.
    void Release();
    /// Times the pictures from `first` on that have none from the nearest that has one; false if none has.
    bool TimeFromNearest(size_t first);
    void TimeFrom(size_t first, const Stamp& from);
    void PassOn(size_t count);
    FrameTimes TimesOf(int place, const Stamp& from) const;
    void Note(const FrameTimes& times);

    std::deque<Frame> ready_;
    std::deque<Waiting> waiting_;
    size_t run_ = 0;                  // Where the open run begins among the waiting pictures.
    std::optional<Stamp> before_;     // What the run follows: the last I or P picture shown, or the group before.
    std::optional<double> groupEnd_;  // When the last picture shown of the group is over.
    double framePeriod_ = 0;
    std::optional<Leading> leading_;
    int shift_ = 0;  // From a temporal_reference to the group's place of its picture.
};

}  // namespace qre
