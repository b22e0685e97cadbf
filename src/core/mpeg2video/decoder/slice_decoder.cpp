/*
 * Splits the coded data of a picture into slices, decodes them on several threads and fills in the
 * macroblocks that none of them delivered. DecodeSlices parses the slice headers in stream order,
 * sorts the slices by address and gives each a SliceDecoder of its own, which carries the bit
 * position, quantiser scale and predictors from one macroblock to the next. A macroblock is first
 * predicted straight into the frame, and its residual is then added in place. The threads share
 * the read-only code tables and the frame, and the limit set on each slice keeps their writes
 * apart. A damaged slice counts as not decoded from its first macroblock on, and Conceal runs
 * after the threads.
 */
#include "core/mpeg2video/decoder/slice_decoder.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "bitstream/start_code.h"
#include "core/mpeg2video/inverse_quantiser.h"
#include "platform/parallel.h"
#include "primitives/block8x8/dct.h"
#include "primitives/concealment.h"

namespace qre::mpeg2 {
namespace {

// The symbol of a coefficient code is its run times 64 plus its level.
constexpr int kEndOfBlock = -1;
// The special symbols are negative, so one test for symbol >= 0 tells a run and level from the
// rest.
constexpr int kEscape = -2;
// A non-intra block that ends before this position has only its top-left 4x4 coefficients: no mismatch control.
constexpr int kSparsePositions = 10;
// No code of macroblock_address_increment begins with this many zeros, so they can only announce
// the end of the slice.
constexpr int kEndOfSliceBits = 11;
// ReadComponent takes f_codes from 1 to this one. A larger one, such as the 15 that marks an
// unused f_code, makes the vector invalid.
constexpr uint32_t kMaxFCode = 9;

// Packs a run and a level into one symbol that ReadCoefficients takes apart: run 2 with level 5 is
// 2 * 64 + 5 = 133, and 133 >> 6 is 2, 133 & 63 is 5. This needs levels below 64; the sign is not
// part of the symbol but is read after the code.
Vlc MakeCoefficientVlc(int table) {
    std::vector<VlcCode> codes = {
        {kEndOfBlockCodes[table].bits, kEndOfBlockCodes[table].length, kEndOfBlock},
        {kCoefficientEscapeCode.bits, kCoefficientEscapeCode.length, kEscape},
    };
    for (const CoefficientCode& code : kCoefficientCodes[table]) {
        codes.push_back({code.bits, code.length, static_cast<int16_t>(code.run * 64 + code.level)});
    }
    return Vlc(codes, 10);
}

struct Codes {
    Vlc addressIncrement{kAddressIncrementCodes};
    std::array<Vlc, 3> macroblockType{Vlc(kMacroblockTypeCodes[0], 6), Vlc(kMacroblockTypeCodes[1], 6),
                                      Vlc(kMacroblockTypeCodes[2], 6)};
    Vlc pattern{kCodedBlockPatternCodes};
    Vlc motion{kMotionCodes};
    std::array<Vlc, 2> dcSize{Vlc(kDcSizeCodes[0]), Vlc(kDcSizeCodes[1])};
    std::array<Vlc, 2> coefficients{MakeCoefficientVlc(0), MakeCoefficientVlc(1)};
};

// The tables are built at the first call, which C++ makes thread-safe for a local static, and are
// const from then on, so the slice threads read them without a lock.
const Codes& TheCodes() {
    static const Codes codes;
    return codes;
}

// 0 at the end of the slice, negative for a bad code.
int ReadAddressIncrement(BitReader& bits, const Codes& codes, bool mpeg1) {
    // Bounds the sum of the escapes, so that a damaged stream full of them ends in an error before
    // `escaped` can overflow.
    constexpr int kBeyondAnyPicture = 1 << 24;
    for (int escaped = 0; escaped < kBeyondAnyPicture;) {
        // Zeros end the slice only where a new increment could begin. After an escape a code has
        // to follow, so zeros there are damage.
        if (bits.Peek(kEndOfSliceBits) == 0) return escaped == 0 ? 0 : -1;
        const int code = codes.addressIncrement.Decode(bits);
        // Stuffing is legal in MPEG-1 alone and adds nothing to the increment; the next test
        // rejects it in MPEG-2.
        if (code == kMacroblockStuffing && mpeg1) continue;
        if (code < 0 || code == kMacroblockStuffing) break;
        if (code != kMacroblockEscape) return escaped + code;
        // Escapes add up until an ordinary code ends the increment: two of them and then a code
        // for 5 give 2 * kMaxAddressIncrement + 5.
        escaped += kMaxAddressIncrement;
    }
    return -1;
}

// What a thread needs to start on a slice without its header. The reader is held by value, so each
// slice advances a position of its own.
struct Slice {
    BitReader bits;  // After the first macroblock_address_increment.
    int quantiserCode = 0;
    int address = 0;
    int endAddress = 0;  // The first macroblock that it may not touch.
};

// `bytes` begin with the last byte of the start code.
std::optional<Slice> ReadSliceHeader(std::span<const uint8_t> bytes, const PictureSyntax& picture) {
    // The last byte of the start code is the slice's vertical position, counted from 1.
    Slice slice{BitReader(bytes)};
    BitReader& bits = slice.bits;
    int row = static_cast<int>(bits.Read(8)) - 1;
    // Tall pictures carry three more bits of the row, worth 128 each: a start code byte of 5 with
    // an extension of 1 is row 4 + 128 = 132. The byte alone may then not go beyond 128.
    if (picture.geometry.height > kMaxHeightWithoutExtension) {
        if (row >= 128) return std::nullopt;
        row += static_cast<int>(bits.Read(3)) * 128;
    }
    slice.quantiserCode = static_cast<int>(bits.Read(5));
    while (bits.ReadFlag()) bits.Skip(8);  // intra_slice and extra_information_slice
    const int increment = ReadAddressIncrement(bits, TheCodes(), picture.mpeg1);

    const int columns = picture.geometry.MbWidth();
    // A field picture has half the macroblock rows of its frame, and addresses count within the
    // field.
    const int rows = picture.geometry.MbHeight() / (picture.coding.structure == PictureStructure::Frame ? 1 : 2);
    slice.address = row * columns + increment - 1;
    // An MPEG-1 slice may run on through later rows to the end of the picture, while an MPEG-2
    // slice ends with its row at the latest.
    slice.endAddress = (picture.mpeg1 ? rows : row + 1) * columns;
    // Also catches an increment of 0 or -1 from ReadAddressIncrement and a first macroblock beyond
    // the row. A quantiser code of 0 is forbidden.
    if (row >= rows || slice.quantiserCode == 0 || increment <= 0 || slice.address >= slice.endAddress) {
        return std::nullopt;
    }
    return slice;
}

// Decodes one slice and is then done with. The standard is a template parameter, so that tests of
// it inside the coefficient loop are settled at compile time.
template <bool kMpeg1>
class SliceDecoder {
public:
    // The position comes from the address that the header gave: with 45 columns, address 92 is
    // column 2 of row 2, so x_ and y_ are both 32.
    SliceDecoder(const PictureSyntax& picture, const Predictor& predictor, const Frame& frame, const Slice& slice)
        : picture_(picture),
          coding_(picture.coding),
          predictor_(predictor),
          planes_(frame.View().Picture(coding_.structure)),
          scan_(coding_.alternateScan ? kAlternateScan : kZigzagScan),
          bits_(slice.bits),
          scale_(QuantiserScale(coding_.qScaleType, slice.quantiserCode)),
          x_(slice.address % picture.geometry.MbWidth() * 16),
          y_(slice.address / picture.geometry.MbWidth() * 16) {
        ResetDcPredictors();
    }

