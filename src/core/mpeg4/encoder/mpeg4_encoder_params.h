// The settings of the MPEG-4 Visual encoder.
#pragma once

#include <array>
#include <vector>

#include "core/base/video_encoder.h"

namespace qre {

/// Flags are set by any value other than 0. Names with underscores are syntax elements of ISO/IEC 14496-2.
struct MPEG4CoreParams {
    enum RateControl { kFixedQuantisers, kFrameLevel, kMacroblockLevel };
    enum InterlacedMeMode { kFieldPrediction, kFramePrediction, kBothPredictions };

    // The bits of `meAlgorithm`.
    static constexpr int kSearchMethodMask = 0xF;  ///< 0 full, 1 and 2 diamonds, 3 and 4 squares, 15 spiral.
    static constexpr int kHalfSampleByModel = 0x10;
    static constexpr int kChromaCost = 0x20;
    static constexpr int kRateDistortion = 0x8000;

    int width = 0;  ///< Even and at most 8191, as is the height.
    int height = 0;
    int framesToEncode = 0;    ///< Only carried: the drain ends the sequence.
    ColourDescription colour;  ///< Written in the visual object header when it says anything.
    int timeResolution = 30;
    int frameTicks = 1;
    int short_video_header = 0;
    std::vector<uint8_t> intraMatrix{};  ///< In zigzag order, the last value repeating; empty for the default.
    std::vector<uint8_t> nonIntraMatrix{};
    int quant_type = 0;
    int quantI = 4;
    int quantP = 4;
    int quantB = 6;
    int intraPeriod = 300;
    int bFrames = 0;
    /// Across and down for P, B forward and B backward, in samples; a negative one makes them all adapt.
    std::array<int, 6> searchRange = {-15, 15, 15, 15, 15, 15};
    int meAlgorithm = 1;
    int mvPrecision = 2;  ///< 2: half samples; 4: quarter samples; else whole ones.
    int fourMv = 0;
    int obmc_disable = 1;
    int roundingAlternation = 1;
    int reconstructAlways = 0;
    int govEnable = 1;
    int repeatHeaders = 0;
    int resyncEnable = 0;
    int videoPacketLength = 0;  ///< Bits.
    int data_partitioned = 0;
    int reversible_vlc = 0;
    int interlaced = 0;
    int top_field_first = 0;
    int alternate_vertical_scan_flag = 0;
    int interlacedMeMode = kFieldPrediction;
    int sprite_enable = 0;  ///< 1: the first picture is a static sprite; 2: global motion compensation.
    int no_of_sprite_warping_points = 0;
    int sprite_warping_accuracy = 0;
    int sprite_brightness_change = 0;  ///< This and the rectangle are for a static sprite.
    int sprite_left_coordinate = 0;
    int sprite_top_coordinate = 0;
    int sprite_width = 0;
    int sprite_height = 0;
    int edgeFill = 0;  ///< Up to the macroblock grid: 0 repeats the edge, 1 fills with 128, 2 with 0.
    int rateControl = kFixedQuantisers;
    int bitRate = 0;
    int intraRefreshPercent = 45;  ///< A VOP with more intra macroblocks than this becomes an I-VOP.
    uint8_t profile_and_level_indication = 0;
    uint8_t par_width = 0;
    uint8_t par_height = 0;
};

struct MPEG4EncoderParams : VideoEncoderParams {
    /// Reads a text file of one value a line, in a fixed order; `Failed` if it or a matrix file cannot be opened.
    Status ReadParamFile(std::u16string_view fileName) override;

    MPEG4CoreParams core;
    /// Of a static sprite, from a parameter file, picture after picture: du and dv of each warping point in turn, in
    /// half samples, and a brightness change factor (0 without sprite_brightness_change). The encoder reads none of
    /// them by itself: they are handed to `MPEG4VideoEncoder::SetWarpingPoints` before each picture.
    std::vector<int32_t> spriteDu;
    std::vector<int32_t> spriteDv;
    std::vector<int32_t> spriteBrightness;
};

}  // namespace qre
