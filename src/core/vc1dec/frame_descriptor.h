// One coded frame on its way through the decoder: its own copy of the data, the parsed headers, and its references.
#pragma once

#include <deque>
#include <optional>
#include <span>

#include "core/syntax/vc1/motion_compensation.h"
#include "core/vc1dec/frame_buffer.h"

namespace qre::vc1 {

/// A decoded frame as later pictures see it. Its samples never change: the maps are applied as they are fetched.
struct Reference {
    SharedFrame frame;
    FrameCoding coding = FrameCoding::Progressive;
    bool rangeReduced = false;
    bool hasMotion = false;                          ///< The frame's motion is this picture's own.
    std::array<std::optional<SampleMap>, 2> maps{};  ///< For the top and the bottom field.
};

/// A picture header with its bitplanes. A slice that repeats the header has a layer of its own.
struct PictureLayer {
    PictureHeader header;
    Bitplanes planes;
};

struct Slice {
    const PictureLayer* layer = nullptr;
    int firstRow = 0;
    int endRow = 0;
    std::optional<BitReader> bits;  ///< At the first macroblock; none if the slice is lost.
};

/// A frame, or one of its fields. Its slices cover it without gaps.
struct CodedPicture {
    std::vector<Slice> slices;
    std::array<Reference, 2> references;  ///< By direction.
    Reference current;

    const PictureHeader& Header() const { return slices.front().layer->header; }
};

/// What the frames of a sequence hand on to each other's headers.
struct CarriedState {
    int rounding = 0;           ///< Simple and main profiles (8.3.7).
    int referenceDistance = 0;  ///< Of the last pair of reference fields.
};

/// Is reused from frame to frame, and keeps its memory.
class FrameDescriptor {
public:
    /// Copies and parses a frame: in the advanced profile, all from after its start code up to the end of its last
    /// slice. Damage leaves lost slices; the only failure is Unsupported.
    [[nodiscard]] Status PrepareFrame(std::span<const uint8_t> data, const StreamParameters& stream,
                                      CarriedState& state);

    const StreamParameters& Stream() const { return stream_; }
    /// The part of the header that precedes the fields' own.
    const PictureHeader& FrameHeader() const { return frameHeader_; }
    /// One frame or two fields; none for a skipped frame.
    std::span<CodedPicture> Pictures() { return std::span(pictures_).first(pictureCount_); }
    /// Whether any of the data could not be placed.
    bool IsDamaged() const { return damaged_; }

private:
    BitReader CopyUnit(std::span<const uint8_t> unit);
    void ApplyCarriedState(CarriedState& state);
    Status AddPicture(const PictureHeader& header, std::optional<BitReader> bits);
    void AddSlice(BitReader bits);
    const PictureLayer* ReadRepeatedHeader(BitReader& bits, const PictureHeader& original);
    PictureLayer& NewLayer();

    StreamParameters stream_;
    PictureHeader frameHeader_;
    std::array<CodedPicture, 2> pictures_;
    size_t pictureCount_ = 0;
    bool damaged_ = false;

    std::deque<std::vector<uint8_t>> units_;
    size_t unitCount_ = 0;
    std::deque<PictureLayer> layers_;
    size_t layerCount_ = 0;
};

}  // namespace qre::vc1