    // False if the slice is damaged or has more than `room` macroblocks.
    bool Decode(int room) {
        // The header has already read the first increment, so a macroblock comes first here and
        // each later increment follows the macroblock before it.
        while (DecodeMacroblock() && !bits_.Overrun()) {
            const int increment = ReadAddressIncrement(bits_, codes_, kMpeg1);
            if (increment == 0) {
                end_ = y_ / 16 * picture_.geometry.MbWidth() + x_ / 16 + 1;
                // A slice for which Predict returned false even once is reported as damaged,
                // although its bits were read to the end.
                return vectorsInside_;
            }
            // `room` still counts the current macroblock, so it has to stay above 0 after the
            // subtraction: with a room of 3, two increments of 1 pass and a third fails. Skipped
            // macroblocks use up room too, which keeps them out of the next slice.
            room -= increment;
            // 7.6.6: an I picture skips no macroblock, so an increment beyond 1 in one is damage.
            const bool skipsInIntra = increment > 1 && type_ == PictureCodingType::I;
            if (increment < 0 || room <= 0 || skipsInIntra) break;
            // One step leaves the macroblock just decoded, and the skipped ones take a step each:
            // an increment of 3 is one step here and two in SkipMacroblocks.
            Advance();
            if (increment > 1) SkipMacroblocks(increment - 1);
        }
        return false;
    }

