/*
 * Walks through HEVC parameter sets bit by bit and merges what they say about the stream into one
 * `HevcConfigFields`. Many elements have variable length, so everything before a wanted field must
 * be stepped over exactly: one bit too many or too few misreads all that follows. The three parse
 * functions share nothing but those fields, and each expects a reader that stands behind the
 * two-byte NAL unit header. Some fields gather a maximum, a minimum or an AND over all calls,
 * while the others keep the value of the set parsed last. The section numbers are those of H.265.
 */
#include "formats/mp4/hevc_parameter_sets.h"

#include <algorithm>
#include <array>

namespace dazud::codecs::mp4 {
namespace {

using qre::BitReader;

constexpr uint32_t kMaxShortTermSets = 64;
constexpr uint32_t kMaxCpbCountMinus1 = 31;

// se(v) is as long as ue(v).
void skipGolombCodes(BitReader& bits, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) bits.ReadUe();
}

// 7.3.3.
void parseProfileTierLevel(BitReader& bits, uint32_t maxSubLayersMinus1, HevcConfigFields& fields) {
    fields.profileSpace = bits.Read(2);
    const uint32_t tier = bits.Read(1);
    fields.profile = std::max(fields.profile, bits.Read(5));
    // An AND can only clear bits, so the flags must start out set, and one survives only if each
    // parsed set has it.
    fields.compatibilityFlags &= bits.Read(32);
    fields.constraintFlags &= bits.ReadLong(48);
    const uint32_t level = bits.Read(8);
    // Compares with the tier held so far, so it must run before the next line. A higher tier
    // replaces the level even with a lower one: tier 0 with level 123, then tier 1 with level 93,
    // gives 93.
    fields.level = tier > fields.tier ? level : std::max(fields.level, level);
    fields.tier = std::max(fields.tier, tier);
    if (maxSubLayersMinus1 == 0) return;

    uint32_t subLayerBits = 0;
    for (uint32_t layer = 0; layer < maxSubLayersMinus1; ++layer) {
        if (bits.ReadFlag()) subLayerBits += 88;  // its profile
        if (bits.ReadFlag()) subLayerBits += 8;   // its level
    }
    // The flags of all sub-layers come before the data of any, hence the sum. Flag pairs are
    // padded to eight: with `maxSubLayersMinus1` 2, and both flags set for the first layer only,
    // 12 + 96 = 108 bits are skipped.
    bits.Skip(2 * (8 - maxSubLayersMinus1) + subLayerBits);
}

// 7.3.4.
void skipScalingListData(BitReader& bits) {
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        // Gives 16, 64, 65 and 65 codes for the four sizes; the extra one is the DC coefficient of
        // the two largest.
        const uint32_t coefficients = std::min(64, 1 << (4 + 2 * sizeId)) + (sizeId > 1 ? 1 : 0);
        for (int matrix = 0; matrix < (sizeId == 3 ? 2 : 6); ++matrix) {
            const bool sent = bits.ReadFlag();
            // A list that is not sent has a single code instead, which names the list to predict
            // from.
            skipGolombCodes(bits, sent ? coefficients : 1);
        }
    }
}

// 7.3.7, for all the sets of an SPS.
bool skipShortTermRefPicSets(BitReader& bits) {
    const uint32_t setCount = bits.ReadUe();
    if (setCount > kMaxShortTermSets) return false;
    int64_t pictures = 0;  // NumDeltaPocs of the set before.
    for (uint32_t set = 0; set < setCount; ++set) {
        const bool predicted = set > 0 && bits.ReadFlag();
        if (predicted) {
            bits.Skip(1);  // delta_rps_sign
            bits.ReadUe();
            // A predicted set has flags for each picture of the set before and one more. After a
            // set of 3, the flags 1, 01, 00, 1 for the 4 candidates leave `pictures` at 3.
            const int64_t candidates = pictures + 1;
            pictures = 0;
            for (int64_t i = 0; i < candidates; ++i) {
                const bool usedByCurrent = bits.ReadFlag();
                if (usedByCurrent || bits.ReadFlag()) ++pictures;
            }
            continue;
        }
        pictures = bits.ReadUe();
        pictures += bits.ReadUe();
        // Each picture takes at least two bits, one for its code and one for its flag, so a larger
        // count cannot be true. This also bounds the loop.
        if (2 * pictures > bits.BitsLeft()) return false;
        for (int64_t i = 0; i < pictures; ++i) {
            bits.ReadUe();
            bits.Skip(1);  // used_by_curr_pic_flag
        }
    }
    return true;
}

