/*
 * Writes SEI messages, each made of a type, a size and a payload. The public functions describe
 * their payload as a lambda, and PutMessage measures it and then writes it behind its header. The
 * lengths of the timing fields come from the sequence parameter set through FieldLengths, so `sps`
 * must be the one a decoder will have active.
 */
#include "core/h264enc/syntax/sei_writers.h"

#include "core/h264enc/syntax/header_writers.h"

namespace qre::h264::enc {
namespace {

enum class PayloadType : uint8_t { BufferingPeriod = 0, PictureTiming = 1, UserData = 5, RecoveryPoint = 6 };

// These bytes open each user data payload and count towards its size; readers recognise the kind
// of data by them.
constexpr std::array<uint8_t, 16> kUserDataUuid = {0x6B, 0x1E, 0x93, 0xD4, 0x27, 0xA8, 0x4C, 0x51,
                                                   0x9E, 0x3A, 0xF0, 0x75, 0xC2, 0x8D, 0x16, 0xB9};

// Table D-1: NumClockTS by pic_struct.
constexpr std::array<uint8_t, 9> kTimestampCounts = {1, 1, 1, 2, 2, 3, 3, 2, 3};

// 7.3.2.3.1. `putPayload` runs twice: once to be measured.
template <class PutPayload>
void PutMessage(BitWriter& bits, PayloadType type, PutPayload putPayload) {
    // The payload must produce the same bits in both runs, or the size will not match what follows
    // it.
    BitWriter counter;
    putPayload(counter);
    bits.Write(static_cast<uint32_t>(type), 8);
    // Rounded up to cover the padding added at the end: 13 bits count as 2 bytes.
    uint64_t size = (counter.Position() + 7) / 8;
    // A size of 300 is written as 0xFF and 45, and 255 as 0xFF and 0; the byte below 0xFF ends the
    // number.
    for (; size >= 0xFF; size -= 0xFF) bits.Write(0xFF, 8);
    bits.Write(static_cast<uint32_t>(size), 8);
    putPayload(bits);
    if (!bits.IsByteAligned()) PutTrailingBits(bits);
}

HrdParameters FieldLengths(const H264SeqParamSet& sps) {
    // The NAL parameters go first; the standard requires the VCL ones to have equal lengths. With
    // neither, each length is 24 bits, as the standard infers.
    const auto& hrd = sps.vui.nalHrd ? sps.vui.nalHrd : sps.vui.vclHrd;
    return sps.vui_parameters_present_flag && hrd ? *hrd : HrdParameters{{}, 24, 24, 24, 24};
}

void PutTimestamp(BitWriter& bits, const ClockTimestamp& time, int offsetLength) {
    bits.Write(time.ct_type, 2);
    bits.WriteFlag(time.nuit_field_based_flag);
    bits.Write(time.counting_type, 5);
    for (const bool flag : {time.full_timestamp_flag, time.discontinuity_flag, time.cnt_dropped_flag})
        bits.WriteFlag(flag);
    bits.Write(time.n_frames, 8);
    for (const auto& [value, length] : {std::pair{time.seconds, 6}, {time.minutes, 6}, {time.hours, 5}}) {
        // Seconds without minutes give a 1, six bits and a 0, and no flag for the hours. A full
        // timestamp has no flags and sends a missing value as 0.
        if (!time.full_timestamp_flag) bits.WriteFlag(value.has_value());
        if (!time.full_timestamp_flag && !value) break;
        bits.Write(value.value_or(0), length);
    }
    bits.Write(time.time_offset, offsetLength);
}

}  // namespace

void PutUserDataSEI(BitWriter& bits, std::span<const uint8_t> data) {
    PutMessage(bits, PayloadType::UserData, [&](BitWriter& payload) {
        payload.WriteBytes(kUserDataUuid);
        payload.WriteBytes(data);
    });
}

void PutBufferingPeriodSEI(BitWriter& bits, const H264SeqParamSet& sps, std::span<const InitialCpbRemoval> nal,
                           std::span<const InitialCpbRemoval> vcl) {
    const int length = FieldLengths(sps).initial_cpb_removal_delay_length;
    PutMessage(bits, PayloadType::BufferingPeriod, [&](BitWriter& payload) {
        payload.WriteUe(sps.seq_parameter_set_id);
        // No counts are written: a decoder takes them from the parameter set, so the entries must
        // agree with `sps`.
        for (const auto removals : {nal, vcl}) {
            for (const InitialCpbRemoval& removal : removals) {
                payload.Write(removal.delay, length);
                payload.Write(removal.offset, length);
            }
        }
    });
}

Status PutPicTimingSEI(BitWriter& bits, const H264SeqParamSet& sps, const PictureTiming& timing) {
    // Checked before anything is written; it also bounds the table lookup below. A missing
    // pic_struct passes as 0.
    if (timing.pic_struct.value_or(0) >= kTimestampCounts.size()) return Status::Failed;
    const HrdParameters lengths = FieldLengths(sps);
    PutMessage(bits, PayloadType::PictureTiming, [&](BitWriter& payload) {
        if (timing.delays) {
            payload.Write(timing.delays->cpb_removal_delay, lengths.cpb_removal_delay_length);
            payload.Write(timing.delays->dpb_output_delay, lengths.dpb_output_delay_length);
        }
        // Leaves only the lambda; PutMessage still finishes the message.
        if (!timing.pic_struct) return;
        payload.Write(*timing.pic_struct, 4);
        for (const auto& timestamp : std::span(timing.timestamps).first(kTimestampCounts[*timing.pic_struct])) {
            payload.WriteFlag(timestamp.has_value());
            if (timestamp) PutTimestamp(payload, *timestamp, lengths.time_offset_length);
        }
    });
    return Status::Ok;
}

void PutRecoveryPointSEI(BitWriter& bits, const RecoveryPoint& point) {
    PutMessage(bits, PayloadType::RecoveryPoint, [&](BitWriter& payload) {
        // A count of 0 takes one bit, so the payload has 5 bits: size 1, with three trailing bits.
        payload.WriteUe(point.recovery_frame_cnt);
        payload.WriteFlag(point.exact_match_flag);
        payload.WriteFlag(point.broken_link_flag);
        payload.Write(point.changing_slice_group_idc, 2);
    });
}

}  // namespace qre::h264::enc