    /// After a slice that decodes: the address of the macroblock after its last.
    int End() const { return end_; }

private:
    // Wraps to the next row at the right edge, as an MPEG-1 slice that spans rows needs.
    void Advance() {
        x_ += 16;
        if (x_ < picture_.geometry.width) return;
        x_ = 0;
        y_ += 16;
    }

    // The middle of the DC range at the coded precision: 128 for 8 bits, 1024 for 11. It applies
    // at the start of a slice and after whatever is not intra.
    void ResetDcPredictors() { dcPredictors_.fill(static_cast<int16_t>(128 << coding_.intraDcPrecision)); }

    // 7.6.6.
    void SkipMacroblocks(int count) {
        // In a P picture a skipped macroblock has a zero vector and clears the predictors. In a B
        // picture it repeats the directions and vectors of the macroblock before it, so
        // directions_ and pmv_ must still be those of the last coded one.
        ResetDcPredictors();
        if (type_ == PictureCodingType::P) pmv_ = {};
        // One motion serves the whole run, since nothing that it depends on changes between
        // skipped macroblocks.
        const Motion motion = predictor_.Plain(directions_ != 0 ? directions_ : kForward, pmv_[0]);
        const bool predicted = type_ == PictureCodingType::P || type_ == PictureCodingType::B;
        for (; count > 0; --count) {
            if (predicted) vectorsInside_ &= predictor_.Predict(motion, x_, y_, planes_.At(x_, y_));
            Advance();
        }
    }

    int ReadMacroblockType() {
        // The I, P and B types select the three tables in that order. A D picture has no table,
        // just a single bit, and its macroblocks are intra.
        if (type_ != PictureCodingType::D) return codes_.macroblockType[static_cast<int>(type_) - 1].Decode(bits_);
        bits_.Skip(1);
        return kIntra;
    }

    // Tables 6-17 and 6-18.
    MotionType ReadMotionType() {
        // With frame_pred_frame_dct set the stream carries no motion type, so reading two bits
        // here would lose the position.
        if (predictor_.IsFramePicture() && coding_.framePredFrameDct) return MotionType::Whole;
        const uint32_t code = bits_.Read(2);
        if (code == 3) return MotionType::DualPrime;
        // Codes 1 and 2 trade places between the structures: 2 is one frame vector in a frame
        // picture but 16x8 prediction in a field picture, and 1 is two field vectors in the former
        // but one vector in the latter.
        return code == (predictor_.IsFramePicture() ? 2u : 1u) ? MotionType::Whole : MotionType::Halves;
    }

