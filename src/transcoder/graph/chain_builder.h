// Filling the gap between a reader and a writer.
#pragma once

#include "api/media_socket.h"
#include "transcoder/graph/graph.h"

namespace dazud::kestrune {

/// Gives `chain`, which has its reader and writer, the closed filters that turn the one's description into the
/// other's: a decoder, converters and an encoder, as far as they are needed. Equal descriptions mean a copy, unless
/// the output pin asks for re-encoding or an overlay. `pinParams` are the output pin's named parameters, as they are
/// read (settled). Throws a `Failure` when there is no way.
void buildChain(Chain& chain, const ParameterList* pinParams, const MediaSocket& outputSocket);

}  // namespace dazud::kestrune
