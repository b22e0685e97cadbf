/*
 * Turns the encoder parameters into what coding has to look up, once for the stream and once for
 * each picture. `StreamContext` derives the parameter sets, the tool switches and the slice
 * layout; `PictureContext` refers to it and to the frame being coded, and adds copies of the slice
 * header and lists, the distance ratios and, for adaptive frames, the lists of field macroblocks.
 * `ReferenceSet` works out bi-prediction weights on request from order counts. The stream and the
 * frame are held by reference, so both must outlive the picture's context.
 */
#include "core/h264enc/coding/picture_context.h"

#include "core/h264enc/control/check_params.h"
#include "core/h264enc/control/parameter_sets.h"
#include "primitives/h264/inter_prediction.h"

namespace qre::h264::enc {

CodingTools::CodingTools(const H264EncoderParams& params) {
    const int effort = params.quality_speed;
    const bool cabac = params.entropy_coding_mode != 0;
    partitions = params.me_split_mode > 0;
    subPartitions = params.me_split_mode > 1;
    // Each effort adds tools that measured a gain at equal PSNR over the one below, on camera video both still and
    // moving: 1 SATD for the refined vector and a window that follows motion beyond the range; 2 full decisions, chroma
    // in the estimates and the winners compared by rate and distortion; 3 every candidate so compared; 4 every intra
    // mode so compared, and refined bi-prediction; 5 every reference for partitions; 6 the whole window at every block.
    sadOnly = effort == 0;
    quickDecisions = effort <= 1;
    chromaInCosts = effort >= 2 && params.chroma_format_idc != kMonochrome;
    // Both comparisons by rate need CABAC as well as effort; without it they stay off at every
    // effort.
    rdCheck = effort >= 2 && cabac;
    rdDecision = effort >= 3 && cabac;
    reducedIntraRd = effort <= 3;
    refineBiPrediction = effort >= 4;
    allReferences = effort >= 5;
    adaptiveDirect = params.direct_pred_mode == 2;
    trellisLevel = params.mb_coding_option;

    search.method = static_cast<SearchMethod>(params.me_method & 15);
    search.subPelMethod = params.me_method == 0 ? SubPelMethod::Exhaustive : SubPelMethod::SquareDescent;
    // SATD from the whole-sample stage on gains on moving video about as much as it loses on still, detailed video.
    search.metric = sadOnly ? SearchMetric::Sad : SearchMetric::SadThenSatd;
    search.rangeX = params.me_range_search_x;
    search.rangeY = params.me_range_search_y;
    search.coarsePreSearch = effort <= 5;
    search.extendWindow = effort >= 1;
    // Copied once the shared settings are complete, so partitions inherit metric, ranges and
    // window. Their method then differs unless `me_method` is 0.
    partitionSearch = search;
    if (params.me_method != 0) partitionSearch.method = SearchMethod::SquareDescent;
}

std::optional<int> ReferenceSet::DistScaleFactor(int reference0, int reference1) const {
    // With the current picture at order count 2 and references at 0 and 8, tb = 2, td = 8 and tx =
    // (16384 + 4) / 8 = 2048, which gives (2 * 2048 + 32) >> 6 = 64, a quarter of 256.
    const int orderCount0 = lists[0][reference0].OrderCount();
    const int tb = std::clamp(orderCount - orderCount0, -128, 127);
    const int td = std::clamp(lists[1][reference1].OrderCount() - orderCount0, -128, 127);
    // Must precede the division by `td`. A long-term picture in list 1 is left to
    // `ImplicitWeight`, as it rules out a weight but not a factor.
    if (td == 0 || lists[0][reference0].isLongTerm) return std::nullopt;
    const int tx = (16384 + std::abs(td / 2)) / td;
    return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}

int ReferenceSet::ImplicitWeight(int reference0, int reference1) const {
    const std::optional<int> factor = DistScaleFactor(reference0, reference1);
    // A factor of 64 becomes a weight of 16 for list 1, leaving 48 of 64 to the nearer list-0
    // picture. The clamped factor can still reach -256 to 255 after the shift, so the range needs
    // its own test.
    const bool isUsable = factor && !lists[1][reference1].isLongTerm && *factor >> 2 >= -64 && *factor >> 2 <= 128;
    return isUsable ? *factor >> 2 : primitives::h264::kEqualWeight;
}

ReferenceSet ReferenceSet::ForFieldMacroblocks(const H264EncoderFrame& frame, int fieldParity) const {
    ReferenceSet fields = {{}, fieldParity, frame.OrderCount(fieldParity)};
    for (int list = 0; list < 2; ++list) {
        for (ReferencePicture picture : lists[list]) {
            // Each frame entry becomes two fields, the one of the macroblock's own parity first:
            // entry i of the frame list yields entries 2i and 2i + 1.
            for (const int entryParity : {fieldParity, 1 - fieldParity}) {
                picture.parity = entryParity;
                fields.lists[list].push_back(picture);
            }
        }
    }
    return fields;
}

// Members are initialised in the order of their declaration, and later ones read earlier ones:
// `weights` needs both parameter sets, and `slices` needs `sps` and `structure`. Keep that order
// when adding a member. A field has half the macroblocks of its frame.
StreamContext::StreamContext(const H264EncoderParams& checkedParams)
    : params(checkedParams),
      sps(SetSequenceParameters(params)),
      pps(SetPictureParameters(params)),
      weights(ActiveScalingLists(sps, pps)),
      tools(params),
      structure(static_cast<CodingStructure>(params.pic_coding_type)),
      format{16 * WidthInMbs(params), 16 * FrameHeightInMbs(params), params.chroma_format_idc, params.bit_depth_luma,
             params.bit_depth_chroma},
      slices(sps.FrameSizeInMbs() / (structure == CodingStructure::Fields ? 2 : 1), params.num_slices,
             structure == CodingStructure::AdaptiveFrame) {}

std::vector<int> StreamContext::Parities() const {
    if (structure != CodingStructure::Fields) return {kWholeFrame};
    return params.info.interlaceType == InterlaceType::BottomFieldFirst ? std::vector{1, 0} : std::vector{0, 1};
}

PictureContext::PictureContext(const StreamContext& stream, H264EncoderFrame& frame, const H264SliceHeader& header,
                               const ReferenceLists& lists)
    : stream(stream),
      frame(frame),
      header(header),
      parity(ParityOf(header)),
      syntax{.type = header.slice_type,
             .cabac = stream.pps.entropy_coding_mode_flag,
             .mbaff = header.mbaffFrameFlag,
             .fieldPicture = header.field_pic_flag,
             .transform8x8Mode = stream.pps.transform_8x8_mode_flag,
             .direct8x8Inference = stream.sps.direct_8x8_inference_flag,
             .chromaFormat = stream.format.chromaFormat,
             .qpBdOffset = stream.QpBdOffset(),
             .referenceCount = header.num_ref_idx_active},
      map{PictureShare(frame.macroblocks, parity), stream.sps.pic_width_in_mbs, header.mbaffFrameFlag},
      references{ReferenceSet{lists, parity, frame.OrderCount(parity)}} {
    // Field pictures get no ratios, so both outer vectors stay empty for them.
    for (int list = 0; list < 2 && !syntax.fieldPicture; ++list) {
        for (const ReferencePicture& reference : lists[list]) {
            const H264EncoderFrame& first = *lists[list][0].frame;
            DistanceRatios& ratios = distanceRatios[list].emplace_back();
            // Slot 0 keeps the zero of its initialisation, for blocks without a list-0 reference.
            // With the current frame at 8, the list's first frame at 4 and that one's own
            // reference at 0, the entry is 256 for the first frame and 512 for a reference at 0.
            // The divisor requires that a frame and its reference differ in order count.
            std::ranges::transform(first.ReferenceKeys(kWholeFrame, 0), ratios.begin() + 1, [&](const PictureKey& key) {
                return 256 * (frame.OrderCount() - reference.OrderCount()) / (first.OrderCount() - key.orderCount);
            });
        }
    }
    if (!syntax.mbaff) return;
    // Index 1 + parity selects the set for field macroblocks. Outside adaptive frames these two
    // keep empty lists.
    references[1] = references[0].ForFieldMacroblocks(frame, 0);
    references[2] = references[0].ForFieldMacroblocks(frame, 1);
}

}  // namespace qre::h264::enc
