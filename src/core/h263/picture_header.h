// The picture layer of H.263 (clause 5.1), and that of its variant in FLV files.
#pragma once

#include <optional>

#include "bitstream/bit_reader.h"
#include "core/syntax/common/aspect_ratio.h"
#include "core/syntax/h26x/frame.h"

namespace qre::h263 {

using namespace h26x;

inline constexpr int kPictureStartCodeLength = 22;
inline constexpr int kGobStartCodeLength = 17;
inline constexpr int kClockFrequency = 1'800'000;
inline constexpr int kStandardClockPeriod = 60'060;
inline constexpr int kBaseLayer = 1;
inline constexpr int kLayerCount = 16;

/// The first six are the codes of MPPTYPE.
enum class PictureType { I, P, ImprovedPB, B, EI, EP, PB, Disposable };

/// The optional modes of OPPTYPE, in its order.
struct Options {
    bool unrestrictedVectors = false;  ///< Annex D.
    bool arithmeticCoding = false;     ///< Annex E.
    bool advancedPrediction = false;   ///< Annex F.
    bool advancedIntra = false;        ///< Annex I.
    bool deblocking = false;           ///< Annex J.
    bool slices = false;               ///< Annex K.
    bool referenceSelection = false;   ///< Annex N.
    bool independentSegments = false;  ///< Annex R.
    bool alternativeInterVlc = false;  ///< Annex S.
    bool modifiedQuant = false;        ///< Annex T.
};

/// Annex P.
struct Warp {
    enum class Fill { Color, Black, Gray, Clip };

    int accuracy = 16;  ///< Positions in a sample.
    std::array<Vector, 4> displacements{};
    Fill fill = Fill::Clip;
    std::array<uint8_t, 3> color{};
};

struct PictureHeader {
    int temporalReference = 0;
    PictureType type = PictureType::I;
    Vector size;
    AspectRatio aspectRatio{12, 11};
    Options options;
    bool extended = false;  ///< Has PLUSPTYPE.
    bool customClock = false;
    int clockPeriod = kStandardClockPeriod;
    bool reducedResolution = false;
    bool multipoint = false;
    bool flvEscapes = false;
    int rounding = 0;
    int layer = kBaseLayer;
    int referenceLayer = kBaseLayer;
    std::optional<int> selectedReference;  ///< TRP.
    std::optional<Warp> warp;
    int quant = 0;
    int trb = 0;
    int dbquant = 0;

    bool HasBPart() const { return type == PictureType::PB || type == PictureType::ImprovedPB; }
    /// The steps of the picture clock since the picture with that TR.
    int StepsSince(int earlier) const { return (temporalReference - earlier) & (customClock ? 1023 : 255); }
};

/// 5.2: the macroblock rows of a GOB.
constexpr int RowsPerGob(int height) {
    if (height <= 400) return 1;
    return height <= 800 ? 2 : 4;
}

/// The bytes before the first picture start code; all of them if there is none.
size_t FindPictureStartCode(std::span<const uint8_t> data, bool flv);

/// Remembers what later headers may leave out. Both readers start at a picture start code and give nothing for damage.
class HeaderReader {
public:
    std::optional<PictureHeader> Read(BitReader& bits);
    static std::optional<PictureHeader> ReadFlv(BitReader& bits);

private:
    struct Layer {
        PictureHeader complete;  ///< The last header with OPPTYPE.
        Warp warp;
        PictureType lastType = PictureType::I;
        int referenceOfB = kBaseLayer;
    };

    bool ReadExtended(BitReader& bits, PictureHeader& header);
    bool ReadLayers(BitReader& bits, bool complete, PictureHeader& header);
    bool ReadWarp(BitReader& bits, PictureHeader& header) const;

    std::array<Layer, kLayerCount> layers_;
    PictureHeader lastComplete_;  ///< Of any layer.
};

}  // namespace qre::h263
