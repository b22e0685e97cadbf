// The settings of the VC-1 encoder.
#pragma once

#include "core/base/video_encoder.h"
#include "core/syntax/vc1/picture_header.h"

namespace qre {

struct VC1EncoderParams : VideoEncoderParams {
    /// The values of `profile`.
    static constexpr int kSimpleProfile = 0;
    static constexpr int kMainProfile = 4;
    static constexpr int kAdvancedProfile = 12;

    /// Sets what a text file of lines "Key: value" names (UTF-16, "#" starts a comment). `OpenFailed` when it cannot
    /// be read; `InitFailed` for a profile other than Simple, Main and Advanced, with the lines before it applied.
    Status ReadParamFile(std::u16string_view fileName) override;

    uint32_t GOPLength = 0;         ///< Frames from one I picture to the next; 0 counts as 1.
    uint32_t BFramesLength = 0;     ///< B pictures between two anchors.
    bool Deblocking = false;        ///< The loop filter, which the simple profile lacks.
    uint8_t ConstQuantization = 0;  ///< 2 * PQINDEX + HALFQP of every picture; 0 controls the bit rate instead.
    uint32_t NumberOfFrames = 0;    ///< From `GetInfo`: how many were received.
    uint32_t MESearchSpeed = 66;    ///< Below 25 the search is exhaustive, below 75 hierarchical, else by patterns.
    uint32_t HRDBufferSize = 0;     ///< Bits of a decoder buffer that every picture is checked against; 0 for none.
    uint32_t HRDInitFullness = 0;   ///< Bits in it at the start; 0 for a full one.
    bool FrameRecoding = false;     ///< Codes a picture again when the rate control rejects its size.
    bool OriginalPredictedFrame = false;  ///< The search looks into the references' source pictures, not as decoded.
    bool SceneAnalyzer = false;   ///< Frames are typed by a look-ahead that starts an I picture at a change of scene.
    bool UseFeedback = true;      ///< Decides by trial coding and the cost models; else by SADs and Hadamard sums.
    bool UpdateFeedback = false;  ///< Refits the cost models after each P picture.
    /// With `UseFeedback`: decides by Hadamard sums and the models, without trial coding but of four vectors.
    bool UseFastFeedback = false;
    bool FastUVMC = true;  ///< Only the advanced profile does without.
    /// QUANTIZER. With the explicit one each picture is uniform until the bit rate needs the non-uniform quantiser.
    uint32_t QuantType = vc1::kExplicitQuantizer;
    bool VSTtransform = false;  ///< Inter blocks may have the 8x4, 4x8 and 4x4 transforms, chosen for each block.
    /// Each frame is coded as two fields, top first: an I frame as an I and a P field, a P frame as two P fields, a B
    /// frame as two B fields, which refer to both fields of each anchor. With `MixedMV`, P fields and one-way
    /// macroblocks of B fields may have four vectors.
    bool InterlaceField = false;
    /// P fields refer to the nearer field (0), to that of their parity (1), or to both (2), each macroblock to one.
    uint32_t RefField = 0;
    /// P pictures may give a macroblock four vectors, and in frames code single blocks as intra.
    bool MixedMV = false;
    /// Each P and B picture chooses MVTAB, CBPTAB and TRANSACFRM on trial, a field MBMODETAB too.
    bool SelectVLCTables = false;
    /// Each P picture and each P or B field with one vector per macroblock tries quarter samples.
    bool ChangeInterpPixelType = false;
    bool UseTreillisQuantization = false;  ///< Luma levels are chosen by a trellis over rate and distortion.
};

}  // namespace qre
