// Codes one frame, as a frame picture or as two fields, again and again until its size suits the rate control.
#pragma once

#include <memory>
#include <optional>

#include "core/mpeg2video/encoder/row_coder.h"

namespace qre::mpeg2 {

/// A frame that is due to be coded, or waits for that.
struct SourceFrame {
    Frame samples;
    PictureCodingType type = PictureCodingType::I;
    int position = 0;        ///< Of a B frame: its distance from the earlier anchor.
    int anchorDistance = 1;  ///< Of an I or P frame: its distance from the one before.
    bool startsSequence = false;
    bool topFieldFirst = false;
    double presentationTime = kUnknownTime;
    double decodingTime = kUnknownTime;
};

class PictureCoder {
public:
    /// `setup` must outlive the coder, which adapts its coding tools and search ranges as it goes.
    explicit PictureCoder(SequenceSetup& setup);

    RateControl& Rate() { return rate_; }
    /// The last I or P frame, as a decoder will have it; not kept if all frames are intra.
    const Frame& NewestReference() const { return references_[1]; }

    /// Appends the frame to `out`, or returns `NoBufferSpace`. Its type changes from P to I at a scene change.
    Status EncodeFrame(SourceFrame& frame, std::span<const uint8_t> userData, MediaData& out);

private:
    /// A frame picture or a field.
    struct Picture {
        SourceFrame& frame;
        std::span<const uint8_t> userData;
        std::span<uint8_t> room;
        PictureCodingType type;
        PictureStructure structure;
        bool secondField;
        bool coarsest = false;  ///< Coded as coarsely as the syntax allows, for want of bits.
    };

    /// Each returns the picture's bytes; nothing if they do not fit.
    std::optional<size_t> EncodePicture(Picture& picture);
    std::optional<size_t> Attempt(const Picture& picture, bool recoding);
    std::optional<size_t> JoinBands(std::span<uint8_t> room, size_t headerSize);
    size_t Accept(const Picture& picture, size_t size);

    void PrepareBands(std::span<uint8_t> room, size_t mostBytes);
    int WriteGroupHeaders(const Picture& picture, BitWriter& bits);
    PictureCodingExtension ChooseTools(const Picture& picture);
    void WritePictureHeaders(const Picture& picture, const PictureCodingExtension& coding, BitWriter& bits) const;
    void AdaptTools(const PictureJob& job, size_t size);
    bool IsSceneChange(const Picture& picture) const;
    bool IsClosedGop(const SourceFrame& frame) const;
    int PicturesBeforeIntra(const Picture& picture) const;
    int FieldShift() const { return setup_.params.fieldPictures ? 1 : 0; }

    SequenceSetup& setup_;
    RateControl rate_;
    std::array<Frame, 2> references_;  ///< The older and the newer anchor.
    std::vector<MacroblockInfo> macroblocks_;
    std::vector<Band> bands_;
    /// What each band but the first writes into, `bandCapacity_` bytes long.
    std::vector<std::unique_ptr<uint8_t[]>> bandBuffers_;
    size_t bandCapacity_ = 0;
    int gopStart_ = 0;  ///< How many frames were coded before the current group.
};

}  // namespace qre::mpeg2
