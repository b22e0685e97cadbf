// The reference pictures of an H.263 stream, layer by layer, and the picture clock.
#pragma once

#include <memory>

#include "core/h263/picture_decoder.h"

namespace qre::h263 {

struct Picture {
    std::shared_ptr<Frame> frame;
    FrameType type = FrameType::P;
    int64_t ticks = 0;  ///< Of `kClockFrequency`, since the first picture.
    bool damaged = false;
    bool timed = false;  ///< Its input had a time.
};

struct DecodedPictures {
    Picture picture;
    std::optional<Picture> bPart;
};

class SequenceDecoder {
public:
    /// Whether the picture needs no tool that this decoder lacks.
    bool Supports(const PictureHeader& header) const;
    /// Decodes the picture whose header `bits` has passed. Nothing if the layers that it names do not fit it.
    std::optional<DecodedPictures> Decode(BitReader& bits, const PictureHeader& header, bool flv);
    /// Makes the next picture the first one in time.
    void RestartClock() { clock_ = {}; }

private:
    using FramePtr = std::shared_ptr<Frame>;

    /// The last two pictures that others may be predicted from.
    struct Layer {
        Picture older;
        Picture newer;
        int temporalReference = 0;
        MotionField motion;
    };

    struct Instant {
        int temporalReference = 0;
        int64_t ticks = 0;
    };

    /// The times of the base layer's last two pictures other than B pictures.
    struct Clock {
        bool started = false;
        Instant older;
        Instant newer;
        int period = kStandardClockPeriod;  ///< Before the current header.
    };

    FramePtr TakeFrame(Vector size);
    FramePtr ForwardReference(const FramePtr& earlier, const PictureHeader& header);
    FramePtr BackwardReference(const PictureHeader& header);
    int64_t AdvanceClock(const PictureHeader& header);

    PictureDecoder pictureDecoder_;
    std::array<Layer, kLayerCount> layers_;
    Clock clock_;
    std::vector<FramePtr> pool_;  ///< A frame is free when nobody else holds it.
};

}  // namespace qre::h263
