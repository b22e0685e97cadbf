// All that the slices of one frame or field share. Nothing changes it while they are coded.
#pragma once

#include "core/h264enc/control/reference_store.h"
#include "core/h264enc/encoder_params.h"
#include "core/h264enc/motion/motion_search.h"
#include "core/h264enc/syntax/slice_syntax.h"

namespace qre::h264::enc {

/// The tools that the effort level and the other parameters switch on.
struct CodingTools {
    explicit CodingTools(const H264EncoderParams& params);

    SearchSettings search;  ///< For whole macroblocks.
    SearchSettings partitionSearch;
    bool partitions;     ///< 16x8, 8x16 and 8x8.
    bool subPartitions;  ///< 8x4, 4x8 and 4x4, in P slices.
    bool sadOnly;        ///< Estimates take SAD in place of SATD.
    /// Intra is weighed inside the P and B decisions, which also leave out references and partitions that promise
    /// little.
    bool quickDecisions;
    bool chromaInCosts;
    bool rdCheck;         ///< The winners by estimate are compared by rate and distortion.
    bool rdDecision;      ///< So are all candidates.
    bool reducedIntraRd;  ///< Only the three best modes of an intra block are.
    bool refineBiPrediction;
    bool allReferences;   ///< Partitions search every reference picture.
    bool adaptiveDirect;  ///< B pictures count the skips that each kind of direct prediction would give.
    int trellisLevel;
};

/// The reference lists of a macroblock, and the order count of the frame or field that it lies in.
struct ReferenceSet {
    ReferenceLists lists;
    int parity = kWholeFrame;
    int orderCount = 0;

    int Count(int list) const { return static_cast<int>(lists[list].size()); }
    /// 8.4.1.2.3: DistScaleFactor, if the two pictures have one.
    std::optional<int> DistScaleFactor(int reference0, int reference1) const;
    /// 8.4.2.3.1: the implicit weight of list 1, in 64ths.
    int ImplicitWeight(int reference0, int reference1) const;
    /// 8.4.2.1: the lists of the field macroblocks of one parity in `frame`, of which these are the lists.
    ReferenceSet ForFieldMacroblocks(const H264EncoderFrame& frame, int fieldParity) const;
};

/// What stays the same through a stream.
struct StreamContext {
    /// `checkedParams` may ask for adaptive frames, which `CheckParams` never does.
    explicit StreamContext(const H264EncoderParams& checkedParams);

    H264EncoderParams params;
    H264SeqParamSet sps;
    H264PicParamSet pps;
    ScalingLists weights;
    CodingTools tools;
    CodingStructure structure;
    PictureFormat format;
    SliceLayout slices;

    bool IsLossless(int qp) const { return sps.qpprime_y_zero_transform_bypass_flag && qp + QpBdOffset() == 0; }
    int QpBdOffset() const { return 6 * (format.lumaDepth - 8); }
    int QpBdOffsetC() const { return 6 * (format.chromaDepth - 8); }
    /// Of the pictures of a frame, in coding order.
    std::vector<int> Parities() const;
};

struct PictureContext {
    PictureContext(const StreamContext& stream, H264EncoderFrame& frame, const H264SliceHeader& header,
                   const ReferenceLists& lists);

    const StreamContext& stream;
    H264EncoderFrame& frame;
    H264SliceHeader header;  ///< Of the first slice.
    int parity;
    SliceSyntax syntax;
    MacroblockMap map;
    /// Of the picture; in an adaptive frame also of the top and of the bottom field macroblocks.
    std::array<ReferenceSet, 3> references;

    /// In 256ths, how much further a reference of a frame lies than those of the first frame of the same list lie from
    /// that one: by list, reference, and 1 + the first frame's list-0 index; 0 where it has none.
    using DistanceRatios = std::array<int, 1 + kMaxReferenceFrames>;
    std::array<std::vector<DistanceRatios>, 2> distanceRatios;
};

}  // namespace qre::h264::enc
