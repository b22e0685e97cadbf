/*
 * Decodes the pictures of all layers and keeps the references and the clock that they depend on.
 * Decode finds or makes the references, advances the clock, hands a PictureContext to the picture
 * decoder and then stores the result in its layer. Frames come from a shared pool in which the use
 * count alone tells whether one is free, so holding a pointer is what protects a picture.
 */
#include "core/h263/sequence_decoder.h"

#include <utility>

#include "core/h263/resampling.h"

namespace qre::h263 {

bool SequenceDecoder::Supports(const PictureHeader& header) const {
    if (header.options.arithmeticCoding || header.options.slices || header.reducedResolution) return false;
    if (!header.selectedReference) return true;
    // A selected reference is accepted only if it is the one that Decode would use anyway. Ask
    // before decoding, which moves these values on.
    const int previous =
        header.type == PictureType::B ? clock_.older.temporalReference : layers_[header.layer].temporalReference;
    return *header.selectedReference == previous;
}

std::optional<DecodedPictures> SequenceDecoder::Decode(BitReader& bits, const PictureHeader& header, bool flv) {
    const bool isB = header.type == PictureType::B;
    Layer& layer = layers_[header.layer];
    // A B picture is predicted from the last two pictures of its reference layer, any other from
    // the latest of its own.
    Layer& source = isB ? layers_[header.referenceLayer] : layer;
    FramePtr backward;
    if (isB || header.layer != kBaseLayer) {
        backward = BackwardReference(header);
        if (!backward || (header.type == PictureType::EP && !layer.newer.frame)) return std::nullopt;
    }
    const FramePtr forward = ForwardReference(isB ? source.older.frame : source.newer.frame, header);

    // AdvanceClock replaces the newest instant and the period, but the B part of a PB picture is
    // timed from the former ones.
    const Clock before = clock_;
    DecodedPictures decoded{.picture = {TakeFrame(header.size), FrameType::P, AdvanceClock(header)}};
    Picture& picture = decoded.picture;
    PictureContext context{.target = picture.frame.get(),
                           .forward = forward.get(),
                           .backward = backward.get(),
                           .motion = &source.motion,
                           .hasGobHeaders = !flv};
    if (header.type == PictureType::I) picture.type = FrameType::I;
    if (isB) {
        picture.type = FrameType::B;
        // Distances in ticks, whereas a PB picture below gives them in clock steps.
        context.trb = picture.ticks - clock_.older.ticks;
        context.trd = clock_.newer.ticks - clock_.older.ticks;
    } else if (header.HasBPart()) {
        decoded.bPart = {TakeFrame(header.size), FrameType::P, before.newer.ticks + header.trb * before.period};
        context.bPart = decoded.bPart->frame.get();
        context.trb = header.trb;
        context.trd = header.StepsSince(before.newer.temporalReference);
    }
    picture.damaged = !pictureDecoder_.Decode(bits, header, context);
    if (decoded.bPart) decoded.bPart->damaged = picture.damaged;

    // B and disposable pictures never become references. A damaged picture does, so that decoding
    // can go on.
    if (!isB && header.type != PictureType::Disposable) {
        picture.frame->Extend();
        layer.older = std::exchange(layer.newer, picture);
        layer.temporalReference = header.temporalReference;
    }
    return decoded;
}

SequenceDecoder::FramePtr SequenceDecoder::TakeFrame(Vector size) {
    for (const FramePtr& frame : pool_) {
        if (frame.use_count() == 1 && frame->Size() == size) return frame;
    }
    // The free frames left here all have another size, so a change of size does not leave old ones
    // in the pool.
    std::erase_if(pool_, [](const FramePtr& frame) { return frame.use_count() == 1; });
    return pool_.emplace_back(std::make_shared<Frame>(size.x, size.y));
}

// `earlier`, in the picture's size and shape; a blank frame in the place of a missing one.
SequenceDecoder::FramePtr SequenceDecoder::ForwardReference(const FramePtr& earlier, const PictureHeader& header) {
    if (earlier && earlier->Size() == header.size && !header.warp) return earlier;
    const bool intra = header.type == PictureType::I || header.type == PictureType::EI;
    // Made anew rather than taken from the pool, whose frames still hold old samples. An intra
    // picture needs no resampling.
    if (!earlier || intra) return std::make_shared<Frame>(header.size.x, header.size.y);
    FramePtr resampled = TakeFrame(header.size);
    ResampleReference(*earlier, *resampled, header.warp.value_or(Warp{}), header.rounding);
    return resampled;
}

// The reference layer's latest picture in the picture's size, or null.
SequenceDecoder::FramePtr SequenceDecoder::BackwardReference(const PictureHeader& header) {
    const FramePtr& lower = layers_[header.referenceLayer].newer.frame;
    if (!lower || lower->Size() == header.size) return lower;
    if (header.type == PictureType::B) return nullptr;
    FramePtr upsampled = TakeFrame(header.size);
    return UpsampleReferenceLayer(*lower, *upsampled) ? upsampled : nullptr;
}

int64_t SequenceDecoder::AdvanceClock(const PictureHeader& header) {
    const Instant base = header.type == PictureType::B ? clock_.older : clock_.newer;
    // The mask in StepsSince handles the wrap: from 250 to 3 it is 9 steps. The first picture
    // after a restart gets tick 0.
    const int64_t steps = clock_.started ? header.StepsSince(base.temporalReference) : 0;
    const Instant now{header.temporalReference, base.ticks + steps * clock_.period};
    if (header.type != PictureType::B && header.layer == kBaseLayer) clock_.older = std::exchange(clock_.newer, now);
    clock_.started = true;
    // Set after `now` is computed, so a new period counts only from the next picture on.
    clock_.period = header.clockPeriod;
    return now.ticks;
}

}  // namespace qre::h263