void skipLongTermRefPics(BitReader& bits, uint32_t log2MaxOrderCountMinus4) {
    const uint64_t count = bits.ReadUe();
    // Each entry is an order count of 4 to 16 bits and a flag. With 3 entries and a value of 4,
    // that is 3 * (4 + 4 + 1) = 27 bits; the 64-bit count keeps the product from wrapping.
    bits.Skip(count * (std::min(log2MaxOrderCountMinus4, 12U) + 4 + 1));
}

// E.2.3.
void skipSubLayerHrd(BitReader& bits, uint32_t cpbCount, bool subPictureParameters) {
    for (uint32_t cpb = 0; cpb < cpbCount; ++cpb) {
        skipGolombCodes(bits, subPictureParameters ? 4 : 2);
        bits.Skip(1);  // cbr_flag
    }
}

// E.2.2.
void skipHrdParameters(BitReader& bits, uint32_t maxSubLayersMinus1) {
    const bool nalParameters = bits.ReadFlag();
    const bool vclParameters = bits.ReadFlag();
    bool subPictureParameters = false;
    if (nalParameters || vclParameters) {
        subPictureParameters = bits.ReadFlag();
        // The sub-picture fields really lie before and between the others, but as nothing here is
        // kept, one skip of 23 or 46 bits covers them all.
        bits.Skip(8 + 15 + (subPictureParameters ? 19 + 4 : 0));  // scales and field lengths
    }
    for (uint32_t layer = 0; layer <= maxSubLayersMinus1; ++layer) {
        const bool fixedRateInGeneral = bits.ReadFlag();
        // The second flag is sent only if the first is 0. A fixed rate then brings a duration, any
        // other a low-delay flag, and low delay leaves out the CPB count, which means one CPB.
        const bool fixedRate = fixedRateInGeneral || bits.ReadFlag();
        if (fixedRate) bits.ReadUe();  // elemental_duration_in_tc_minus1
        const bool lowDelay = !fixedRate && bits.ReadFlag();
        const uint32_t cpbCountMinus1 = lowDelay ? 0 : bits.ReadUe();
        // Keeps the loops of `skipSubLayerHrd` to 32 passes.
        if (cpbCountMinus1 > kMaxCpbCountMinus1) return;
        if (nalParameters) skipSubLayerHrd(bits, cpbCountMinus1 + 1, subPictureParameters);
        if (vclParameters) skipSubLayerHrd(bits, cpbCountMinus1 + 1, subPictureParameters);
    }
}

// E.2.1.
void parseVui(BitReader& bits, uint32_t maxSubLayersMinus1, HevcConfigFields& fields) {
    constexpr uint32_t kExtendedSar = 255;
    if (bits.ReadFlag() && bits.Read(8) == kExtendedSar) bits.Skip(32);
    if (bits.ReadFlag()) bits.Skip(1);  // overscan
    if (bits.ReadFlag()) {              // video signal type
        bits.Skip(4);
        if (bits.ReadFlag()) bits.Skip(24);
    }
    if (bits.ReadFlag()) skipGolombCodes(bits, 2);  // chroma sample location
    bits.Skip(3);
    if (bits.ReadFlag()) skipGolombCodes(bits, 4);  // default display window
    if (bits.ReadFlag()) {                          // timing
        bits.Skip(64);
        if (bits.ReadFlag()) bits.ReadUe();
        if (bits.ReadFlag()) skipHrdParameters(bits, maxSubLayersMinus1);
    }
    const bool bitstreamRestriction = bits.ReadFlag();
    if (!bitstreamRestriction) return;
    bits.Skip(3);
    // The VUI goes on after this, but nothing more is needed, and `parseHevcSps` reads nothing
    // after it.
    fields.minSpatialSegmentation = std::min(fields.minSpatialSegmentation, bits.ReadUe());
}

