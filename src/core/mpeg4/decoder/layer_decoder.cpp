#include "core/mpeg4/decoder/layer_decoder.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace qre::mpeg4 {
namespace {

constexpr int64_t kTicksPerTemporalReference = 1001;
/// vop_time_increment_resolution has 16 bits, so vop_time_increment has at most 16 (6.3.3).
constexpr int kLongestTimeIncrement = 16;

/// At most this many VOPs after each layer header are tried for the length of their times.
constexpr int kMostSearches = 4;

// 5.2.4, next_start_code(): a zero bit and ones up to the byte boundary; zero bytes may pad a sample beyond it.
bool IsStuffing(std::span<const uint8_t> rest) {
    if (!rest.empty() && rest.front() == 0x7F) rest = rest.subspan(1);
    return std::ranges::all_of(rest, [](uint8_t byte) { return byte == 0; });
}

}  // namespace

LayerDecoder::LayerDecoder(const VideoObjectLayer& layer, bool shortHeader) : layer_(layer), shortHeader_(shortHeader) {
    const bool isStatic = layer.sprite.mode == SpriteMode::Static;
    motion_ = MotionField(MacroblocksFor(isStatic ? layer.sprite.width : layer.width),
                          MacroblocksFor(isStatic ? layer.sprite.height : layer.height));
    // Mid-grey, which is what an I-VOP damaged before any picture conceals with, as other decoders conceal it.
    constexpr uint8_t kGrey = 128;
    past_.picture = Picture(motion_.mbWidth, motion_.mbHeight, kGrey);
    newest_.picture = past_.picture;
    spare_.picture = Picture(MacroblocksFor(layer.width), MacroblocksFor(layer.height));
}

bool LayerDecoder::Fits(const VideoObjectLayer& layer) const {
    const auto shape = [](const VideoObjectLayer& of) {
        return std::tie(of.width, of.height, of.interlaced, of.dataPartitioned, of.sprite.mode, of.sprite.width,
                        of.sprite.height);
    };
    return shape(layer) == shape(layer_);
}

void LayerDecoder::Update(const VideoObjectLayer& layer) {
    const bool sameClock = layer.timeIncrementResolution == layer_.timeIncrementResolution;
    const int length = layer_.timeIncrementBits;
    layer_ = layer;
    lengthKnown_ = lengthKnown_ && sameClock;
    if (lengthKnown_) layer_.timeIncrementBits = length;
    searches_ = 0;
}

// Until a VOP has decoded whole with it, the length that the layer gives is tried on each VOP before it is decoded:
// where the VOP does not decode whole with it, the first other length with which the header reads and the VOP
// decodes whole up to its stuffing is taken. A header read with the wrong length is rarely followed by macroblocks
// that decode up to the end of the VOP. Intact streams pay once, for their first VOP.
bool LayerDecoder::ReadHeader(BitReader& bits, VopHeader& out) {
    const BitReader start = bits;
    const bool read = ReadVopHeader(bits, layer_, out) == Status::Ok;
    if (lengthKnown_ || shortHeader_ || layer_.sprite.mode == SpriteMode::Static || searches_ == kMostSearches) {
        return read;
    }
    ++searches_;
    // A VOP that reads as not coded may be one whose header is misread.
    if (read && out.coded && DecodeWhole(layer_, out, bits)) {
        lengthKnown_ = true;
        trial_.reset();
        return true;
    }

    VideoObjectLayer layer = layer_;
    for (int length = 1; length <= kLongestTimeIncrement; ++length) {
        if (length == layer_.timeIncrementBits) continue;
        layer.timeIncrementBits = length;
        BitReader candidate = start;
        VopHeader header;
        if (ReadVopHeader(candidate, layer, header) != Status::Ok || !header.coded) continue;
        const auto used = DecodeWhole(layer, header, candidate);
        if (!used || !IsStuffing(candidate.Bytes().subspan(std::min(*used, candidate.Bytes().size())))) continue;
        layer_.timeIncrementBits = length;
        lengthKnown_ = true;
        trial_.reset();
        bits = candidate;
        out = header;
        return true;
    }
    return read;
}

// Into a picture of its own, so that nothing that the layer keeps changes.
std::optional<size_t> LayerDecoder::DecodeWhole(const VideoObjectLayer& layer, const VopHeader& vop,
                                                const BitReader& bits) {
    if (vop.type == VopType::S && layer.sprite.mode != SpriteMode::Gmc) return std::nullopt;
    if (!trial_) trial_.emplace(motion_.mbWidth, motion_.mbHeight);
    trialMotion_ = motion_;
    const bool bidirectional = vop.type == VopType::B;
    const Picture& past = bidirectional ? past_.picture : newest_.picture;
    const Picture& future = bidirectional ? newest_.picture : past_.picture;
    VopDecoder decoder({layer, shortHeader_, past, future, *trial_, trialMotion_, {}}, vop, bits);
    if (!decoder.DecodesWhole()) return std::nullopt;
    return decoder.BytesUsed();
}

