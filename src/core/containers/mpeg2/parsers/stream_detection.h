// Recognises the kind of a stream from its first bytes.
#pragma once

#include "core/containers/base/splitter.h"
#include "core/containers/mpeg2/parsers/buffered_reader.h"

namespace qre {

/// `Unknown` if nothing is recognised. Only peeks.
SystemStreamType DetectSystemStreamType(BufferedReader& reader);

}  // namespace qre
