// Cuts an H.264 byte stream (Annex B) into access units, and describes the track from its first picture.
#pragma once

#include <span>
#include <vector>

#include "core/containers/mpeg2/frames/presentation_clock.h"
#include "core/containers/mpeg2/frames/video_frame_constructors.h"
#include "core/syntax/h264/poc_decoder.h"
#include "core/syntax/h264/slice_header.h"

namespace qre {

/// A frame is one coded frame or field. Slices whose parameter sets are unknown are dropped, and so are the pictures
/// before the first one whose slice header reads whole with its parameter sets, and with no field out of range, which
/// describes the track (a damaged parameter set that parses would otherwise give its size). At a play rate outside 0 to
/// 1 only intra pictures are handed out. A picture parameter set that is cut short holds the input behind it, up to
/// `kLongestHold`, until a whole one of its id follows, which takes its place; without one, a set that lost only its
/// optional fields is read without them, and one that lost more is passed over with the pictures that need it. A
/// sequence parameter set that parses but that a decoder refuses (`h264::DecodingFault`) is held for an intact one of
/// its id in the same way; without one, it is kept, and the decoder says what is wrong with it.
class H264FrameConstructor : public VideoFrameConstructor {
public:
    /// With `timesPictures`, for a stream that carries no times, frames read from the start of the source at a play
    /// rate of 0 to 1 are given presentation times from their picture order counts (H.264 8.2.1): the frames and
    /// field pairs are shown one frame period apart, in that order, from 0. They have no decoding times.
    explicit H264FrameConstructor(TrackInfo& track, bool timesPictures = false)
        : VideoFrameConstructor(track), timesPictures_(timesPictures) {}

    void Reset() override;
    void SoftReset() override;
    /// After a seek into a byte stream: the pictures before the first from which decoding can start are left out,
    /// and the SPS and PPS units (`sets`, with start codes) that came before the place reached, which the pictures
    /// after it may need, are read as if they came first, and go in front of that picture where it does not carry
    /// its own. Of a stream that gives them only at its start (`onlyAtStart`), an intra picture that they then go
    /// in front of is one from which decoding can start, as it is where a stream repeats them.
    void ResumeAfterSeek(std::span<const uint8_t> sets, bool onlyAtStart);

private:
    /// A first field that waits for its second.
    struct OpenField {
        PresentationClock::Part part;
        int frameNum = 0;
        bool bottom = false;
        bool reference = false;
        bool beginsPeriod = false;
    };

    /// What the NAL unit at the scan position means for the access unit.
    enum class Verdict { NeedsMoreInput, Continues, Unusable, BeginsNext };

    std::optional<Frame> GetFrame() override;
    std::optional<Frame> NextAccessUnit();
    Verdict ExamineUnit();
    Verdict ExamineSlice(h264::NalUnit unit);
    Verdict ExamineParameterSet(h264::NalUnit unit);
    /// For a PPS at the scan position that is cut short, or an SPS that cannot be decoded: whether an intact one of its
    /// kind and id follows within the hold. If so, it is stored and `found` is set.
    Verdict AwaitReplacement(h264::NalUnit unit, bool& found);
    /// `frame` with the intact sets in place of the damaged ones that it holds.
    void ReplaceDamagedSets(Frame& frame);
    /// The unit at the scan position or its first `limit` bytes, once they are there.
    std::optional<h264::NalUnit> UnitAtScan(size_t limit) const;
    /// The scan position, less the zero_byte of a four-byte start code.
    size_t UnitBegin() const;
    std::optional<Frame> FinishAccessUnit(Frame frame);
    void ReadMessages(h264::NalUnit unit);
    void Describe(const h264::H264SliceHeader& slice);
    bool TimesPictures() const;
    /// Passes `frame` to the clock, with the first field before it if that is not its pair.
    void Time(Frame frame);
    /// For a stream with times: the second field of a pair that came without a time gets one from the first.
    Frame TimeSecondField(Frame frame);
    void CloseOpenField();

    h264::ParameterSets parameterSets_;
    bool open_ = false;  // An access unit begins at the start of the input.
    std::optional<h264::H264SliceHeader> firstSlice_;
    std::vector<uint8_t> unitSets_;      // The parameter sets of the open access unit, with start codes.
    std::vector<uint8_t> orphanedSets_;  // Those of dropped access units, which go in front of the next frame.
    std::vector<uint8_t> carriedSets_;   // Those of `ResumeAfterSeek`, until the first entry point.
    bool awaitsEntryPoint_ = false;
    bool carriedMakeEntryPoints_ = false;
    /// What the open access unit holds that lets decoding start there.
    struct EntryMarks {
        bool idr = false;
        bool recoveryPoint = false;
        bool sps = false;
        bool pps = false;
    };
    EntryMarks entry_;
    bool described_ = false;
    std::vector<uint8_t> pictureTiming_;  // The payload of the last picture timing message before the first picture.
    // The decoder configuration is a sequence parameter set that could not be read, kept so that the decoder can say
    // why it refuses the stream; the first usable one replaces it.
    bool configRefused_ = false;

    static constexpr size_t kLongestHold = size_t{4} << 20;
    /// Of a damaged set at the scan position: where the search for an intact one goes on, relative to it.
    size_t setSearch_ = 0;
    /// An intact set that stands in for the damaged one between `begin` and `end` of the open access unit.
    struct SetReplacement {
        size_t begin = 0;
        size_t end = 0;
        std::vector<uint8_t> unit;
    };
    std::vector<SetReplacement> replacements_;  // In the order of the access unit.

    bool timesPictures_ = false;
    h264::POCDecoder pictureOrder_;
    std::optional<OpenField> openField_;

    /// The last field handed out, if it may be the first of a pair.
    struct FirstField {
        FrameTimes times;
        int frameNum = 0;
        bool bottom = false;
    };
    std::optional<FirstField> firstField_;
    PresentationClock clock_;
};

/// H.264 7.4.1.2.3: puts `sets` (units with start codes) in `frame` after an access unit delimiter, before
/// everything else, unless the frame holds an SPS and a PPS of its own.
void PutParameterSets(std::span<const uint8_t> sets, std::vector<uint8_t>& frame);

}  // namespace qre