uint32_t readMaxSubLayersMinus1(BitReader& bits, HevcConfigFields& fields) {
    const uint32_t value = bits.Read(3);
    fields.temporalLayers = std::max(fields.temporalLayers, value + 1);
    return value;
}

}  // namespace

void parseHevcVps(BitReader& bits, HevcConfigFields& fields) {
    // In the VPS, the sub-layer count and the profile are all that is wanted, and both lie at
    // fixed places near the start.
    bits.Skip(12);  // the id and the layers
    const uint32_t maxSubLayersMinus1 = readMaxSubLayersMinus1(bits, fields);
    bits.Skip(17);
    parseProfileTierLevel(bits, maxSubLayersMinus1, fields);
}

void parseHevcSps(BitReader& bits, HevcConfigFields& fields) {
    bits.Skip(4);  // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = readMaxSubLayersMinus1(bits, fields);
    fields.temporalIdNested = bits.Read(1);
    parseProfileTierLevel(bits, maxSubLayersMinus1, fields);

    bits.ReadUe();  // sps_seq_parameter_set_id
    fields.chromaFormat = bits.ReadUe();
    if (fields.chromaFormat == 3) bits.Skip(1);     // separate_colour_plane_flag
    skipGolombCodes(bits, 2);                       // picture size
    if (bits.ReadFlag()) skipGolombCodes(bits, 4);  // conformance window
    fields.lumaDepthMinus8 = bits.ReadUe();
    fields.chromaDepthMinus8 = bits.ReadUe();
    const uint32_t log2MaxOrderCountMinus4 = bits.ReadUe();

    const bool orderingForEachSubLayer = bits.ReadFlag();
    // Three codes for each sub-layer, or one group for all: with `maxSubLayersMinus1` 2, 9 or 3
    // codes.
    skipGolombCodes(bits, 3 * (orderingForEachSubLayer ? maxSubLayersMinus1 + 1 : 1));
    skipGolombCodes(bits, 6);  // block sizes and transform depths
    const bool scalingListEnabled = bits.ReadFlag();
    // The second flag is in the stream only if the first is set, so the short circuit is part of
    // the syntax.
    if (scalingListEnabled && bits.ReadFlag()) skipScalingListData(bits);
    bits.Skip(2);           // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (bits.ReadFlag()) {  // PCM
        bits.Skip(8);
        skipGolombCodes(bits, 2);
        bits.Skip(1);
    }
    // After a refused count the position of the VUI is unknown, so parsing ends here and
    // `minSpatialSegmentation` stays as it was.
    if (!skipShortTermRefPicSets(bits)) return;
    if (bits.ReadFlag()) skipLongTermRefPics(bits, log2MaxOrderCountMinus4);
    bits.Skip(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (bits.ReadFlag()) parseVui(bits, maxSubLayersMinus1, fields);
}

void parseHevcPps(BitReader& bits, HevcConfigFields& fields) {
    // By tiles_enabled_flag and entropy_coding_sync_enabled_flag: slices, wavefronts, tiles, or a mixture.
    constexpr std::array<uint32_t, 4> kParallelismTypes = {1, 3, 2, 0};

    skipGolombCodes(bits, 2);  // the two ids
    bits.Skip(7);
    skipGolombCodes(bits, 3);  // default reference counts, init_qp_minus26
    bits.Skip(2);
    if (bits.ReadFlag()) bits.ReadUe();  // diff_cu_qp_delta_depth
    skipGolombCodes(bits, 2);            // chroma QP offsets
    bits.Skip(4);
    // The tiles flag is the high bit: 10 gives index 2, type 2 for tiles, and 01 gives index 1,
    // type 3 for wavefronts. Two bits cannot leave the table.
    fields.parallelismType = kParallelismTypes[bits.Read(2)];
}

}  // namespace dazud::codecs::mp4
