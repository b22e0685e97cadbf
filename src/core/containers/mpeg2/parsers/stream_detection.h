// Recognises the kind of a stream from its first bytes.
#pragma once

#include "core/containers/base/splitter.h"
#include "core/containers/mpeg2/parsers/buffered_reader.h"

namespace qre {

/// `Unknown` if nothing is recognised. Only peeks. When the caller `expected` a transport stream, its packets are
/// looked for behind leading junk before anything that the junk might look like.
SystemStreamType DetectSystemStreamType(BufferedReader& reader, SystemStreamType expected = SystemStreamType::Unknown);

}  // namespace qre