    // The reads follow the order of the syntax: type, motion type, dct_type, quantiser, vectors,
    // pattern, blocks. Moving one of them misreads the rest of the slice.
    bool DecodeMacroblock() {
        const int flags = ReadMacroblockType();
        if (flags < 0) return false;
        directions_ = flags & (kForward | kBackward);
        const MotionType motionType = directions_ != 0 ? ReadMotionType() : MotionType::Whole;
        // dct_type is present only if the frame picture allows both transforms and the macroblock
        // has coefficients; otherwise the blocks are in frame order.
        const bool fieldDct = !coding_.framePredFrameDct && predictor_.IsFramePicture() &&
                              (flags & (kIntra | kPattern)) != 0 && bits_.ReadFlag();
        if ((flags & kQuant) != 0) {
            // The new scale stays in force for the macroblocks after this one, until another is
            // read.
            scale_ = QuantiserScale(coding_.qScaleType, static_cast<int>(bits_.Read(5)));
            if (scale_ == 0 && !kMpeg1) return false;
        }
        const Planes target = planes_.At(x_, y_);
        if ((flags & kIntra) != 0) return DecodeIntraMacroblock(target, fieldDct);

        // DC prediction runs only through unbroken intra macroblocks, so a non-intra one starts it
        // afresh.
        ResetDcPredictors();
        motion_.type = motionType;
        motion_.directions = directions_;
        // Coded without a vector, the macroblock is predicted from the same place in the forward
        // reference, and later vectors are predicted from zero.
        if (directions_ == 0) {
            pmv_ = {};
            motion_ = predictor_.Plain(kForward);
        }
        for (const int s : {0, 1}) {
            if ((directions_ & DirectionFlag(s)) != 0 && !ReadVectors(s)) return false;
        }
        // The prediction must be in the frame before DecodeResidual, which adds to the samples
        // that it finds there.
        vectorsInside_ &= predictor_.Predict(motion_, x_, y_, target);
        return (flags & kPattern) == 0 || DecodeResidual(target, fieldDct);
    }

    bool DecodeIntraMacroblock(const Planes& target, bool fieldDct) {
        // Concealment vectors predict nothing here, but they have to be read to reach the blocks,
        // and they update pmv_ for the vectors that follow. Without them an intra macroblock
        // clears pmv_.
        if (coding_.concealmentMotionVectors) {
            motion_.type = MotionType::Whole;
            if (!ReadVectors(0)) return false;
            bits_.Skip(1);  // marker_bit
        } else {
            pmv_ = {};
        }
        for (int block = 0; block < blockCount_; ++block) {
            if (!DecodeIntraBlock(ComponentOf(block), target.Block(block, fieldDct))) return false;
        }
        return type_ != PictureCodingType::D || bits_.ReadFlag();  // end_of_macroblock
    }

    bool DecodeResidual(const Planes& target, bool fieldDct) {
        const int firstSix = codes_.pattern.Decode(bits_);
        if (firstSix < 0) return false;
        // The code covers six blocks; 4:2:2 appends two plain bits and 4:4:4 six. In 4:2:0 nothing
        // is appended.
        const uint32_t pattern = static_cast<uint32_t>(firstSix) << (blockCount_ - 6) | bits_.Read(blockCount_ - 6);
        // The pattern is moved to the top of the word, so that the count of leading zeros is the
        // block number. In 4:2:0 a pattern of 36 (100100) yields block 0, then block 3.
        for (uint32_t left = pattern << (32 - blockCount_); left != 0;) {
            const int block = std::countl_zero(left);
            left ^= 0x80000000u >> block;
            if (!DecodeNonIntraBlock(block >= 4, target.Block(block, fieldDct))) return false;
        }
        return true;
    }

    // 7.6.3.1: updates one component of a predictor.
    bool ReadComponent(uint32_t fCode, int& value) {
        const int symbol = codes_.motion.Decode(bits_);
        if (symbol < 0 || fCode == 0 || fCode > kMaxFCode) return false;
        // The table stores motion codes raised by kMaxMotionCode, which leaves negative symbols
        // free to mark a bad code.
        const int code = symbol - kMaxMotionCode;
        if (code == 0) return true;
        const int rSize = static_cast<int>(fCode) - 1;
        // With an f_code of 2, rSize is 1; code -3 and a residual bit of 1 give (2 << 1) + 1 + 1 =
        // 6, hence a difference of -6.
        const int magnitude = ((std::abs(code) - 1) << rSize) + static_cast<int>(bits_.Read(rSize)) + 1;
        const int unusedBits = 27 - rSize;
        // The two shifts keep 5 + rSize bits with their sign, which wraps the sum into the range
        // of the f_code. For f_code 1 that is -16 to 15: a prediction of 14 plus 5 is 19 and
        // becomes -13.
        value = (value + (code < 0 ? -magnitude : magnitude)) << unusedBits >> unusedBits;
        return true;
    }

