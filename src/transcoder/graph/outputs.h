// Setting up the outputs of a graph and the writers of their streams. Failures are thrown as `Failure`.
#pragma once

#include "api/media_socket.h"
#include "transcoder/graph/graph.h"

namespace dazud::kestrune {

/// The output of a socket: a multiplexer, a bare stream, or neither when the application pulls. Nothing is opened.
Output createOutput(const MediaSocket& socket, int32_t socketIndex);

/// The writer of one stream of `output`. The sample format of linear PCM becomes one that the container can hold.
Writer createWriter(Output& output, int32_t streamIndex, RefPtr<codecs::StreamInfo> description);

/// Creates the files and opens the multiplexers, once all filters are open.
void openOutputs(Graph& graph);

}  // namespace dazud::kestrune
