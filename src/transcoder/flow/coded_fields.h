// H.264 may code a picture as two fields, each in an access unit, and so a sample, of its own. A stopped copy keeps
// both fields of its last picture; the slice headers tell the second field from a picture of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/syntax/h264/pps.h"

namespace dazud::kestrune {

/// Follows the fields of an H.264 stream, sample by sample in the order of decoding.
class CodedFields {
public:
    /// `lengthSize` 0 for a byte stream (ITU-T H.264, Annex B), else the length before each NAL unit of MP4's framing;
    /// `configuration` the "avcC" record of that framing, whose parameter sets come before any sample's, or empty.
    CodedFields(int lengthSize, std::span<const uint8_t> configuration);

    enum class Picture { Unknown, Frame, FirstField, SecondField };
    /// What the next sample codes; Unknown where its slices cannot be read with the parameter sets so far.
    Picture note(std::span<const uint8_t> sample);

private:
    struct OpenField {
        int frameNum = 0;
        bool bottom = false;
        bool reference = false;
    };

    void addParameterSet(const qre::h264::NalUnit& unit);

    int lengthSize_ = 0;
    qre::h264::ParameterSets sets_;
    std::optional<OpenField> open_;  ///< A first field that waits for its second.
};

}  // namespace dazud::kestrune