    // Table B-11.
    int ReadDualPrimeOffset() {
        // Takes no bits outside dual prime, so ReadVectors can call it for every vector. The codes
        // are 0 for 0, 10 for 1 and 11 for -1.
        if (motion_.type != MotionType::DualPrime || !bits_.ReadFlag()) return 0;
        return bits_.ReadFlag() ? -1 : 1;
    }

    // 6.2.5.2.
    bool ReadVectors(int s) {
        const bool dualPrime = motion_.type == MotionType::DualPrime;
        if (dualPrime && type_ != PictureCodingType::P) return false;
        const bool fieldInFrame = predictor_.IsFramePicture() && motion_.type != MotionType::Whole;
        const int fullPel = kMpeg1 && picture_.header.fullPelVector[s] ? 1 : 0;
        // pmv_ holds frame lines in a frame picture, whereas field vectors count field lines, so y
        // is halved before the difference is added and doubled after. A predictor of 9 becomes 4;
        // with a difference of 3 the vector is 7 and the predictor 14. Full-sample MPEG-1 vectors
        // shift both components in the same way.
        const int verticalShift = fieldInFrame ? 1 : fullPel;
        const int count = motion_.type == MotionType::Halves ? 2 : 1;
        for (int r = 0; r < count; ++r) {
            if (!dualPrime && (fieldInFrame || !predictor_.IsFramePicture())) {
                motion_.fieldSelect[r][s] = bits_.ReadFlag();
            }
            Vector vector{pmv_[r][s].x >> fullPel, pmv_[r][s].y >> verticalShift};
            if (!ReadComponent(coding_.fCode[s][0], vector.x)) return false;
            // The horizontal offset lies between the two components in the stream, so it has to be
            // read before vector.y.
            const int offsetX = ReadDualPrimeOffset();
            if (!ReadComponent(coding_.fCode[s][1], vector.y)) return false;
            if (dualPrime) DeriveOppositeParity(vector, {offsetX, ReadDualPrimeOffset()});
            pmv_[r][s] = {vector.x << fullPel, vector.y << verticalShift};
            // Field vectors in a frame picture stay in field lines for the prediction; other
            // vectors are taken back in the units of pmv_.
            motion_.vectors[r][s] = fieldInFrame ? vector : pmv_[r][s];
        }
        // A single vector becomes the predictor for both halves, so a later macroblock with two
        // vectors finds both up to date.
        if (count == 1) pmv_[1][s] = pmv_[0][s];
        return true;
    }

    // 7.6.3.6.
    void DeriveOppositeParity(Vector vector, Vector offset) {
        const auto derive = [&](int distance, int parity) {
            // Scales by distance / 2 and rounds halves away from zero: at distance 1, 3 gives (3 +
            // 1) >> 1 = 2, and -3 gives -3 >> 1 = -2.
            const auto scale = [&](int value) { return (distance * value + (value > 0 ? 1 : 0)) >> 1; };
            // The last term, -1 for parity 0 and +1 for parity 1, makes up for the vertical offset
            // between lines of opposite fields.
            return Vector{scale(vector.x) + offset.x, scale(vector.y) + offset.y + 2 * parity - 1};
        };
        if (predictor_.IsFramePicture()) {
            // Distances count field periods, and the vector itself spans two. The field shown
            // first is one period from the opposite field of the reference frame and the other is
            // three, so the two sum to 4.
            const int topDistance = coding_.topFieldFirst ? 1 : 3;
            motion_.oppositeParity = {derive(topDistance, 0), derive(4 - topDistance, 1)};
        } else {
            motion_.oppositeParity[0] = derive(1, predictor_.Parity());
        }
    }

