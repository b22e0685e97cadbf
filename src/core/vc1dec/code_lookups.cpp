/*
 * Builds one shared, immutable set of look-ups from the static code tables, and for each picture
 * picks pointers into it. All() creates the set on its first call; Prepare() makes that call ahead
 * of decoding, so that constructing a CodeLookups afterwards only computes indices and takes
 * addresses. The pointers refer to a function-local static, so no CodeLookups owns what it points
 * to.
 */
#include "core/vc1dec/code_lookups.h"

#include "core/syntax/vc1/code_tables.h"

namespace qre::vc1 {
namespace {

constexpr int kAcRootBits = 10;
constexpr int kShortRootBits = 6;

// Packs LAST, level and run into one symbol: last 1, level 3 and run 5 give 4096 + 192 + 5 = 4293,
// which Unpack() splits again. Level and run must stay within 0 to 63, or they would spill into
// the neighbouring field. Packed symbols are not negative, so kEscape cannot collide with one.
std::vector<VlcCode> PackedCodesOf(const CodingSet& set) {
    std::vector<VlcCode> codes = {{set.escape.bits, set.escape.length, AcLookup::kEscape}};
    for (const AcCode& code : set.codes) {
        const int symbol = code.last << AcLookup::kLastShift | code.level << AcLookup::kLevelShift | code.run;
        codes.push_back({code.word.bits, code.word.length, static_cast<int16_t>(symbol)});
    }
    return codes;
}

template <size_t kTables, size_t kSymbols>
std::vector<Vlc> LookupsOf(const CodeTables<kTables, kSymbols>& tables, int rootBits = 9) {
    std::vector<Vlc> lookups;
    for (const auto& table : tables) lookups.emplace_back(table, rootBits);
    return lookups;
}

struct AllLookups {
    Vlc intraPattern{kIntraPatternCodes};
    std::vector<Vlc> progressivePattern = LookupsOf(kProgressivePatternCodes);
    std::vector<Vlc> interlacedPattern = LookupsOf(kInterlacedPatternCodes);
    std::array<std::vector<Vlc>, 2> frameMode = {LookupsOf(kFrameModeCodes[0], kShortRootBits),
                                                 LookupsOf(kFrameModeCodes[1], kShortRootBits)};
    std::array<std::vector<Vlc>, 2> fieldMode = {LookupsOf(kFieldModeCodes[0], kShortRootBits),
                                                 LookupsOf(kFieldModeCodes[1], kShortRootBits)};
    std::vector<Vlc> progressiveVector = LookupsOf(kProgressiveVectorCodes);
    std::vector<Vlc> oneReferenceVector = LookupsOf(kOneReferenceVectorCodes);
    std::vector<Vlc> twoReferenceVector = LookupsOf(kTwoReferenceVectorCodes);
    std::vector<Vlc> twoVectorPattern = LookupsOf(kTwoVectorPatternCodes, kShortRootBits);
    std::vector<Vlc> fourVectorPattern = LookupsOf(kFourVectorPatternCodes, kShortRootBits);
    std::vector<Vlc> macroblockTransform = LookupsOf(kMacroblockTransformCodes);
    std::vector<Vlc> blockTransform = LookupsOf(kBlockTransformCodes, kShortRootBits);
    std::vector<Vlc> quadrantPattern = LookupsOf(kQuadrantPatternCodes, kShortRootBits);
    std::array<std::vector<Vlc>, 2> dc = {LookupsOf(kDcCodes[0]), LookupsOf(kDcCodes[1])};
    // Keeps the order of kCodingSets, so that an index from CodingSetIndex() fits this vector too.
    std::vector<AcLookup> ac{kCodingSets.begin(), kCodingSets.end()};
};

const AllLookups& All() {
    // The language runs this initialisation once, even if several threads arrive together.
    static const AllLookups lookups;
    return lookups;
}

}  // namespace

AcLookup::AcLookup(const CodingSet& codingSet) : set(codingSet), codes(PackedCodesOf(codingSet), kAcRootBits) {}

void CodeLookups::Prepare() {
    All();
}

CodeLookups::CodeLookups(const PictureHeader& picture) {
    const AllLookups& all = All();
    const bool progressive = picture.coding == FrameCoding::Progressive;
    // Both alternatives are lvalues of one type, so this binds to the shared vector itself. A copy
    // would leave `pattern` dangling; the same holds for the references below.
    const auto& patterns = progressive ? all.progressivePattern : all.interlacedPattern;
    pattern = picture.IsIntra() ? &all.intraPattern : &patterns[picture.patternTable];

    const auto& modes = picture.IsField() ? all.fieldMode : all.frameMode;
    // The comparison serves as the first index: 1 for mixed vector mode, 0 for all others.
    mode = &modes[picture.vectorMode == VectorMode::Mixed][picture.modeTable];
    const auto& interlacedVectors = picture.twoReferences ? all.twoReferenceVector : all.oneReferenceVector;
    vector = &(progressive ? all.progressiveVector : interlacedVectors)[picture.vectorTable];
    twoVectorPattern = &all.twoVectorPattern[picture.twoVectorTable];
    fourVectorPattern = &all.fourVectorPattern[picture.fourVectorTable];

    const int transformTable = TransformTableOf(picture.quantizer.quant);
    macroblockTransform = &all.macroblockTransform[transformTable];
    blockTransform = &all.blockTransform[transformTable];
    quadrantPattern = &all.quadrantPattern[transformTable];

    lumaDc = &all.dc[picture.dcTable][0];
    chromaDc = &all.dc[picture.dcTable][1];
    intraLumaAc = &all.ac[CodingSetIndex(true, picture.intraLumaAcTable, picture.pqIndex)];
    otherAc = &all.ac[CodingSetIndex(false, picture.acTable, picture.pqIndex)];
}

}  // namespace qre::vc1
