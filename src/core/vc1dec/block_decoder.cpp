/*
 * Reads a macroblock's transform types and coefficients and turns them into samples, block by
 * block in bitstream order. Intra blocks add their levels to a prediction from neighbouring blocks
 * and replace the samples or go to the smoother; inter blocks add their residual to the prediction
 * already in the picture. Both fill the one coefficient buffer, which has to be zero again before
 * the next block or sub-block, because just the nonzero positions are written. The escape sizes,
 * once read, hold for the decoder's lifetime.
 */
#include "core/vc1dec/block_decoder.h"

#include <bit>
#include <utility>

namespace qre::vc1 {
namespace {

// Lets a bad code inside an escape fail the bounds check in ReadCoefficients.
constexpr int kInvalidRun = 64;  // Leaves every block.

// `quadrants` is a mask, with 8 for top left, 4 for top right, 2 for bottom left and 1 for bottom
// right; `x` and `y` are offsets in samples.
struct SubBlock {
    uint8_t quadrants;
    uint8_t x;
    uint8_t y;
};

std::span<const SubBlock> SubBlocksOf(TransformType type) {
    static constexpr SubBlock kWhole[] = {{kAllQuadrants, 0, 0}};
    static constexpr SubBlock kWide[] = {{kTopQuadrants, 0, 0}, {kBottomQuadrants, 0, 4}};
    static constexpr SubBlock kTall[] = {{kLeftQuadrants, 0, 0}, {kRightQuadrants, 4, 0}};
    static constexpr SubBlock kQuarters[] = {{8, 0, 0}, {4, 4, 0}, {2, 0, 4}, {1, 4, 4}};
    // Indexed by the value of TransformType, so the order must follow that enumeration. The arrays
    // are static because the returned span points into them.
    static constexpr std::span<const SubBlock> kByType[] = {kWhole, kWide, kTall, kQuarters};
    return kByType[static_cast<int>(type)];
}

}  // namespace

BlockDecoder::BlockDecoder(BitReader& bits, Profile profile, const PictureHeader& picture, const CodeLookups& codes,
                           IntraPredictor& predictor, OverlapSmoother& smoother, int columns)
    : bits_(bits),
      picture_(picture),
      codes_(codes),
      predictor_(predictor),
      smoother_(smoother),
      interScans_(InterScansOf(profile, picture.coding)) {
    // The DC assumed for neighbours outside the picture, set just for intra pictures of the
    // profiles below advanced.
    std::optional<int> outsideDc;
    if (profile != Profile::Advanced && picture.IsIntra()) {
        const bool smoothed = picture.overlap != OverlapMode::None;
        outsideDc = smoothed ? 0 : MidGreyDc(picture.quantizer);
        // The mid-grey DC already carries the brightness that the offset would add to the samples.
        if (!smoothed) intraOffset_ = 0;
    }
    predictor_.Start(columns, outsideDc);
}

// ESCLVLSZ and ESCRUNSZ.
void BlockDecoder::ReadEscapeSizes() {
    if (picture_.quantizer.quant >= 8 && picture_.variation.mode == QuantizerVariation::Mode::None) {
        escapeLevelBits_ = 2 + ReadUnary(bits_, true, 6);
    } else {
        escapeLevelBits_ = static_cast<int>(bits_.Read(3));
        // Three bits give 1 to 7, and zero calls for two more: 000 then 10 means 10 bits. No path
        // yields 0, which therefore can mark sizes not yet read.
        if (escapeLevelBits_ == 0) escapeLevelBits_ = 8 + static_cast<int>(bits_.Read(2));
    }
    escapeRunBits_ = 3 + static_cast<int>(bits_.Read(2));
}

// 8.1.3.4: what follows the escape code.
Coefficient BlockDecoder::ReadEscaped(const AcLookup& lookup) {
    enum Mode { kLargerLevel, kLongerRun, kFixedLength };
    const int mode = ReadUnary(bits_, true, 2);
    Coefficient coefficient;
    if (mode == kFixedLength) {
        coefficient.last = bits_.ReadFlag();
        // The sizes come with the slice's first fixed-length escape, between its last flag and its
        // run, so this cannot move earlier or later.
        if (escapeLevelBits_ == 0) ReadEscapeSizes();
        coefficient.run = static_cast<int>(bits_.Read(escapeRunBits_));
        coefficient.negative = bits_.ReadFlag();
        coefficient.level = static_cast<int>(bits_.Read(escapeLevelBits_));
        return coefficient;
    }

    const int symbol = lookup.codes.Decode(bits_);
    // A second escape is negative as well and ends up here.
    if (symbol < 0) return {.run = kInvalidRun};
    coefficient = AcLookup::Unpack(symbol, bits_.ReadFlag());
    if (mode == kLargerLevel) {
        // The table's delta for this run lifts the level past those that have a code of their own.
        coefficient.level += lookup.set.deltaLevel[coefficient.last][coefficient.run];
    } else {
        // A delta of 5 and a decoded run of 0 give a run of 6.
        coefficient.run += lookup.set.deltaRun[coefficient.last][coefficient.level] + 1;
    }
    return coefficient;
}

// Stores level * `step`, `deadZone` further from zero, from `position` of the scan on. Returns the last position used,
// or a negative number for damaged data.
[[gnu::always_inline]] inline int BlockDecoder::ReadCoefficients(const AcLookup& lookup, Scan scan, int position,
                                                                 int step, int deadZone) {
    // Works on a copy of the reader. ReadEscaped uses the member, so the copy is written back
    // before that call and fetched again after it.
    BitReader bits = bits_;
    for (;; ++position) {
        bits.Refill();
        const int symbol = lookup.codes.Decode(bits);
        Coefficient coefficient;
        if (symbol >= 0) [[likely]] {
            coefficient = AcLookup::Unpack(symbol, bits.ReadFlag());
        } else {
            if (symbol != AcLookup::kEscape) return -1;
            bits_ = bits;
            coefficient = ReadEscaped(lookup);
            bits = bits_;
        }
        position += coefficient.run;
        // Must come before the write. As each round moves on by at least one position, it also
        // ends data that lacks a last flag.
        if (position >= std::ssize(scan)) return -1;
        // Level 3 with step 10 and dead zone 5 gives 35. For a negative one `sign` is -1, and (35
        // ^ -1) + 1 is -35.
        const int magnitude = coefficient.level * step + deadZone;
        const int sign = -static_cast<int>(coefficient.negative);
        coefficients_[scan[position]] = static_cast<int16_t>((magnitude ^ sign) - sign);
        if (coefficient.last) break;
    }
    bits_ = bits;
    return position;
}

// 8.1.3.1: the two finest quantisers add bits to the code.
inline int BlockDecoder::ReadDcDifferential(int block, int quant) {
    int magnitude = (block < kLumaBlocks ? codes_.lumaDc : codes_.chromaDc)->Decode(bits_);
    if (magnitude == 0) return 0;
    // Quantiser 1 adds two bits and quantiser 2 one. At quantiser 1, code 3 covers (2 << 2) + 1 =
    // 9 up to 12. An escape instead sends the whole magnitude, in a field widened by as many bits.
    const int extraBits = quant < 3 ? 3 - quant : 0;
    if (magnitude == kDcEscape) {
        magnitude = static_cast<int>(bits_.Read(8 + extraBits));
    } else {
        magnitude = ((magnitude - 1) << extraBits) + 1 + static_cast<int>(bits_.Read(extraBits));
    }
    return bits_.ReadFlag() ? -magnitude : magnitude;
}

bool BlockDecoder::DecodeIntraBlock(const MacroblockSite& site, int block, bool acPrediction, Planes::Block target) {
    const Macroblock& macroblock = *site.current;
    const Quantizer quantizer = macroblock.quantizer;
    const IntraPredictor::Result prediction = predictor_.Predict(site, block);
    const auto dc = static_cast<int16_t>(prediction.dc + ReadDcDifferential(block, quantizer.quant));
    coefficients_[0] = dc;
    if (macroblock.IsCoded(block)) {
        const AcLookup& lookup = block < kLumaBlocks ? *codes_.intraLumaAc : *codes_.otherAc;
        const Scan scan = IntraScanOf(picture_, acPrediction, prediction.direction);
        // Starts at 1 because the DC is already in place. Step 1 and dead zone 0 keep the levels
        // unscaled, as AC prediction and Store work on them before dequantisation.
        if (ReadCoefficients(lookup, scan, 1, 1, 0) < 0) return false;
    }
    // Applies to blocks without coded coefficients too; it changes the seven AC levels along one
    // edge.
    if (acPrediction && prediction.source != nullptr) {
        for (int i = 1; i < 8; ++i) {
            int16_t& level = coefficients_[i * prediction.AcStride()];
            level = static_cast<int16_t>(level + prediction.Ac(i));
        }
    }
    // Has to precede dequantisation, so that later blocks predict from quantised levels.
    predictor_.Store(site, block, coefficients_);
    kernels_.dequantize(coefficients_.data(), quantizer.AcStep(), quantizer.DeadZone(picture_.uniformQuantizer));
    // The DC has a step of its own, so it is set from the saved level after the AC scaling.
    coefficients_[0] = static_cast<int16_t>(dc * quantizer.DcStep());

    if (macroblock.overlap) {
        smoother_.AddBlock(site, block, coefficients_.data());
    } else {
        alignas(32) std::array<int16_t, 64> samples;
        kernels_.transform8x8(samples.data(), 8, coefficients_.data());
        kernels_.putRows(target.samples, target.stride, samples.data(), 8, 8, intraOffset_);
    }
    return true;
}

// SUBBLKPAT.
inline TransformChoice BlockDecoder::ReadQuadrants(TransformType type) {
    if (type == TransformType::k4x4) return {type, static_cast<uint8_t>(codes_.quadrantPattern->Decode(bits_))};
    if (type == TransformType::k8x8 || !bits_.ReadFlag()) return {type, kAllQuadrants};
    // For the two halves, 0 codes both, 11 the first one alone and 10 the second.
    return {type, SubBlocksOf(type)[bits_.ReadFlag() ? 0 : 1].quadrants};
}

// TTBLK and SUBBLKPAT of a coded inter block. For the first one, TTMB has given the `symbol` in place of TTBLK.
inline TransformChoice BlockDecoder::ReadTransform(std::optional<int> symbol) {
    // The symbol goes first, so the block that it describes takes its quadrants from there even if
    // the type is shared. Later blocks then read just their quadrants.
    if (!symbol && sharedTransform_) return ReadQuadrants(*sharedTransform_);
    const TransformChoice choice = kTransformChoices[symbol ? *symbol : codes_.blockTransform->Decode(bits_)];
    return choice.type == TransformType::k4x4 ? ReadQuadrants(choice.type) : choice;
}

inline bool BlockDecoder::DecodeInterBlock(TransformChoice choice, Quantizer quantizer, Planes::Block target) {
    const auto type = static_cast<size_t>(choice.type);
    const int step = quantizer.AcStep();
    const int deadZone = quantizer.DeadZone(picture_.uniformQuantizer);
    for (const SubBlock& part : SubBlocksOf(choice.type)) {
        // A sub-block that is not coded has no bits to read.
        if ((choice.quadrants & part.quadrants) == 0) continue;
        const int lastPosition = ReadCoefficients(*codes_.otherAc, interScans_[type], 0, step, deadZone);
        if (lastPosition < 0) return false;
        uint8_t* samples = target.samples + part.y * target.stride + part.x;
        // With nothing past the first position, the DC kernel is enough. It gets a value and not
        // the buffer, so the exchange clears the coefficient.
        if (lastPosition == 0) {
            kernels_.addDc[type](samples, target.stride, std::exchange(coefficients_[0], 0));
        } else {
            kernels_.add[type](samples, target.stride, coefficients_.data());
        }
    }
    return true;
}

bool BlockDecoder::Decode(const MacroblockSite& site, bool acPrediction, const Planes& target) {
    Macroblock& macroblock = *site.current;
    // Reset for each macroblock, since the code below may set a type that holds for one macroblock
    // alone.
    sharedTransform_ = picture_.transform;
    std::optional<int> firstChoice;
    if (!sharedTransform_ && (macroblock.codedBlocks & ~macroblock.intraBlocks) != 0) {
        const int symbol = codes_.macroblockTransform->Decode(bits_);
        // A symbol of kWholeMacroblockTransform + 2 means choice 2 for the first block and its
        // type for the rest; a plain 2 leaves each later block to send its own.
        firstChoice = symbol % kWholeMacroblockTransform;
        if (symbol >= kWholeMacroblockTransform) sharedTransform_ = kTransformChoices[*firstChoice].type;
    }

    // Intra blocks are visited even if not coded, as they still have a DC. The highest bit is
    // block 0: with six blocks, 100001 gives block 0 and then 5.
    for (unsigned left = macroblock.codedBlocks | macroblock.intraBlocks; left != 0;) {
        const int block = kBlocks - static_cast<int>(std::bit_width(left));
        left ^= BlockBit(block);
        const Planes::Block samples = target.BlockOf(block, macroblock.fieldTransform);
        if (macroblock.IsIntra(block)) {
            if (!DecodeIntraBlock(site, block, acPrediction, samples)) return false;
            continue;
        }
        // The first inter block uses up the choice, even when intra blocks come before it.
        const TransformChoice choice = ReadTransform(std::exchange(firstChoice, std::nullopt));
        macroblock.transforms[block] = choice.type;
        macroblock.codedQuadrants[block] = choice.quadrants;
        if (!DecodeInterBlock(choice, macroblock.quantizer, samples)) return false;
    }
    return true;
}

}  // namespace qre::vc1
