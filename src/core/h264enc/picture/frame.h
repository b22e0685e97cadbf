// A frame inside the encoder, from its arrival until no picture refers to it any more.
#pragma once

#include <optional>
#include <vector>

#include "core/base/media_data.h"
#include "core/h264enc/picture/neighbours.h"
#include "core/h264enc/picture/planes.h"

namespace qre::h264::enc {

/// With the values of the parameter `pic_coding_type`.
enum class CodingStructure { Frame, Fields, AdaptiveFrame };

/// In place of a field's parity (0 top, 1 bottom): both fields.
inline constexpr int kWholeFrame = -1;

/// Names a reference picture, even after its record has been reused.
struct PictureKey {
    int64_t displayNumber = 0;
    int parity = kWholeFrame;
    int orderCount = 0;

    bool operator==(const PictureKey&) const = default;
};

/// What is settled about a frame when it is stored.
struct FramePlan {
    FrameType type = FrameType::I;
    bool isReference = true;
    bool isIdr = false;
    bool isSceneCut = false;  ///< An I frame that the motion analysis put between the key frames.
    int64_t displayNumber = 0;
    int64_t idrPeriod = 0;
    std::array<int, 2> orderCounts{};  ///< By parity.

    int OrderCount(int parity = kWholeFrame) const {
        return parity == kWholeFrame ? std::min(orderCounts[0], orderCounts[1]) : orderCounts[parity];
    }
};

/// Of the two halves of each array by macroblock, a frame coded as fields gives the first to the top field.
struct H264EncoderFrame : FramePlan {
    virtual ~H264EncoderFrame() = default;

    double startTime = kUnknownTime;
    double endTime = kUnknownTime;
    bool isCoded = false;
    int laterReferences = 0;  ///< While it waits: the reference frames coded so far that follow it in display order.
    int frameNum = 0;

    platform::LargeVector<H264EncMBInfo> macroblocks;
    std::vector<H264EncMV> analysedVectors;  ///< In raster order.
    /// What the reference indices of its macroblocks mean: by field (a frame has only the first) and list.
    std::array<std::array<std::vector<PictureKey>, 2>, 2> referenceKeys;

    PictureKey Key(int parity) const { return {displayNumber, parity, OrderCount(parity)}; }
    const std::vector<PictureKey>& ReferenceKeys(int parity, int list) const {
        return referenceKeys[parity == 1][list];
    }
};

/// The part of an array by macroblock that belongs to a field or to the whole frame.
template <class Vector>
auto PictureShare(Vector& all, int parity) {
    const std::span whole(all);
    return parity == kWholeFrame ? whole : whole.subspan(parity * (whole.size() / 2), whole.size() / 2);
}

template <class Sample>
struct FrameWithPlanes final : H264EncoderFrame {
    FrameWithPlanes(const PictureFormat& format, CodingStructure structure) : source(format) {
        macroblocks.resize(static_cast<size_t>(format.width / 16) * (format.height / 16));
        analysedVectors.resize(macroblocks.size());
        if (structure != CodingStructure::Fields) reconstructions[0].emplace(format);
        if (structure == CodingStructure::Frame) return;
        reconstructions[1].emplace(format.Field());
        reconstructions[2].emplace(format.Field());
    }

    PictureView<Sample> Source(int parity) const {
        return parity == kWholeFrame ? source.View() : source.View().Field(parity);
    }
    ReferencePlanes<Sample>& Reconstruction(int parity) { return *reconstructions[parity + 1]; }
    const ReferencePlanes<Sample>& Reconstruction(int parity) const { return *reconstructions[parity + 1]; }

    SourcePlanes<Sample> source;
    /// The frame and its two fields, as far as the structure refers to them. Their borders and half samples differ.
    std::array<std::optional<ReferencePlanes<Sample>>, 3> reconstructions;
};

/// How the macroblocks of a frame or field are dealt to its slices: equal runs, and the rest to the last.
struct SliceLayout {
    int sliceCount = 1;
    int macroblocksPerSlice = 0;
    int macroblockCount = 0;

    SliceLayout(int macroblocks, int slices, bool inPairs)
        : sliceCount(slices), macroblocksPerSlice(macroblocks / slices & ~int{inPairs}), macroblockCount(macroblocks) {}

    int First(int slice) const { return slice * macroblocksPerSlice; }
    int End(int slice) const { return slice + 1 == sliceCount ? macroblockCount : First(slice + 1); }
    int SliceOf(int address) const { return std::min(address / macroblocksPerSlice, sliceCount - 1); }
};

}  // namespace qre::h264::enc
