// The last look at a stream's headers before they are written: what can be corrected is, with a warning, and what
// cannot fails.
#pragma once

#include <string>

#include "core/base/status.h"
#include "core/syntax/vc1/picture_header.h"

namespace qre::vc1 {

/// Checks and corrects the sequence and entry-point fields in the order of SMPTE 421M's header. `message` holds the
/// text of the last warning or error, if any. `NotInitialized` for a size of 0 or an odd one, a LEVEL above 4 or a
/// range mapping above 7; the fields checked before such an error are corrected.
Status CheckSequenceHeader(StreamParameters& stream, std::u16string& message);

/// PQUANT and whether it is uniform, from PQINDEX as QUANTIZER `mode` says; with the explicit quantiser, as
/// `picture` holds them.
void DeriveQuantizer(PictureHeader& picture, uint32_t mode);

/// Corrects the fields of `picture` that its type does not allow or that lie outside their ranges, each with a
/// warning in `message`, which holds the last. PQUANT is derived again.
void CheckPictureHeader(const StreamParameters& stream, PictureHeader& picture, std::u16string& message);

}  // namespace qre::vc1