    static int ReadEscapedLevel(BitReader& bits) {
        if (!kMpeg1) return bits.ReadSigned(12);
        // In MPEG-1 the bytes 0 and -128 announce a second byte for larger levels: 0 then 200 is
        // 200, and -128 then 56 is -256 + 56 = -200.
        const int level = bits.ReadSigned(8);
        return level == 0 || level == -128 ? 2 * level + static_cast<int>(bits.Read(8)) : level;
    }

    // Reads the coefficients after `position` into `block_`, whose first is set. Returns the last position, or -1.
    template <bool kIntraBlock>
    int ReadCoefficients(int position, const Vlc& vlc, const QuantMatrix& weights) {
        // Works on a copy that is stored back only at the end of the block. An error return leaves
        // bits_ behind, which does no harm since Decode gives up the slice at once.
        BitReader bits = bits_;
        int sum = block_[0];
        while (true) {
            bits.Refill();
            const int symbol = vlc.Decode(bits);
            int magnitude = symbol & 63;
            bool negative = false;
            if (symbol >= 0) [[likely]] {
                // `position` is the scan position of the last coefficient, so a run of 0 moves it
                // by one. Starting at -1 lets a non-intra block place its first coefficient at 0.
                position += (symbol >> 6) + 1;
                negative = bits.ReadFlag();
            } else if (symbol == kEscape) {
                position += static_cast<int>(bits.Read(6)) + 1;
                const int level = ReadEscapedLevel(bits);
                magnitude = std::abs(level);
                negative = level < 0;
            } else if (symbol == kEndOfBlock) {
                break;
            } else {
                return -1;
            }
            // 7.2.2.2: a run past the last coefficient is damage.
            if (position > 63) [[unlikely]]
                return -1;
            const int index = scan_[position];
            const int value = Dequantise(magnitude, negative, weights[index] * scale_, kIntraBlock, kMpeg1);
            block_[index] = static_cast<int16_t>(value);
            sum += value;
        }
        bits_ = bits;
        const bool sparse = picture_.sparseBlockShortcuts && position < (kIntraBlock ? 1 : kSparsePositions);
        // Mismatch control may change the last coefficient. It must stay off for blocks with
        // nothing but a first coefficient when shortcuts are on, because the callers then clear
        // just block_[0].
        if (!kMpeg1 && !sparse) ControlMismatch(block_.data(), sum);
        return position;
    }

    bool DecodeIntraBlock(int component, BlockView target) {
        const int chroma = component != 0;
        int16_t& dc = dcPredictors_[component];
        if (const int size = codes_.dcSize[chroma].Decode(bits_); size > 0) {
            const auto value = static_cast<int>(bits_.Read(size));
            // A leading 0 bit marks a negative difference: with size 3, the bits 101 are 5, and
            // 010 is 2 + 1 - 8 = -5.
            dc = static_cast<int16_t>(dc + (value >> (size - 1) != 0 ? value : value + 1 - (1 << size)));
        }
        // Brings the DC to one scale whatever its precision: a factor of 8 at 8 bits, 1 at 11
        // bits.
        block_[0] = static_cast<int16_t>(dc << (3 - coding_.intraDcPrecision));
        const Vlc& vlc = codes_.coefficients[coding_.intraVlcFormat];
        const int last =
            type_ == PictureCodingType::D ? 0 : ReadCoefficients<true>(0, vlc, picture_.matrices.intra[chroma]);
        if (last == 0 && picture_.sparseBlockShortcuts) {
            // The exchange restores the zeros that the next block relies on. The division drops
            // the fraction, so 1023 gives 127.
            const int value = std::clamp(std::exchange(block_[0], 0) / 8, 0, 255);
            for (int y = 0; y < 8; ++y) std::fill_n(target.samples + y * target.stride, 8, static_cast<uint8_t>(value));
        } else if (last >= 0) {
            dct_.inversePut(block_.data(), target.samples, target.stride);
        }
        return last >= 0;
    }

