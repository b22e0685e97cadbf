// The VOPs of one video object layer: their times, their reference pictures and their display order.
#pragma once

#include "core/mpeg4/decoder/vop_decoder.h"

namespace qre::mpeg4 {

/// A picture and the VOP that it came from.
struct Frame {
    Picture picture;
    VopType type = VopType::I;
    int64_t time = -1;  ///< In ticks of the layer.
};

class LayerDecoder {
public:
    struct Result {
        const Frame* decoded = nullptr;  ///< Null for a VOP that is dropped.
        const Frame* due = nullptr;      ///< What comes next in display order, if anything does yet.
        bool damaged = false;
        size_t bytesUsed = 0;
    };

    LayerDecoder(const VideoObjectLayer& layer, bool shortHeader);

    const VideoObjectLayer& Layer() const { return layer_; }
    bool IsShortHeader() const { return shortHeader_; }
    /// Whether a repeated header can take over without new pictures.
    bool Fits(const VideoObjectLayer& layer) const;
    void Update(const VideoObjectLayer& layer) { layer_ = layer; }
    /// Takes the time code of a group of VOPs.
    void StartGroup(int64_t seconds) {
        secondsBase_ = std::max(secondsBase_, seconds * layer_.timeIncrementResolution);
    }

    /// `bits` stands behind the header. The frames are valid until the next call.
    Result Decode(const VopHeader& vop, const BitReader& bits);
    /// The anchor that waits for its turn, once; else null.
    const Frame* TakeHeld();
    /// Forgets the anchors, as after a seek.
    void Restart();

private:
    int64_t TimeOf(const VopHeader& vop);
    DirectTiming TimingOf(int64_t time, bool topFieldFirst);
    Result DecodeStaticSprite(const VopHeader& vop, const BitReader& bits);
    Result DecodeInto(Frame& frame, const VopHeader& vop, const BitReader& bits, const DirectTiming& timing);

    VideoObjectLayer layer_;
    bool shortHeader_;
    MotionField motion_;
    Frame past_;    // The anchor before the newest; with a static sprite, a blank picture.
    Frame newest_;  // The newest anchor, or the static sprite.
    Frame spare_;   // A B-VOP, or a warped sprite.
    int anchorCount_ = 0;
    bool holding_ = false;
    int64_t secondsBase_ = 0;
    int64_t bSecondsBase_ = 0;
    int framePeriod_ = 0;
};

}  // namespace qre::mpeg4
