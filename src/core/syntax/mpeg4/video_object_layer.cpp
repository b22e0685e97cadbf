#include "core/syntax/mpeg4/video_object_layer.h"

#include <algorithm>
#include <bit>

namespace qre::mpeg4 {
namespace {

// visual_object_type (ISO/IEC 14496-2, 6.3.2).
constexpr uint32_t kVideoObjectType = 1;
constexpr uint32_t kStillTextureObjectType = 2;
constexpr uint32_t kChroma420 = 1;
constexpr uint32_t kMaxWarpingPoints = 4;

// Reads fields that a marker bit follows, and remembers whether one of the markers was missing.
class MarkedFields {
public:
    MarkedFields(BitReader& bits, Markers markers) : bits_(bits), markers_(markers) {}

    void Marker() { intact_ &= bits_.ReadFlag(); }

    uint32_t Read(int length) {
        const uint32_t value = bits_.Read(length);
        Marker();
        return value;
    }

    int32_t ReadSigned(int length) {
        const int32_t value = bits_.ReadSigned(length);
        Marker();
        return value;
    }

    /// Whether the fields can be taken; a missing marker that is tolerated is noted in `missing`.
    bool Acceptable(bool& missing) const {
        missing = missing || !intact_;
        return intact_ || markers_ == Markers::Tolerated;
    }

private:
    BitReader& bits_;
    Markers markers_;
    bool intact_ = true;
};

// An optional verid with its priority. A verid that the standard does not define counts as absent.
uint32_t ReadVerid(BitReader& bits, uint32_t fallback) {
    if (!bits.ReadFlag()) return fallback;
    const uint32_t verid = bits.Read(4);
    bits.Skip(3);
    return verid == 1 || verid == 2 || verid == 4 || verid == 5 ? verid : fallback;
}

AspectRatio ReadPixelAspect(BitReader& bits) {
    const uint32_t code = bits.Read(4);
    if (code == kExtendedAspectCode) return {bits.Read(8), bits.Read(8)};
    if (code == 0) return {1, 1};
    return code <= kLastH263AspectCode ? kSampleAspectRatios[code] : AspectRatio{};
}

Status ReadControlParameters(BitReader& bits, Markers markers, LayerFormat& out) {
    if (bits.Read(2) != kChroma420) return Status::Unsupported;
    out.lowDelay = bits.ReadFlag();
    if (!bits.ReadFlag()) return Status::Ok;

    MarkedFields fields(bits, markers);
    out.bitRate = fields.Read(15) << 15;
    out.bitRate += fields.Read(15);
    out.vbvBufferSize = fields.Read(15) << 3;
    out.vbvBufferSize += bits.Read(3);
    out.vbvOccupancy = fields.Read(11) << 15;
    out.vbvOccupancy += fields.Read(15);
    const bool acceptable = fields.Acceptable(out.markerMissing);
    return acceptable && out.bitRate != 0 && out.vbvBufferSize != 0 ? Status::Ok : Status::InvalidStream;
}

Status ReadTimingAndSize(BitReader& bits, Markers markers, LayerFormat& out) {
    MarkedFields fields(bits, markers);
    fields.Marker();
    out.timeIncrementResolution = fields.Read(16);
    if (out.timeIncrementResolution == 0) return Status::InvalidStream;
    out.timeIncrementBits = std::max(1, static_cast<int>(std::bit_width(out.timeIncrementResolution - 1)));
    if (bits.ReadFlag()) {
        out.fixedTimeIncrement = bits.Read(out.timeIncrementBits);
        if (out.fixedTimeIncrement == 0) return Status::InvalidStream;
    }

    fields.Marker();
    const uint32_t width = fields.Read(13);
    const uint32_t height = fields.Read(13);
    if (!fields.Acceptable(out.markerMissing) || width == 0 || height == 0) return Status::InvalidStream;
    out.width = width;
    out.height = height;
    return Status::Ok;
}

Status ReadSprite(BitReader& bits, Markers markers, VideoObjectLayer& layer) {
    SpriteParameters& out = layer.sprite;
    const uint32_t verid = layer.verid;
    out.mode = static_cast<SpriteMode>(bits.Read(verid == 1 ? 1 : 2));
    if (out.mode == SpriteMode::None || out.mode == SpriteMode::Reserved) return Status::Ok;

    if (out.mode == SpriteMode::Static) {
        MarkedFields fields(bits, markers);
        out.width = fields.Read(13);
        out.height = fields.Read(13);
        out.left = fields.ReadSigned(13);
        out.top = fields.ReadSigned(13);
        const bool oddPosition = out.left % 2 != 0 || out.top % 2 != 0;
        const bool acceptable = fields.Acceptable(layer.markerMissing);
        if (!acceptable || out.width == 0 || out.height == 0 || oddPosition) return Status::InvalidStream;
    }
    const uint32_t warpingPoints = bits.Read(6);
    if (warpingPoints > kMaxWarpingPoints) return Status::Unsupported;
    out.warpingPoints = warpingPoints;
    out.warpingAccuracy = bits.Read(2);
    out.brightnessChange = bits.ReadFlag();
    if (out.mode == SpriteMode::Gmc) {
        return warpingPoints == kMaxWarpingPoints || out.brightnessChange ? Status::Unsupported : Status::Ok;
    }
    const bool lowLatency = bits.ReadFlag();
    return lowLatency ? Status::Unsupported : Status::Ok;
}

// 6.3.3: a zero ends the list early, and the last value fills the rest.
void ReadQuantMatrix(BitReader& bits, QuantMatrix& matrix) {
    size_t position = 0;
    uint8_t last = 0;
    for (; position < matrix.size(); ++position) {
        const auto value = static_cast<uint8_t>(bits.Read(8));
        if (value == 0) break;
        matrix[kZigzagScan[position]] = value;
        last = value;
    }
    for (position = std::max<size_t>(position, 1); position < matrix.size(); ++position) {
        matrix[kZigzagScan[position]] = last;
    }
}

// One measure of the complexity estimation: its length, and the VOP types that carry it.
struct Measure {
    uint32_t length;
    uint32_t vopTypes;
};
constexpr uint32_t kInI = 1 << static_cast<int>(VopType::I);
constexpr uint32_t kInP = 1 << static_cast<int>(VopType::P);
constexpr uint32_t kInB = 1 << static_cast<int>(VopType::B);
constexpr uint32_t kInS = 1 << static_cast<int>(VopType::S);
constexpr Measure kShape = {8, kInI | kInP | kInB};
constexpr Measure kTexture = {8, kInI | kInP | kInB | kInS};
constexpr Measure kVlcBits = {4, kTexture.vopTypes};
constexpr Measure kInter = {8, kInP | kInB | kInS};
constexpr Measure kInterpolated = {8, kInB | kInS};
constexpr Measure kQuarterPel = {8, kInP | kInB};

// define_vop_complexity_estimation_header(). The measures are of no use to a decoder, so only the
// room that they take in each type of VOP is kept.
Status ReadComplexityEstimation(BitReader& bits, Markers markers, VideoObjectLayer& out) {
    const auto readGroup = [&](std::initializer_list<Measure> measures) {
        const bool disabled = bits.ReadFlag();
        if (disabled) return;
        for (const Measure& measure : measures) {
            if (!bits.ReadFlag()) continue;
            for (size_t type = 0; type < out.complexityBits.size(); ++type) {
                if ((measure.vopTypes >> type & 1) != 0) out.complexityBits[type] += measure.length;
            }
        }
    };

    const uint32_t method = bits.Read(2);
    if (method > 1) return Status::Ok;
    MarkedFields fields(bits, markers);
    readGroup({kShape, kShape, kShape, kShape, kShape, kShape});
    readGroup({kTexture, kInter, kInter, kTexture});
    fields.Marker();
    readGroup({kTexture, kTexture, kTexture, kVlcBits});
    readGroup({kInter, kInter, kInterpolated, kInter, kInter, kInter});
    fields.Marker();
    if (method == 1) readGroup({kShape, kQuarterPel});
    if (out.sprite.mode != SpriteMode::Static) out.complexityBits[static_cast<size_t>(VopType::S)] = 0;
    return fields.Acceptable(out.markerMissing) ? Status::Ok : Status::InvalidStream;
}

Status ReadErrorResilience(BitReader& bits, VideoObjectLayer& out) {
    out.resyncMarkerDisable = bits.ReadFlag();
    out.dataPartitioned = bits.ReadFlag();
    if (out.dataPartitioned) out.reversibleVlc = bits.ReadFlag();
    if (out.verid == 1) return Status::Ok;

    out.newpredEnable = bits.ReadFlag();
    if (out.newpredEnable) bits.Skip(3);  // requested_upstream_message_type, newpred_segment_type
    const bool reducedResolution = bits.ReadFlag();
    return reducedResolution ? Status::Unsupported : Status::Ok;
}

// 5.2.4, next_start_code(): a zero bit and ones up to the byte boundary. Zero bytes may follow before the start code.
bool AtNextStartCode(BitReader bits) {
    const auto stuffing = static_cast<int>(8 - bits.Position() % 8);
    if (bits.Read(stuffing) != (1U << (stuffing - 1)) - 1 || bits.Overrun()) return false;
    const std::span<const uint8_t> rest = bits.RemainingBytes();
    const auto nonzero = std::ranges::find_if(rest, [](uint8_t byte) { return byte != 0; });
    return nonzero == rest.end() || (*nonzero == 1 && nonzero - rest.begin() >= 2);
}

Status ReadFormat(BitReader& bits, const VisualObject& object, Markers markers, LayerFormat& out) {
    out = {};
    out.randomAccessible = bits.ReadFlag();
    out.objectType = bits.Read(8);
    out.verid = ReadVerid(bits, object.verid);
    out.pixelAspect = ReadPixelAspect(bits);
    out.hasControlParameters = bits.ReadFlag();
    if (out.hasControlParameters) {
        if (const Status status = ReadControlParameters(bits, markers, out); status != Status::Ok) return status;
    }
    out.rectangular = bits.Read(2) == 0;
    if (!out.rectangular) return Status::Unsupported;
    if (const Status status = ReadTimingAndSize(bits, markers, out); status != Status::Ok) return status;
    out.interlaced = bits.ReadFlag();
    return Status::Ok;
}

}  // namespace

Status ReadVisualObject(BitReader& bits, VisualObject& out) {
    out = {};
    out.verid = ReadVerid(bits, 1);
    // Only a video object has layers, so a layer header that follows another visual_object_type tells that the type
    // is damaged: the layer is read, as other decoders read it, and the object's signal type is left at its default.
    const uint32_t type = bits.Read(4);
    if (type != kVideoObjectType && type != kStillTextureObjectType) return Status::Ok;
    if (!bits.ReadFlag()) return Status::Ok;

    out.videoFormat = bits.Read(3);
    out.fullRange = bits.ReadFlag();
    if (bits.ReadFlag()) {
        out.colourPrimaries = bits.Read(8);
        out.transferCharacteristics = bits.Read(8);
        out.matrixCoefficients = bits.Read(8);
    }
    return Status::Ok;
}

Status ReadLayerFormat(BitReader& bits, const VisualObject& object, LayerFormat& out) {
    return ReadFormat(bits, object, Markers::Required, out);
}

Status ReadVideoObjectLayer(BitReader& bits, const VisualObject& object, VideoObjectLayer& out, Markers markers) {
    out = {};
    if (const Status status = ReadFormat(bits, object, markers, out); status != Status::Ok) return status;
    out.obmcDisable = bits.ReadFlag();
    if (const Status status = ReadSprite(bits, markers, out); status != Status::Ok) return status;
    const bool not8Bit = bits.ReadFlag();
    if (not8Bit) return Status::Unsupported;

    out.mpegQuantiser = bits.ReadFlag();
    if (out.mpegQuantiser) {
        if (bits.ReadFlag()) ReadQuantMatrix(bits, out.intraMatrix);
        if (bits.ReadFlag()) ReadQuantMatrix(bits, out.nonIntraMatrix);
    }
    if (out.verid != 1) out.quarterSample = bits.ReadFlag();
    const bool complexityEstimationDisable = bits.ReadFlag();
    if (!complexityEstimationDisable) {
        if (const Status status = ReadComplexityEstimation(bits, markers, out); status != Status::Ok) return status;
    }
    if (const Status status = ReadErrorResilience(bits, out); status != Status::Ok) return status;
    const bool scalability = bits.ReadFlag();
    if (scalability) return Status::Unsupported;
    if (bits.Overrun()) return Status::InvalidStream;
    // Without its markers only the end of the header shows that its fields were read where they lie.
    return !out.markerMissing || AtNextStartCode(bits) ? Status::Ok : Status::InvalidStream;
}

}  // namespace qre::mpeg4