    bool DecodeNonIntraBlock(bool chroma, BlockView target) {
        const QuantMatrix& weights = picture_.matrices.nonIntra[chroma];
        int position = -1;
        // A first coefficient of magnitude 1 has the short form 10 or 11, the second bit being its
        // sign. A block cannot begin with end of block, so 10 is free for this.
        if (bits_.Peek(1) != 0) {  // Table B-14, note 3.
            position = 0;
            block_[0] = static_cast<int16_t>(Dequantise(1, bits_.Read(2) == 3, weights[0] * scale_, false, kMpeg1));
        }
        const int last = ReadCoefficients<false>(position, codes_.coefficients[0], weights);
        if (last == 0 && picture_.sparseBlockShortcuts) {
            // Here the constant is rounded to the nearest: 12 gives (12 + 4) >> 3 = 2.
            dct_.addConstant((std::exchange(block_[0], 0) + 4) >> 3, target.samples, target.stride);
        } else if (last >= 0) {
            dct_.inverseAdd(block_.data(), target.samples, target.stride);
        }
        return last >= 0;
    }

    // Members are initialised in the order of declaration. coding_ has to come before planes_ and
    // scan_, whose initialisers use it, and picture_ before type_ and blockCount_.
    const PictureSyntax& picture_;
    const PictureCodingExtension& coding_;
    const Predictor& predictor_;
    const Planes planes_;
    const std::array<uint8_t, 64>& scan_;
    const PictureCodingType type_ = picture_.header.codingType;
    const int blockCount_ = picture_.geometry.BlockCount();
    const Codes& codes_ = TheCodes();
    const primitives::DctKernels& dct_ = primitives::Dct();

    BitReader bits_;
    int scale_;
    int x_;
    int y_;
    int end_ = 0;
    int directions_ = 0;  // Of the last coded macroblock.
    bool vectorsInside_ = true;
    // Vector predictors, indexed by vector and then direction. They start at zero with the slice.
    VectorSet pmv_{};
    Motion motion_;
    std::array<int16_t, 3> dcPredictors_{};
    alignas(32) std::array<int16_t, 64> block_{};  // Zeros between blocks.
};

// Counts rows as ReadSliceHeader does, so the address of an accepted slice lies within the map of
// this size.
int MacroblocksOf(const PictureSyntax& picture) {
    const bool frame = picture.coding.structure == PictureStructure::Frame;
    return picture.geometry.MbWidth() * (picture.geometry.MbHeight() / (frame ? 1 : 2));
}

// The macroblocks that no sound slice decoded, as ffmpeg conceals a slice in which it finds damage from the slice's
// start: in a P or B picture, or an I picture after another, by those at the same place in the reference before it; in
// the first I picture, by the nearest decoded ones above and below.
void Conceal(const PictureSyntax& picture, const Predictor& predictor, const Frame& frame,
             std::span<const uint8_t> decoded, bool referenced) {
    const Planes planes = frame.View().Picture(picture.coding.structure);
    const int columns = picture.geometry.MbWidth();
    const int rows = static_cast<int>(decoded.size()) / columns;
    const auto isDecoded = [&](int column, int row) {
        return decoded[static_cast<size_t>(row * columns + column)] != 0;
    };
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (isDecoded(column, row)) continue;
            const int x = column * 16;
            const int y = row * 16;
            // A zero vector stays within the reference, so the result of Predict tells nothing
            // here.
            if (referenced) {
                std::ignore = predictor.Predict(predictor.Plain(kForward), x, y, planes.At(x, y));
                continue;
            }
            // The search uses the map, which is not updated on the way, so concealed macroblocks
            // do not become sources for others. It ends at -1 or at `rows` if that side has none.
            int above = row - 1;
            while (above >= 0 && !isDecoded(column, above)) --above;
            int below = row + 1;
            while (below < rows && !isDecoded(column, below)) ++below;
            for (const int c : {0, 1, 2}) {
                const int shiftX = c == 0 ? 0 : planes.chromaShiftX;
                const int shiftY = c == 0 ? 0 : planes.chromaShiftY;
                const int width = 16 >> shiftX;
                const int height = 16 >> shiftY;
                const ptrdiff_t stride = planes.strides[c];
                uint8_t* const origin = planes.samples[c] + (y >> shiftY) * stride + (x >> shiftX);
                // The gaps count sample lines between this block and the nearest decoded ones.
                // With `above` three rows up and 8-line chroma, the gap is 16, and aboveLine, 17
                // lines before the origin, is the last line of that macroblock.
                const int aboveGap = (row - above - 1) * height;
                const int belowGap = (below - row - 1) * height;
                const uint8_t* aboveLine = above >= 0 ? origin - (aboveGap + 1) * stride : nullptr;
                const uint8_t* belowLine = below < rows ? origin + (height + belowGap) * stride : nullptr;
                primitives::FillBetweenRows({origin, stride, width, height}, aboveLine, aboveGap, belowLine, belowGap);
            }
        }
    }
}

}  // namespace

