// Writes small CAVLC streams by hand, for what no encoder at hand produces.
#pragma once

#include "decoding.h"

namespace qre::h264::testbed {

/// A NAL unit from `syntax`: bit strings and "ue:N", "se:N" or "uBITS:N", with spaces between. "pcm:COUNTxVALUE" aligns
/// and then repeats a byte. The stop bit is added.
Bytes Unit(uint8_t header, const std::string& syntax);

struct SequenceLayout {
    int width = 1;  ///< In macroblocks.
    int mapUnitRows = 1;
    bool interlaced = false;
    bool gapsAllowed = false;
    int profile = 66;
    int level = 30;
    std::string sampleFormat;  ///< What the High profiles have after seq_parameter_set_id.
    std::string vui = "0";     ///< With its flag.
    std::string sliceGroups = "ue:0";
};

/// frame_num has 4 bits, and pic_order_cnt_lsb 8.
struct SliceLayout {
    int type = 2;
    bool idr = false;
    bool reference = true;
    int frameNum = 0;
    int order = 0;
    std::string structure;  ///< In an interlaced sequence: field_pic_flag and bottom_field_flag.
    int firstMacroblock = 0;
    std::string lists = "0 0";  ///< Of a P slice: from num_ref_idx_active_override_flag on.
    std::string marking = "0";
    int qp = 26;
    std::string deblocking = "ue:1";
};

inline constexpr int kSliceP = 0;

/// An SPS with three reference frames, and its PPS.
Bytes Sequence(const SequenceLayout& layout = {});
Bytes Slice(const SliceLayout& layout, const std::string& data);
/// The I_PCM macroblock of an I slice whose 4:2:0 samples are all `value`.
std::string Flat(int value);

}  // namespace qre::h264::testbed
