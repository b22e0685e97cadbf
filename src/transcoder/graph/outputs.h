// Setting up the outputs of a graph and the writers of their streams. Failures are thrown as `Failure`.
#pragma once

#include <vector>

#include "api/media_socket.h"
#include "foundation/streams/file_stream.h"
#include "transcoder/graph/graph.h"

namespace dazud::kestrune {

/// The output of a socket: a multiplexer, a bare stream, or neither when the application pulls. Nothing is opened.
Output createOutput(const MediaSocket& socket, int32_t socketIndex);

/// The writer of one stream of `output`. The sample format of linear PCM becomes one that the container can hold.
Writer createWriter(Output& output, int32_t streamIndex, RefPtr<codecs::StreamInfo> description);

/// Creates the files and opens the multiplexers, once all filters are open.
void openOutputs(Graph& graph);

/// Writes out what the buffers of the output files hold, so that all that the job has made is on the disk while it
/// waits for the application. An application's own stream is left to it. Throws the file's error.
void writeOutOutputFiles(const Graph& graph);

/// The output files that the graph has made itself, of every output or only of those that have had no sample yet.
/// Files that existed before are never among them.
enum class WhichOutputs { All, Unwritten };
std::vector<RefPtr<FileStream>> filesCreatedFor(const Graph& graph, WhichOutputs which);

}  // namespace dazud::kestrune
