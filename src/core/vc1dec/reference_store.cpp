/*
 * Chooses the buffer a frame is decoded into and the references it predicts from, with tables that
 * adjust the references' samples. Assign must see the frames in decoding order, since it moves
 * last_ to previous_ at each reference frame. Both fields of a frame share one buffer, and the
 * second may also refer to the first.
 */
#include "core/vc1dec/reference_store.h"

#include <algorithm>
#include <numeric>

namespace qre::vc1 {
namespace {

// Makes `map` apply the two functions after whatever it did before.
template <class Luma, class Chroma>
void Compose(std::optional<SampleMap>& map, Luma luma, Chroma chroma) {
    // Starts from the identity, so each entry holds the result for its index so far, and applying
    // a function to the entries appends it. An entry 100 that became 110 is mapped on from 110.
    // Values are clamped at each step, so the order of the steps matters.
    if (!map) {
        map.emplace();
        std::iota(map->luma.begin(), map->luma.end(), 0);
        map->chroma = map->luma;
    }
    for (uint8_t& sample : map->luma) sample = static_cast<uint8_t>(std::clamp(luma(sample), 0, 255));
    for (uint8_t& sample : map->chroma) sample = static_cast<uint8_t>(std::clamp(chroma(sample), 0, 255));
}

// SMPTE 421M 8.3.8.
void CompensateIntensity(std::optional<SampleMap>& map, IntensityCompensation intensity) {
    // The shift is a signed field of six bits: 63 means -1. Scale 32 with shift 0 changes nothing,
    // as (64 * s + 32) >> 6 is s. Scale 0 inverts: with shift 0, luma 0 becomes 255 and 255
    // becomes 0.
    const int signedShift = intensity.shift > 31 ? intensity.shift - 64 : intensity.shift;
    const bool inverts = intensity.scale == 0;
    const int scale = inverts ? -64 : intensity.scale + 32;
    const int shift = 64 * (inverts ? 255 - 2 * signedShift : signedShift);
    Compose(
        map, [=](int sample) { return (scale * sample + shift + 32) >> 6; },
        [=](int sample) { return (scale * (sample - 128) + 128 * 64 + 32) >> 6; });
}

// 8.3.4.11: a reference takes the range of the picture that follows it.
void MatchRange(Reference& reference, bool reduced) {
    if (reference.rangeReduced == reduced) return;
    // Scales around the middle value 128: reducing turns 200 into 164, expanding turns 164 back
    // into 200. The frame's samples stay untouched, as the change goes into the maps of both
    // fields.
    const auto rescale = [reduced](int sample) { return 128 + (reduced ? (sample - 128) >> 1 : (sample - 128) * 2); };
    for (auto& map : reference.maps) Compose(map, rescale, rescale);
}

}  // namespace

void ReferenceStore::Forget() {
    previous_ = {};
    last_ = {};
}

void ReferenceStore::FillGaps(int width, int height) {
    // A reference that is missing or of another size gets a stand-by frame, which both may share.
    // Prediction thus finds a frame of the right size even after Forget or a change of dimensions.
    const auto fits = [=](const SharedFrame& frame) {
        return frame && frame->Width() == width && frame->Height() == height;
    };
    for (Reference* reference : {&previous_, &last_}) {
        if (fits(reference->frame)) continue;
        if (!fits(grey_)) grey_ = std::make_shared<FrameBuffer>(width, height);
        *reference = {.frame = grey_};
    }
}

Reference ReferenceStore::Assign(FrameDescriptor& descriptor) {
    const EntryPoint& entry = descriptor.Stream().entry;
    const PictureHeader& frame = descriptor.FrameHeader();
    FillGaps(entry.width, entry.height);
    if (frame.type == PictureType::Skipped) {
        // A skipped picture repeats the last reference without taking a buffer. It has no motion
        // of its own, which hasMotion records.
        previous_ = last_;
        last_.hasMotion = false;
        last_.maps = {};
        return last_;
    }

    Reference current{pool_.Take(entry.width, entry.height), frame.coding, frame.rangeReduced, /*hasMotion=*/true};
    current.frame->Restart();
    if (frame.IsReference()) {
        // A reference frame predicts from the latest reference alone, so last_ is emptied until
        // the end. Other frames leave both in place, the older in previous_ and the newer in
        // last_.
        previous_ = std::move(last_);
        last_ = {};
        MatchRange(previous_, frame.rangeReduced);
    }
    for (CodedPicture& picture : descriptor.Pictures()) {
        // A compensated field stays so for all later pictures. For a second field, the other parity is its own frame's.
        const PictureHeader& header = picture.Header();
        for (const bool bottom : {false, true}) {
            if (!header.intensity[bottom]) continue;
            // If the second field is the bottom one, compensation for the top field goes to the
            // current frame and that for the bottom field to previous_.
            Reference& owner = header.secondField && bottom != header.IsBottomField() ? current : previous_;
            CompensateIntensity(owner.maps[bottom], *header.intensity[bottom]);
        }
        picture.references = {previous_, last_};
        picture.current = current;
    }
    // Stored after the loop, so that last_ includes the maps a second field has put on its own
    // frame.
    if (frame.IsReference()) last_ = current;
    return current;
}

}  // namespace qre::vc1
