// Codes rows of macroblocks, each as one slice (ISO/IEC 13818-2, 6.2.4 and 6.2.5).
#pragma once

#include "bitstream/bit_writer.h"
#include "core/mpeg2video/encoder/picture_job.h"

namespace qre::mpeg2 {

/// The rows that one thread codes.
struct Band {
    int firstRow = 0;
    int endRow = 0;
    BitWriter bits;
    int intraCount = 0;
    int64_t intraAcBits = 0;      ///< Of the AC coefficients of intra blocks: what a coarser quantiser would spare.
    bool intraLevelsCut = false;  ///< An intra level passed the largest that the syntax codes, and was cut.
    int fieldDctBalance = 0;      ///< Macroblocks with field DCT, less those with frame DCT.
};

/// The most bytes that the slices of `job` can take, whatever their content.
size_t MostSliceBytes(const PictureJob& job);

/// Writes only the band's own rows of the job's records and reconstruction.
void EncodeRows(const PictureJob& job, Band& band);

}  // namespace qre::mpeg2
