/*
 * Codes one VOP, macroblock by macroblock, from motion that is mostly decided beforehand; only
 * B-VOPs search for vectors here. `Encode` drives the loop: it codes a macroblock, asks the rate
 * control for the next quantiser, and starts a new video packet when the present one is full. What
 * a macroblock changes in the stream and the quantiser is gathered in `state_`, so that it can be
 * undone and coded again in another packet. Partition 0 goes on from the caller's writer and is
 * handed back to it at the end.
 */
#include "core/mpeg4/encoder/vop_encoder.h"

#include "core/mpeg4/encoder/headers.h"

namespace qre::mpeg4 {
namespace {

constexpr int kDirectBias = 3;  // Times the quantiser.
// Times the quantiser: a short-header macroblock whose motion costs less codes no luma block.
constexpr int kShortHeaderLumaThreshold = 20;

void Write(BitWriter& bits, CodeWord word) {
    bits.Write(word.bits, word.length);
}

}  // namespace

VopEncoder::VopEncoder(const VopSlice& slice, BitWriter& bits)
    : slice_(slice),
      vop_(slice.vop),
      output_(bits),
      shortHeader_(slice.params.short_video_header != 0),
      partitioned_(slice.layer.dataPartitioned && vop_.type != VopType::B),
      texture_(slice.layer, vop_, shortHeader_),
      references_{Compensator(slice.past, slice.layer.quarterSample, vop_.roundingType),
                  Compensator(slice.future, slice.layer.quarterSample, false)},
      packetStartBits_(static_cast<int64_t>(bits.Position())),
      overlapsPackets_(partitioned_ && !slice.layer.obmcDisable && !slice.layer.resyncMarkerDisable &&
                       vop_.type != VopType::I) {
    // The second and third partitions are collected in one half of the space each, until the
    // packet ends and they are joined to the first.
    const size_t half = slice.partitionSpace.size() / 2;
    state_.partitions = {bits, BitWriter(slice.partitionSpace.first(half)), BitWriter(slice.partitionSpace.last(half))};
    // Both start alike, so the first macroblock signals no change of the quantiser.
    state_.quant = state_.nextQuant = static_cast<int>(vop_.quant);
    if (vop_.type == VopType::S) warp_.emplace(slice.layer, vop_);
    if (vop_.type != VopType::B) return;
    // The order matters: `ChooseBidirectional` indexes the searches by direction, 0 for the past
    // and 1 for the future.
    searches_.emplace_back(SearchSettings{slice.params, slice.source, slice.past, slice.ranges[0], state_.quant});
    searches_.emplace_back(SearchSettings{slice.params, slice.source, slice.future, slice.ranges[1], state_.quant});
}

void VopEncoder::Encode() {
    const MotionField& field = slice_.motion;
    const auto packetIsFull = [&] {
        return !slice_.layer.resyncMarkerDisable && BitsWritten() - packetStartBits_ > slice_.params.videoPacketLength;
    };
    if (slice_.rateControl != nullptr) slice_.rateControl->StartVop(vop_.type);
    for (; at_.index < field.Count(); at_.Advance(field.mbWidth)) {
        if (shortHeader_) StartGobIfDue();
        // A packet cannot begin with a macroblock of no bits: a decoder would meet its header too early or too late.
        const bool hasBits = vop_.type != VopType::B || !field.records[at_.index].notCoded;
        if (hasBits && packetIsFull()) EndPacket();
        if (slice_.layer.resyncMarkerDisable) {
            CodeMacroblock();
        } else {
            // Whether a macroblock fits shows only once it is coded. With a limit of 1000 bits,
            // 950 used and a macroblock of 80, the macroblock is undone and opens the next packet.
            const Undo before = Save();
            CodeMacroblock();
            // The first macroblock of a packet is kept however long it is, since a new packet
            // would not make room for it.
            if (hasBits && packetIsFull() && at_.index > at_.packetStart) {
                Restore(before);
                EndPacket();
                // Saved after the packet's header is written, so that going back to this point
                // keeps the header.
                previous_ = Save();
                CodeMacroblock();
            } else {
                previous_ = before;
            }
        }
        quantSum_ += state_.quant;
        if (slice_.rateControl != nullptr && steersQuant_) {
            // The new quantiser waits in `nextQuant` until a macroblock that can signal it is
            // coded.
            state_.nextQuant = slice_.rateControl->UpdateMacroblock(BitsWritten(), state_.quant, vop_.type);
        }
    }

    ClosePartitions();
    output_ = Partition(0);
    if (shortHeader_) return output_.AlignToByte();
    WriteStuffing(output_);
}

int64_t VopEncoder::BitsWritten() const {
    const auto& [first, second, third] = state_.partitions;
    return static_cast<int64_t>(first.Position() + second.Position() + third.Position());
}

void VopEncoder::ClosePartitions() {
    if (!partitioned_) return;
    // The marker tells a decoder where the first partition ends. It goes in before the other two
    // are appended, and their writers then start again empty.
    Write(Partition(0), vop_.type == VopType::I ? kDcMarker : kMotionMarker);
    const size_t half = slice_.partitionSpace.size() / 2;
    for (const int index : {1, 2}) {
        Partition(0).Append(Partition(index));
        Partition(index) = BitWriter(slice_.partitionSpace.subspan((index - 1) * half, half));
    }
}

VopEncoder::Undo VopEncoder::Save() const {
    // The motion record is saved too, because coding can turn it into an intra or a not-coded one.
    return {state_, slice_.motion.records[at_.index], at_, quantSum_};
}

// The reconstruction is not taken back: both callers code the macroblock again, which overwrites
// its samples.
void VopEncoder::Restore(const Undo& undo) {
    state_ = undo.state;
    slice_.motion.records[undo.at.index] = undo.motion;
    at_ = undo.at;
    quantSum_ = undo.quantSum;
}

void VopEncoder::EndPacket() {
    // In the first column the packet's last macroblock ended a row, so it has no neighbour on the
    // right whose vector it could have used.
    if (overlapsPackets_ && previous_ && at_.column > 0) RecodeLastOfPacket();
    StartPacket();
}

// With data partitioning a decoder overlaps a packet's macroblocks before it has read the next packet, so the last
// one lends itself its own vector on the right: it is coded again as that decoder predicts it.
void VopEncoder::RecodeLastOfPacket() {
    const Position at = at_;
    // Kept aside because `Restore` brings back the older value, while the rate control has already
    // chosen the one for the next macroblock.
    const int nextQuant = state_.nextQuant;
    Motion& next = slice_.motion.records[at.index];
    const Motion kept = next;
    Restore(*previous_);
    // While the neighbour on the right counts as intra, the overlap takes the macroblock's own
    // vector in its place.
    next = {.mode = MotionMode::Intra};
    CodeMacroblock();
    // `Restore` took the sum back to before this macroblock, so its quantiser is added again.
    quantSum_ += state_.quant;
    state_.nextQuant = nextQuant;
    next = kept;
    at_ = at;
    previous_.reset();
}

void VopEncoder::StartPacket() {
    // The partitions are joined first, as the new header follows them in partition 0. The bits are
    // counted after that, so the header weighs on the new packet.
    ClosePartitions();
    packetStartBits_ = BitsWritten();
    at_.packetStart = at_.index;
    state_.predictors = {};

    BitWriter& bits = Partition(0);
    WriteStuffing(bits);
    bits.Write(1, ResyncMarkerLength(vop_));
    bits.Write(at_.index, slice_.motion.NumberBits());
    // The header carries the quantiser in force, not the next one: the first macroblock still
    // signals its change from this value.
    bits.Write(state_.quant, 5);
    bits.WriteFlag(false);  // header_extension_code
}

void VopEncoder::StartGobIfDue() {
    const int rows = slice_.motion.RowsInGob();
    // The first GOB has no header of its own. With two rows in a GOB, the headers come at the
    // start of rows 2, 4 and so on, and row 4 begins GOB 2.
    if (slice_.params.resyncEnable == 0 || at_.index == 0 || at_.column != 0 || at_.row % rows != 0) return;
    at_.packetStart = at_.index;
    BitWriter& bits = Partition(0);
    bits.AlignToByte();
    Write(bits, kGobResyncMarker);
    bits.Write(at_.row / rows, 5);
    bits.Write(0, 2);  // gob_frame_id
    bits.Write(state_.quant, 5);
}

void VopEncoder::CodeMacroblock() {
    source_ = slice_.source.Macroblock(at_.column, at_.row);
    target_ = slice_.reconstruction.Macroblock(at_.column, at_.row);
    if (vop_.type == VopType::B) return CodeBidirectional();
    if (vop_.type == VopType::I || slice_.motion.records[at_.index].mode == MotionMode::Intra) return CodeIntra();
    CodeInter();
}

// not_coded and mcbpc. `type` is the one without a change of the quantiser.
void VopEncoder::WriteType(int type) {
    // Each type has four codes, one for each chroma pattern, and the next type up is the same one
    // with a change of the quantiser. Chroma pattern 2 with a change gives 4 * (type + 1) + 2.
    const int symbol = 4 * (type + (state_.nextQuant != state_.quant ? 1 : 0)) + texture_.Pattern() % 4;
    if (vop_.type != VopType::I) Partition(0).WriteFlag(false);
    Write(Partition(0), (vop_.type == VopType::I ? h263::kIntraMcbpcCodes : h263::kInterMcbpcCodes)[symbol]);
}

// Has to follow `WriteType`, which finds the change by comparing the two quantisers that are made
// equal here. The difference must be one that the table holds; in I-, P- and S-VOPs the macroblock
// rate control steps by 1.
void VopEncoder::WriteQuantChange(BitWriter& bits) {
    if (state_.nextQuant == state_.quant) return;
    const auto* change = std::ranges::find(h263::kQuantChange, state_.nextQuant - state_.quant);
    bits.Write(static_cast<uint32_t>(change - h263::kQuantChange.begin()), 2);
    state_.quant = state_.nextQuant;
}

void VopEncoder::CodeIntra() {
    // Also reached from `CodeInter`, where the record still holds vectors that later macroblocks
    // must not be predicted from.
    slice_.motion.records[at_.index] = {.mode = MotionMode::Intra};
    texture_.CodeIntraMacroblock(at_, state_.nextQuant, source_, target_);
    WriteType(h263::kIntra);
    if (!shortHeader_) Partition(1).WriteFlag(texture_.AcPrediction());
    Write(Partition(1), h263::kCbpyCodes[texture_.Pattern() / 4]);

    // In an I-VOP the DCs belong to the first partition, otherwise to the second, and the
    // quantiser change goes with them.
    BitWriter& dcPartition = Partition(vop_.type == VopType::I ? 0 : 1);
    WriteQuantChange(dcPartition);
    if (partitioned_) texture_.WriteIntraDcs(dcPartition);
    if (slice_.layer.interlaced) Partition(0).WriteFlag(texture_.FieldDct());
    texture_.WriteIntraBlocks(Partition(2));
}

void VopEncoder::CodeInter() {
    Motion& motion = slice_.motion.records[at_.index];
    const bool global = motion.mode == MotionMode::Global;
    if (global) {
        // Global motion needs `warp_`, which exists in S-VOPs only.
        warp_->Predict(slice_.past, at_, target_);
    } else if (slice_.layer.obmcDisable) {
        references_[0].Predict(motion, at_, target_);
    } else {
        references_[0].PredictOverlapped(slice_.motion, at_, target_);
    }
    const bool keepsQuant = state_.nextQuant == state_.quant;
    // A planned skip is dropped when the quantiser is to change or is finer than the VOP's, and
    // the texture is then looked at after all. The prediction is already in the reconstruction, so
    // a skip needs one flag and nothing else.
    const bool skipped = motion.notCoded && keepsQuant && state_.quant >= static_cast<int>(vop_.quant);
    // In an S-VOP the flag stands for global motion without texture, so such a record stays global
    // rather than becoming a still copy.
    motion.notCoded = skipped && !global;
    if (skipped) return Partition(0).WriteFlag(true);

    const bool cheap = shortHeader_ && !slice_.motionCosts.empty() &&
                       slice_.motionCosts[at_.index] < kShortHeaderLumaThreshold * state_.nextQuant;
    texture_.CodeInterTexture(at_, state_.nextQuant, source_, target_, !cheap);
    // Nothing of the macroblock has been written yet, so it can still become intra. That path
    // works from the source and overwrites the reconstruction.
    if (texture_.DcClipped()) return CodeIntra();
    const bool still = motion.mv == Motion().mv && motion.fieldMv == Motion().fieldMv;
    // A decoder overlaps what is not coded, but not what is predicted by fields.
    const bool predictsAlike = slice_.layer.obmcDisable || motion.mode != MotionMode::Field;
    // A macroblock without levels or motion is skipped after all. Not with B-VOPs, which copy the
    // past wherever the record says not coded, nor in S-VOPs, where the flag would mean global
    // motion.
    if (!warp_ && slice_.params.bFrames == 0 && texture_.Pattern() == 0 && still && predictsAlike && keepsQuant) {
        motion = {.notCoded = true};
        return Partition(0).WriteFlag(true);
    }

    WriteType(motion.mode == MotionMode::FourVectors ? h263::kInter4V : h263::kInter);
    if (warp_ && motion.mode != MotionMode::FourVectors) Partition(0).WriteFlag(global);  // mcsel
    // Inter macroblocks use the luma pattern's complement: all four blocks coded is index 0, none
    // is 15.
    Write(Partition(1), h263::kCbpyCodes[15 - texture_.Pattern() / 4]);
    WriteQuantChange(Partition(1));
    if (slice_.layer.interlaced) {
        if (texture_.Pattern() != 0) Partition(0).WriteFlag(texture_.FieldDct());
        if (!global && motion.mode != MotionMode::FourVectors) Partition(0).WriteFlag(motion.mode == MotionMode::Field);
    }
    if (!global) WriteVectors(motion);
    texture_.WriteInterBlocks(Partition(2));
}

void VopEncoder::WriteVectors(const Motion& motion) {
    if (motion.mode == MotionMode::Field) {
        for (const uint8_t reference : motion.fieldReference) Partition(0).Write(reference, 1);
        // Both field vectors are coded against one frame vector with its vertical part halved: a
        // predictor of y = 6 counts as 3.
        const MotionVector frame = slice_.motion.Predict(at_);
        for (const MotionVector vector : motion.fieldMv)
            WriteVector(vector - MotionVector(frame.x, frame.y / 2), vop_.fcodeForward);
        return;
    }
    for (int block = 0; block < (motion.mode == MotionMode::FourVectors ? 4 : 1); ++block) {
        WriteVector(motion.mv[block] - slice_.motion.Predict(at_, block), vop_.fcodeForward);
    }
}

void VopEncoder::WriteVector(MotionVector difference, uint32_t fcode) {
    const MotionVector wrapped = Wrap(difference, static_cast<int>(fcode));
    const int residualBits = static_cast<int>(fcode) - 1;
    BitWriter& bits = Partition(0);
    for (const int component : {wrapped.x, wrapped.y}) {
        // With fcode 2, -5 gives code (4 >> 1) + 1 = 3, a sign bit of 1 and a residual bit of 0.
        // For 0 the shift keeps -1, so the code is 0 and nothing follows.
        Write(bits, h263::kMvdCodes[((std::abs(component) - 1) >> residualBits) + 1]);
        if (component == 0) continue;
        bits.WriteFlag(component < 0);
        bits.Write(std::abs(component) - 1, residualBits);
    }
}

// Leaves the prediction in the reconstruction.
int VopEncoder::PredictionSad(const std::array<Motion, 2>& motion, BidirectionalType type) {
    // Overwrites the macroblock's reconstruction with each try, so the type that is chosen has to
    // be predicted again before its texture is coded.
    PredictBidirectional(references_, motion, type, at_, target_);
    const Samples a = source_.planes[0];
    const Samples b = target_.planes[0];
    return primitives::BlockCost<uint8_t>().sad[primitives::BlockShape(16, 16)](a.origin, a.stride, b.origin, b.stride);
}

BidirectionalType VopEncoder::ChooseBidirectional(std::array<Motion, 2>& motion) {
    motion = DeriveDirectMotion(slice_.motion.records[at_.index], {}, slice_.timing, slice_.layer.quarterSample);
    // The bias favours direct mode, which has no vectors to search. At quant 10 a SAD of 30 or
    // less settles it without a search.
    const int directCost = PredictionSad(motion, kDirect) - kDirectBias * state_.quant;
    if (directCost <= 0 || slice_.ranges[0].x == 0) return kDirect;

    std::array<Motion, 2> searched;
    std::array<int, 2> costs{};
    int rates = 0;
    for (size_t direction = 0; direction < 2; ++direction) {
        MotionSearch& search = searches_[direction];
        search.SelectMacroblock(at_);
        // The search starts from the vector that `WriteVector` will be given the difference to, so
        // the rate is that of the bits to be written.
        const Match match = search.SearchCandidates({&state_.predictors[direction], 1}, search.ZeroSad());
        searched[direction] = Motion::Whole(match.vector);
        costs[direction] = match.cost;
        rates += search.Rate(match.vector, state_.predictors[direction]);
    }
    // Interpolation pairs the two vectors found separately and pays for both. In a tie direct
    // comes first, then backward, forward and interpolated.
    const int least = std::min({directCost, costs[0], costs[1], PredictionSad(searched, kInterpolate) + rates});
    if (least == directCost) return kDirect;
    motion = searched;
    if (least == costs[1]) return kBackward;
    return least == costs[0] ? kForward : kInterpolate;
}

void VopEncoder::CodeBidirectional() {
    if (at_.column == 0) state_.predictors = {};
    // Cleared before the early returns, so that a macroblock which cannot signal a quantiser does
    // not steer the rate control.
    steersQuant_ = false;
    // Writes no bits at all, which is why `Encode` does not let a packet begin here.
    if (slice_.motion.records[at_.index].notCoded)
        return CopyMacroblock(slice_.past.Macroblock(at_.column, at_.row), target_);

    std::array<Motion, 2> motion;
    const BidirectionalType type = ChooseBidirectional(motion);
    PredictBidirectional(references_, motion, type, at_, target_);
    // A direct macroblock cannot signal a new quantiser, so it keeps the present one and leaves
    // the change pending.
    texture_.CodeInterTexture(at_, type == kDirect ? state_.quant : state_.nextQuant, source_, target_);

    BitWriter& bits = Partition(0);
    const int pattern = texture_.Pattern();
    if (type == kDirect && pattern == 0) return bits.WriteFlag(true);
    bits.Write(pattern == 0 ? 1 : 0, 2);  // modb
    // As many zeros as the type's value, then a one: type 2 is written as 001.
    bits.Write(1, type + 1);
    if (pattern != 0) bits.Write(pattern, kBlockCount);
    steersQuant_ = type != kDirect && pattern != 0;
    if (steersQuant_) {
        bits.WriteFlag(state_.nextQuant != state_.quant);  // dbquant
        // The sign is enough, as the macroblock rate control moves by exactly 2 in a B-VOP.
        if (state_.nextQuant != state_.quant) bits.WriteFlag(state_.nextQuant > state_.quant);
        state_.quant = state_.nextQuant;
    }
    if (slice_.layer.interlaced && pattern != 0) bits.WriteFlag(texture_.FieldDct());
    if (slice_.layer.interlaced && type != kDirect) bits.WriteFlag(false);  // field_prediction

    // Direct motion was derived with a zero correction, and that is what the stream has to say.
    if (type == kDirect) WriteVector({}, 1);
    for (size_t direction = 0; type != kDirect && direction < 2; ++direction) {
        if (!UsesDirection(type, direction)) continue;
        WriteVector(motion[direction].mv[0] - state_.predictors[direction],
                    direction == 0 ? vop_.fcodeForward : vop_.fcodeBackward);
        // Only a direction in use moves its predictor; direct macroblocks leave both as they are.
        state_.predictors[direction] = motion[direction].mv[0];
    }
    texture_.WriteInterBlocks(bits);
}

}  // namespace qre::mpeg4
