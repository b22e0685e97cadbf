// From sockets to a graph that is ready to run.
#pragma once

#include "api/media_socket.h"
#include "transcoder/graph/graph.h"

namespace dazud::kestrune {

/// Connects the pins, builds a chain for each pair, opens everything and aligns the inputs' times. `graph` holds
/// nothing but the pushed inputs that have revealed their streams. After a `Failure` it is only fit to be destroyed.
void buildGraph(Graph& graph, const MediaSocketList& inputs, const MediaSocketList& outputs, bool autoConnect);

}  // namespace dazud::kestrune
