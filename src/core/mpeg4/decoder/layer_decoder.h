// The VOPs of one video object layer: their times, their reference pictures and their display order.
#pragma once

#include <optional>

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
    /// Takes a repeated header. A length of vop_time_increment that its VOPs were found to have stays while it gives
    /// the same vop_time_increment_resolution.
    void Update(const VideoObjectLayer& layer);
    /// Reads the header of a VOP (6.2.5), which `bits` then stands behind; false if it is damaged. A header that does
    /// not read with the layer's length of vop_time_increment, as behind a vop_time_increment_resolution damaged into
    /// another that reads as intact, is read with the length with which its VOP decodes whole, and the layer keeps it.
    [[nodiscard]] bool ReadHeader(BitReader& bits, VopHeader& out);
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
    /// The bytes that the VOP takes, if it decodes without damage.
    std::optional<size_t> DecodeWhole(const VideoObjectLayer& layer, const VopHeader& vop, const BitReader& bits);

    VideoObjectLayer layer_;
    bool shortHeader_;
    MotionField motion_;
    Frame past_;                    // The anchor before the newest; with a static sprite, a blank picture.
    Frame newest_;                  // The newest anchor, or the static sprite.
    Frame spare_;                   // A B-VOP, or a warped sprite.
    std::optional<Picture> trial_;  // What a VOP is decoded into to see whether its header was read right.
    MotionField trialMotion_;
    bool lengthKnown_ = false;  // Whether a VOP has decoded whole with the length of vop_time_increment in `layer_`.
    int searches_ = 0;          // VOPs searched for that length since the last layer header.
    int anchorCount_ = 0;
    bool holding_ = false;
    int64_t secondsBase_ = 0;
    int64_t bSecondsBase_ = 0;
    int framePeriod_ = 0;
};

}  // namespace qre::mpeg4