bool DecodeSlices(std::span<const uint8_t>& data, const PictureSyntax& picture, const Predictor& predictor,
                  const Frame& frame, bool referenced, int threads) {
    // Atomic because the slice threads may clear it at the same time.
    std::atomic<bool> sound = true;
    std::vector<Slice> slices;
    // Table 6-1: the reserved codes and those of the systems layer carry nothing of the video, so one among the slices
    // is damage, passed over as other decoders pass it over.
    const auto carriesNothing = [](uint8_t code) {
        constexpr uint8_t kFirstSystemCode = 0xB9;
        return code == 0xB0 || code == 0xB1 || code == 0xB6 || code >= kFirstSystemCode;
    };
    // The picture start code is 0 and would pass as a slice code, hence its own test. Another
    // header or the end of the data stops the loop and is left in `data` for the caller.
    while (data.size() > 3 && data[3] != kPictureStartCode &&
           (data[3] <= kLastSliceStartCode || carriesNothing(data[3]))) {
        const size_t end = FindStartCode(data, 4);
        if (carriesNothing(data[3])) {
            data = data.subspan(end);
            continue;
        }
        // The header gets the bytes from the slice's own code up to the next start code, so its
        // reader cannot run into the next slice.
        if (const auto slice = ReadSliceHeader(data.subspan(3, end - 3), picture)) {
            slices.push_back(*slice);
        } else {
            sound = false;
        }
        data = data.subspan(end);
    }

    // Each slice ends where the next begins, so that no two threads write one macroblock.
    std::ranges::stable_sort(slices, {}, &Slice::address);
    // Each thread writes its own element. A slice that fails keeps 0, so it marks nothing as
    // decoded below.
    std::vector<int> ends(slices.size(), 0);
    const auto decode = [&](int index) {
        const Slice& slice = slices[index];
        const int next = index + 1 < std::ssize(slices) ? slices[index + 1].address : slice.endAddress;
        // With 45 columns, an MPEG-2 slice at 90 may fill 45 macroblocks, but only 10 if the next
        // slice starts at 100.
        const int room = std::min(next, slice.endAddress) - slice.address;
        const auto decodeWith = [&]<bool kMpeg1>() {
            SliceDecoder<kMpeg1> decoder(picture, predictor, frame, slice);
            const bool decoded = decoder.Decode(room);
            if (decoded) ends[index] = decoder.End();
            return decoded;
        };
        const bool decoded = room > 0 && (picture.mpeg1 ? decodeWith.template operator()<true>()
                                                        : decodeWith.template operator()<false>());
        if (!decoded) sound = false;
    };
    platform::ParallelFor(static_cast<int>(slices.size()), decode, threads);

    std::vector<uint8_t> decoded(static_cast<size_t>(MacroblocksOf(picture)), 0);
    for (size_t index = 0; index < slices.size(); ++index) {
        const int end = std::min<int>(ends[index], std::ssize(decoded));
        for (int address = slices[index].address; address < end; ++address) decoded[address] = 1;
    }
    // Finds both failed slices and gaps that no slice claimed; the latter make the picture unsound
    // even though no decoder reported an error.
    if (std::ranges::find(decoded, 0) != decoded.end()) {
        sound = false;
        Conceal(picture, predictor, frame, decoded, referenced);
    }
    return sound;
}

}  // namespace qre::mpeg2
