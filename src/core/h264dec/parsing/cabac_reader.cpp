/*
 * Turns the arithmetic-coded bins of a slice into macroblock types, prediction data, coded
 * patterns, QP deltas and coefficients. The constructor places the engine at the slice data and
 * sets up the contexts; after that each decision moves the engine on and adapts its context, so
 * calls must follow the order of the syntax exactly. Many first bins take their context from the
 * neighbours to the left and above, so those must be up to date before a call. Raw PCM samples
 * interrupt the arithmetic code: the engine gives its position to a bit reader and is restarted
 * behind them. Damage is caught by bounds on code lengths and positions.
 */
#include "core/h264dec/parsing/cabac_reader.h"

#include <algorithm>

#include "core/h264dec/h264_exception.h"

namespace qre::h264 {
namespace {

// Table 9-34: ctxIdxOffset.
constexpr int kMbTypeI = 3;
constexpr int kSkipP = 11;
constexpr int kMbTypeP = 14;
constexpr int kIntraSuffixP = 17;
constexpr int kSubMbTypeP = 21;
constexpr int kSkipB = 24;
constexpr int kMbTypeB = 27;
constexpr int kIntraSuffixB = 32;
constexpr int kSubMbTypeB = 36;
constexpr int kDifferenceX = 40;
constexpr int kDifferenceY = 47;
constexpr int kRefIdx = 54;
constexpr int kQpDelta = 60;
constexpr int kChromaMode = 64;
constexpr int kPredictedModeFlag = 68;
constexpr int kRemainingMode = 69;
constexpr int kPatternLuma = 73;
constexpr int kPatternChroma = 77;

// 9.3.2.3: the Exp-Golomb suffix of a UEGk code.
[[gnu::always_inline]] inline int DecodeSuffix(CabacEngine& engine, int order) {
    // Keeps a damaged run of ones from overflowing `value`: with the order held to 24, the result
    // stays below 2^25 even from order 0.
    constexpr int kLongestOrder = 24;
    int value = 0;
    // Each leading one adds the size of the current group and doubles the next. From order 3, the
    // bins 1, 0 and then four bits 0101 give 8 + 5 = 13.
    while (engine.DecodeBypass() != 0) {
        value += 1 << order;
        RequireValid(++order <= kLongestOrder);
    }
    while (order-- > 0) value += engine.DecodeBypass() << order;
    return value;
}

// 9.3.3.1.3: finds the places of the coefficients of a block, in rising order, and returns how many there are.
template <BlockCategory kCategory>
[[gnu::always_inline]] inline int DecodeSignificance(CabacEngine& engine, CabacContext* contexts, int length,
                                                     bool field, std::array<int, 64>& indices) {
    constexpr const ResidualContexts& kFirst = kResidualContexts[static_cast<int>(kCategory)];
    CabacContext* significant = contexts + kFirst.significant[field];
    CabacContext* last = contexts + kFirst.last[field];
    const uint8_t* significantIncrements = kSignificantInc8x8[field].data();
    int count = 0;
    // The last place has no flags of its own. If the loop ends without a "last" flag, a
    // coefficient must be there, so the count returned is at least 1 and `length` may be up to 64.
    for (int index = 0; index < length - 1; ++index) {
        int increment = index;
        // Chroma DC has three contexts for its places. Length 4 gives the increments 0, 1, 2;
        // length 8 gives 0, 0, 1, 1, 2, 2, 2.
        if constexpr (kCategory == BlockCategory::ChromaDc) increment = std::min(index >> (length / 8), 2);
        if constexpr (kCategory == BlockCategory::Luma8x8) increment = significantIncrements[index];
        if (engine.DecodeDecision(significant[increment]) == 0) continue;
        indices[count++] = index;
        // In an 8x8 block the "last" flag has its own map of increments; the other categories use
        // the same increment for both flags.
        if constexpr (kCategory == BlockCategory::Luma8x8) increment = kLastInc8x8[index];
        if (engine.DecodeDecision(last[increment]) != 0) return count;
    }
    indices[count] = length - 1;
    return count + 1;
}

}  // namespace

// The arithmetic code begins on a byte boundary, so the position is rounded up: a header that ends
// at bit 13 puts the engine at byte 2.
CabacReader::CabacReader(const H264Slice& slice, const Neighbourhood& around)
    : engine_(slice.Rbsp(), (slice.dataPosition + 7) / 8),
      rbsp_(slice.Rbsp()),
      around_(around),
      skipContext_(slice.IsB() ? kSkipB : kSkipP) {
    const H264SliceHeader& header = slice.header;
    const auto& values = kCabacInit[header.slice_type == SliceType::I ? 0 : 1 + header.cabac_init_idc];
    std::ranges::transform(values, contexts_.begin(), [&](CabacInitValue value) {
        return CabacEngine::MakeContext(InitialCabacState(value, header.sliceQp));
    });
}

bool CabacReader::HasMoreData() {
    const bool end = engine_.DecodeTerminate();
    // Zero bytes at the very end of a slice cannot be told from those between NAL units.
    constexpr size_t kLostBytes = 2;
    // The engine does not fail at the end of its data, so this check, made after each unit, is
    // what stops a damaged slice from decoding on without end. With 10 bytes the position may
    // reach bit 96.
    const uint64_t position = engine_.Position();
    RequireValid(position <= 8 * (rbsp_.size() + kLostBytes));
    if (end) {
        // 7.3.2.8 and 7.3.4: the last macroblock is followed by the stop bit, alignment and cabac_zero_words (after
        // which a badly joined sample may hold a start code and another unit). A slice that ends where other data
        // goes on has been read from the wrong place ever since a part of it was lost.
        const size_t next = std::min<size_t>(position / 8 + kLostBytes, rbsp_.size());
        // With the position at bit 75 of a 20-byte slice, `next` is 75 / 8 + 2 = 11, and bytes 11
        // and 12 must be zero. Near the end the span is shorter or empty, and an empty one passes.
        const auto after = rbsp_.subspan(next, std::min<size_t>(2, rbsp_.size() - next));
        RequireValid(std::ranges::all_of(after, [](uint8_t byte) { return byte == 0; }));
    }
    return !end;
}

int CabacReader::ReadMbType(SliceType type) {
    if (type == SliceType::P) return ReadPMbType();
    if (type == SliceType::B) return ReadBMbType();
    return ReadIntraMbType(kMbTypeI + around_.Count(MacroblockContext::kNotIntraBlocks),
                           {kMbTypeI + 3, kMbTypeI + 4, kMbTypeI + 5, kMbTypeI + 6, kMbTypeI + 7});
}

// Table 9-36.
int CabacReader::ReadIntraMbType(int firstContext, const IntraTypeContexts& rest) {
    if (Decision(firstContext) == 0) return kMbTypeIntraBlocks;
    // PCM is signalled by a terminating bin, which leaves the engine where `BeginPcm` can take
    // over its position.
    if (engine_.DecodeTerminate()) return kMbTypePcm;
    // The type packs a luma flag (12), a chroma level of 0 to 2 (4 each) and a two-bit prediction
    // mode above 1. Bins 1, 1, 0, 1, 0 give 1 + 12 + 4 + 2 + 0 = 19; the largest result is 24.
    int type = 1 + 12 * Decision(rest.luma);
    if (Decision(rest.chroma) != 0) type += 4 + 4 * Decision(rest.chromaAc);
    type += 2 * Decision(rest.modeHigh);
    return type + Decision(rest.modeLow);
}

int CabacReader::ReadIntraSuffix(int first) {
    // Inside P and B slices the intra type has fewer contexts: both chroma bins share one, and so
    // do both mode bins.
    return ReadIntraMbType(first, {first + 1, first + 2, first + 2, first + 3, first + 3});
}

// Table 9-37.
int CabacReader::ReadPMbType() {
    if (Decision(kMbTypeP) != 0) return FirstIntraMbType(SliceType::P) + ReadIntraSuffix(kIntraSuffixP);
    // The two bins are not the type in binary: 00 is 0, 01 is 3, 10 is 2 and 11 is 1. After a
    // first 1, the second bin uses context 17, which is also the first of the intra suffix.
    constexpr int kTypeByBins[2][2] = {{0, 3}, {2, 1}};
    const int halves = Decision(kMbTypeP + 1);
    return kTypeByBins[halves][Decision(kMbTypeP + 2 + halves)];
}

int CabacReader::ReadBMbType() {
    if (Decision(kMbTypeB + around_.Count(MacroblockContext::kNotDirect)) == 0) return 0;
    if (Decision(kMbTypeB + 3) == 0) return 1 + Decision(kMbTypeB + 5);
    // Four bins form a number from 0 to 15. Values 0 to 7 become types 3 to 10. Values 8 to 12
    // need one more bin and become 12 to 21: 9 followed by 1 gives 18 + 1 - 4 = 15. The remaining
    // three stand for intra, 11 and 22.
    int bins = Decision(kMbTypeB + 4);
    for (int i = 0; i < 3; ++i) bins = 2 * bins + Decision(kMbTypeB + 5);
    switch (bins) {
        case 0b1101: return FirstIntraMbType(SliceType::B) + ReadIntraSuffix(kIntraSuffixB);
        case 0b1110: return 11;
        case 0b1111: return 22;
        default: return bins < 0b1000 ? 3 + bins : 2 * bins + Decision(kMbTypeB + 5) - 4;
    }
}

// Table 9-38.
int CabacReader::ReadSubMbType(SliceType type) {
    if (type == SliceType::B) return ReadBSubMbType();
    if (Decision(kSubMbTypeP) != 0) return 0;
    // After a first 0, the bins 0, 11 and 10 give types 1, 2 and 3.
    return Decision(kSubMbTypeP + 1) == 0 ? 1 : 3 - Decision(kSubMbTypeP + 2);
}

int CabacReader::ReadBSubMbType() {
    if (Decision(kSubMbTypeB) == 0) return 0;
    if (Decision(kSubMbTypeB + 1) == 0) return 1 + Decision(kSubMbTypeB + 3);
    int type = 3;
    if (Decision(kSubMbTypeB + 2) != 0) {
        // A 1 here leads to types 11 and 12. A 0 is used up as a prefix, and the two bins after
        // the block then choose among 7 to 10 instead of 3 to 6.
        if (Decision(kSubMbTypeB + 3) != 0) return 11 + Decision(kSubMbTypeB + 3);
        type += 4;
    }
    type += 2 * Decision(kSubMbTypeB + 3);
    return type + Decision(kSubMbTypeB + 3);
}

int CabacReader::ReadIntraMode() {
    if (Decision(kPredictedModeFlag) != 0) return kPredictedMode;
    int mode = 0;
    // The lowest bit comes first: bins 1, 1, 0 give mode 3.
    for (int bit = 0; bit < 3; ++bit) mode |= Decision(kRemainingMode) << bit;
    return mode;
}

int CabacReader::ReadChromaMode() {
    if (Decision(kChromaMode + around_.Count(MacroblockContext::kChromaModeNotDc)) == 0) return 0;
    // The code is unary and cut off at 3, so 10, 110 and 111 give 1, 2 and 3 and the last has no
    // closing zero.
    return Decision(kChromaMode + 3) == 0 ? 1 : 2 + Decision(kChromaMode + 3);
}

// 9.3.3.1.1.6.
int CabacReader::ReadRefIdx(int list, int x, int y, int count) {
    const auto condition = [&](BlockRow row, int column) {
        const MacroblockContext& other = *row.macroblock;
        const int quadrant = QuadrantAt(column, row.row);
        // Beside a frame macroblock, a field neighbour counts two reference fields for each frame,
        // so its index 1 still belongs to the first frame and must exceed 1 to count. Quadrants
        // predicted in direct mode do not count at all.
        const int lastOfFirstFrame = (other.flags & ~around_.current->flags & MacroblockContext::kField) != 0 ? 1 : 0;
        return int{other.motion->refIdx[list][quadrant] > lastOfFirstFrame} & ~(other.directQuadrants >> quadrant);
    };
    // `(x - 1) & 3` wraps column 0 to column 3 of the macroblock on the left, and the rows wrap
    // likewise. For inner blocks the current macroblock is consulted, so its earlier partitions
    // must already be stored.
    int context = kRefIdx + condition(x > 0 ? BlockRow{around_.current, y} : around_.LeftOf(4 * y), (x - 1) & 3) +
                  2 * condition({y > 0 ? around_.current : around_.top, (y - 1) & 3}, x);
    int refIdx = 0;
    while (Decision(context) != 0) {
        // The code is unary, and an index that reaches `count` is rejected before it can select a
        // reference that the list does not have.
        RequireValid(++refIdx < count);
        context = kRefIdx + (refIdx == 1 ? 4 : 5);
    }
    return refIdx;
}

// 9.3.3.1.1.7.
MotionVector CabacReader::ReadVectorDifference(int list, int x, int y) {
    int sumX = 0;
    int sumY = 0;
    const auto add = [&](BlockRow row, int column) {
        const auto difference = row.macroblock->differences[list][4 * row.row + column];
        int down = difference.y;
        if (around_.mbaff)
            down = down << int{row.macroblock->Has(MacroblockContext::kField)} >> int{around_.IsFieldInFrame()};
        sumX += difference.x;
        sumY += down;
    };
    add(x > 0 ? BlockRow{around_.current, y} : around_.LeftOf(4 * y), (x - 1) & 3);
    add({y > 0 ? around_.current : around_.top, (y - 1) & 3}, x);
    // The horizontal component comes first in the stream, so it is decoded before the vertical one
    // is begun.
    const int across = ReadDifferenceComponent(kDifferenceX, sumX);
    return {static_cast<int16_t>(across), static_cast<int16_t>(ReadDifferenceComponent(kDifferenceY, sumY))};
}

[[gnu::always_inline]] inline int CabacReader::ReadDifferenceComponent(int firstContext, int neighbourSum) {
    constexpr int kLongestPrefix = 9;
    // Sums up to 2, up to 32 and above choose among three contexts. No absolute value is taken
    // here, so the stored differences of the neighbours must be magnitudes.
    if (Decision(firstContext + int{neighbourSum > 2} + int{neighbourSum > 32}) == 0) return 0;
    int magnitude = 1;
    while (magnitude < kLongestPrefix && Decision(firstContext + std::min(magnitude + 2, 6)) != 0) ++magnitude;
    // Nine ones end the prefix, and the rest is an Exp-Golomb code of order 3: suffix bins 0, 101
    // give 9 + 5 = 14. Zero returns earlier because it has no sign bin.
    if (magnitude == kLongestPrefix) magnitude += DecodeSuffix(engine_, 3);
    return engine_.DecodeSign(magnitude);
}

// 9.3.3.1.1.4.
int CabacReader::ReadCodedPattern(bool, bool hasChroma) {
    const auto leftBit = [this](int y) {
        // The left neighbour is looked up for each half, since in a frame with field pairs the two
        // halves may lie beside different macroblocks.
        const BlockRow row = around_.LeftOf(y);
        return row.macroblock->codedPattern >> QuadrantAt(3, row.row);
    };
    const int leftPattern = around_.left->codedPattern;
    const int topPattern = around_.top->codedPattern;
    const int upperLeft = leftBit(0);
    const int lowerLeft = leftBit(8);
    // A local copy can stay in registers. Until it is written back, nothing here may decode
    // through `engine_`, or bins would be read twice.
    CabacEngine engine = engine_;
    const auto bin = [&](int left, int top) {
        return engine.DecodeDecision(contexts_[kPatternLuma + (~left & 1) + 2 * (~top & 1)]);
    };
    // Each quadrant looks at those to its left and above, and a clear bit there raises the
    // context. Quadrants 1 to 3 use bits just decoded, so the order is fixed. `bin` masks its
    // arguments, so higher bits left by the shifts do no harm.
    int pattern = bin(upperLeft, topPattern >> 2);
    pattern |= bin(pattern, topPattern >> 3) << 1;
    pattern |= bin(lowerLeft, pattern) << 2;
    pattern |= bin(pattern >> 2, pattern >> 1) << 3;

    const auto chromaBin = [&](int first, int mask) {
        return engine.DecodeDecision(
            contexts_[first + int{(leftPattern & mask) != 0} + 2 * int{(topPattern & mask) != 0}]);
    };
    if (hasChroma && chromaBin(kPatternChroma, kChromaPattern) != 0) {
        // The second bin tells whether AC coefficients follow too; it shifts the DC pattern up by
        // one bit.
        pattern |= kChromaDcPattern << chromaBin(kPatternChroma + 4, kChromaAcPattern);
    }
    engine_ = engine;
    return pattern;
}

int CabacReader::ReadQpDelta() {
    constexpr int kLongestCode = 128;
    int code = 0;
    for (int context = kQpDelta + int{lastQpDelta_ != 0}; Decision(context) != 0;
         context = kQpDelta + (code == 1 ? 2 : 3)) {
        RequireValid(++code < kLongestCode);
    }
    // Odd codes are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2. The result is
    // kept because the next delta chooses its first context by whether this one was zero.
    lastQpDelta_ = code % 2 != 0 ? (code + 1) / 2 : -code / 2;
    return lastQpDelta_;
}

BitReader CabacReader::BeginPcm() const {
    BitReader bits(rbsp_);
    // The engine itself stays as it was; the caller must pass the reader to `EndPcm` after the
    // samples to move it on.
    bits.Seek(engine_.Position());
    bits.AlignToByte();
    return bits;
}

void CabacReader::EndPcm(const BitReader& bits) {
    RequireValid(!bits.Overrun());
    // Only the arithmetic engine starts afresh at the byte after the samples; the contexts keep
    // what they have learnt.
    engine_ = CabacEngine(rbsp_, bits.Position() / 8);
}

template <BlockCategory kCategory, class Coefficient>
int CabacReader::ReadCodedBlock(int length, bool field, const BlockTarget<Coefficient>& target) {
    constexpr int kLongestPrefix = 15;
    constexpr int kLastLargeContext = kCategory == BlockCategory::ChromaDc ? 8 : 9;
    // ctxIdxInc of the first bin after one more level of 1; it stays 0 once there has been a greater level.
    static constexpr uint8_t kAfterOne[] = {0, 2, 3, 4, 4};

    CabacEngine engine = engine_;
    std::array<int, 64> indices;
    const int count = DecodeSignificance<kCategory>(engine, contexts_.data(), length, field, indices);
    CabacContext* contexts = &contexts_[kResidualContexts[static_cast<int>(kCategory)].level];
    int firstContext = 1;
    int largeContext = 5;
    // Levels come from the highest place to the lowest, which is why the places had to be gathered
    // first.
    for (int i = count - 1; i >= 0; --i) {
        int level = 1;
        if (engine.DecodeDecision(contexts[firstContext]) == 0) {
            firstContext = kAfterOne[firstContext];
        } else {
            level = 2;
            while (level < kLongestPrefix && engine.DecodeDecision(contexts[largeContext]) != 0) ++level;
            // Fifteen is the end of the prefix: suffix bins 1, 0, 1 add 2 and make the level 17.
            if (level == kLongestPrefix) level += DecodeSuffix(engine, 0);
            firstContext = 0;
            largeContext = std::min(largeContext + 1, kLastLargeContext);
        }
        target.Put(indices[i], engine.DecodeSign(level));
    }
    engine_ = engine;
    return count;
}

// DC blocks always have wide coefficients.
using enum BlockCategory;
// The header's `ReadBlock` calls this template, whose body is here, so a new pairing of category
// and coefficient type must be added to this list to link.
template int CabacReader::ReadCodedBlock<LumaDc>(int, bool, const BlockTarget<int32_t>&);
template int CabacReader::ReadCodedBlock<ChromaDc>(int, bool, const BlockTarget<int32_t>&);
template int CabacReader::ReadCodedBlock<LumaAc>(int, bool, const BlockTarget<int16_t>&);
template int CabacReader::ReadCodedBlock<LumaAc>(int, bool, const BlockTarget<int32_t>&);
template int CabacReader::ReadCodedBlock<Luma4x4>(int, bool, const BlockTarget<int16_t>&);
template int CabacReader::ReadCodedBlock<Luma4x4>(int, bool, const BlockTarget<int32_t>&);
template int CabacReader::ReadCodedBlock<ChromaAc>(int, bool, const BlockTarget<int16_t>&);
template int CabacReader::ReadCodedBlock<ChromaAc>(int, bool, const BlockTarget<int32_t>&);
template int CabacReader::ReadCodedBlock<Luma8x8>(int, bool, const BlockTarget<int16_t>&);
template int CabacReader::ReadCodedBlock<Luma8x8>(int, bool, const BlockTarget<int32_t>&);

}  // namespace qre::h264