int64_t LayerDecoder::TimeOf(const VopHeader& vop) {
    if (shortHeader_) {
        const int64_t ticks = vop.timeIncrement * kTicksPerTemporalReference;
        if (secondsBase_ + ticks < newest_.time) secondsBase_ += 256 * kTicksPerTemporalReference;
        return secondsBase_ + ticks;
    }
    const int64_t elapsed = int64_t{vop.moduloTimeBase} * layer_.timeIncrementResolution;
    if (vop.type == VopType::B) return bSecondsBase_ + elapsed + vop.timeIncrement;
    return secondsBase_ + elapsed + vop.timeIncrement;
}

DirectTiming LayerDecoder::TimingOf(int64_t time, bool topFieldFirst) {
    const auto sincePast = [&](int64_t t) {
        return static_cast<int>(std::clamp<int64_t>(t - past_.time, 1, INT32_MAX));
    };
    DirectTiming timing{sincePast(time), sincePast(newest_.time)};
    if (timing.trd <= timing.trb) timing = {};
    if (framePeriod_ == 0 || timing.trd <= framePeriod_) framePeriod_ = timing.trb;
    timing.framePeriod = framePeriod_;
    timing.topFieldFirst = topFieldFirst;
    return timing;
}

LayerDecoder::Result LayerDecoder::Decode(const VopHeader& vop, const BitReader& bits) {
    const int64_t time = TimeOf(vop);
    // Such a VOP only keeps the place of one that was packed into an earlier sample.
    if (!vop.coded && (time == spare_.time || time == past_.time || time == newest_.time)) return {};
    if (vop.type != VopType::B && !shortHeader_) {
        bSecondsBase_ = secondsBase_;
        secondsBase_ = time - vop.timeIncrement;
    }

    Result result;
    Frame& frame = vop.type == VopType::B || layer_.sprite.mode == SpriteMode::Static ? spare_ : newest_;
    if (layer_.sprite.mode == SpriteMode::Static) {
        result = DecodeStaticSprite(vop, bits);
    } else if (vop.type == VopType::B) {
        if (anchorCount_ < 2) return {};
        result = DecodeInto(frame, vop, bits, TimingOf(time, vop.topFieldFirst));
        result.due = &frame;
    } else {
        std::swap(past_, newest_);
        result = DecodeInto(frame, vop, bits, {});
        if (holding_) result.due = &past_;
        if (shortHeader_) result.due = &frame;
        holding_ = !shortHeader_;
        anchorCount_ = std::min(anchorCount_ + 1, 2);
    }
    frame.type = layer_.sprite.mode == SpriteMode::Static ? VopType::I : vop.type;
    frame.time = time;
    return result;
}

LayerDecoder::Result LayerDecoder::DecodeInto(Frame& frame, const VopHeader& vop, const BitReader& bits,
                                              const DirectTiming& timing) {
    const bool unannouncedSprite = vop.type == VopType::S && layer_.sprite.mode != SpriteMode::Gmc;
    if (!vop.coded || unannouncedSprite) {
        frame.picture = past_.picture;
        if (vop.type != VopType::B) std::ranges::fill(motion_.records, Motion{.notCoded = true});
        return {.decoded = &frame, .damaged = vop.coded};
    }
    const bool withoutPast = anchorCount_ == 0 && vop.type != VopType::B;
    VopDecoder decoder(
        {layer_, shortHeader_, past_.picture, newest_.picture, frame.picture, motion_, timing, withoutPast}, vop, bits);
    const bool intact = decoder.Decode();
    return {.decoded = &frame, .damaged = !intact, .bytesUsed = decoder.BytesUsed()};
}

LayerDecoder::Result LayerDecoder::DecodeStaticSprite(const VopHeader& vop, const BitReader& bits) {
    if (vop.type == VopType::I) return {.damaged = vop.coded && DecodeInto(newest_, vop, bits, {}).damaged};
    if (vop.type == VopType::S && vop.coded) {
        const Warp warp(layer_, vop);
        for (Position at; at.row < MacroblocksFor(layer_.height); at.Advance(MacroblocksFor(layer_.width))) {
            warp.Predict(newest_.picture, at, spare_.picture.Macroblock(at.column, at.row));
        }
    }
    return {.decoded = &spare_, .due = &spare_, .damaged = vop.type != VopType::S};
}

const Frame* LayerDecoder::TakeHeld() {
    return std::exchange(holding_, false) ? &newest_ : nullptr;
}

void LayerDecoder::Restart() {
    anchorCount_ = 0;
    holding_ = false;
    past_.time = newest_.time = spare_.time = -1;
}

}  // namespace qre::mpeg4
