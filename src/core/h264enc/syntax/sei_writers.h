// Four messages of supplemental enhancement information (H.264 Annex D). The encoder itself sends none.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "bitstream/bit_writer.h"
#include "core/base/status.h"
#include "core/syntax/h264/sps.h"

namespace qre::h264::enc {

/// D.1.1, for one coded picture buffer.
struct InitialCpbRemoval {
    uint32_t delay = 0;
    uint32_t offset = 0;
};

/// D.1.2. Without `full_timestamp_flag`, each unit of time is sent only if it and the smaller ones have a value.
struct ClockTimestamp {
    int ct_type = 0;
    bool nuit_field_based_flag = false;
    int counting_type = 0;
    bool full_timestamp_flag = false;
    bool discontinuity_flag = false;
    bool cnt_dropped_flag = false;
    int n_frames = 0;
    std::optional<int> seconds;
    std::optional<int> minutes;
    std::optional<int> hours;
    int32_t time_offset = 0;
};

/// D.1.2.
struct PictureTiming {
    struct Delays {
        uint32_t cpb_removal_delay = 0;
        uint32_t dpb_output_delay = 0;
    };
    std::optional<Delays> delays;
    std::optional<unsigned> pic_struct;
    std::array<std::optional<ClockTimestamp>, 3> timestamps;
};

/// D.1.7.
struct RecoveryPoint {
    int recovery_frame_cnt = 0;
    bool exact_match_flag = false;
    bool broken_link_flag = false;
    int changing_slice_group_idc = 0;
};

// Each writes one sei_message(), at a byte boundary. Field lengths come from the HRD parameters of `sps`, if it has
// any.
void PutUserDataSEI(BitWriter& bits, std::span<const uint8_t> data);
/// `nal` and `vcl` are empty, or have an entry for each schedule.
void PutBufferingPeriodSEI(BitWriter& bits, const H264SeqParamSet& sps, std::span<const InitialCpbRemoval> nal,
                           std::span<const InitialCpbRemoval> vcl);
/// `Failed`, with nothing written, for a pic_struct above 8.
Status PutPicTimingSEI(BitWriter& bits, const H264SeqParamSet& sps, const PictureTiming& timing);
void PutRecoveryPointSEI(BitWriter& bits, const RecoveryPoint& point);

}  // namespace qre::h264::enc
