// Setting up the inputs of a graph and the readers of their streams. Failures are thrown as `Failure`.
#pragma once

#include "api/media_socket.h"
#include "transcoder/graph/graph.h"

namespace dazud::kestrune {

/// Gives a socket that has no pins, but a file or a stream, a pin for each stream in it, as findings that another file
/// or stream forgets. An application's stream is opened for the probe and stays open for the job: the result holds
/// it, and the stream to read it through, which for one that cannot seek gives the probed bytes again. Such a stream
/// is probed only in the containers that are read forward; throws "Failed to seek" for an input that needs seeking.
ProbedStream probeInput(MediaSocket& socket);

/// What the outputs want of a transport stream.
struct TransportDelivery {
    bool packets = false;
    bool frames = false;
};

/// The input of a socket without pins whose bytes the application pushes, open and ready for them.
Input openPushedContainer(const MediaSocket& socket, TransportDelivery delivery);

/// Gives such a socket the pins, the type and the metadata that its demultiplexer has found.
void addPinsFromDemuxer(Input& input, MediaSocket& socket);

/// The input of a socket with pins, open and at its start position, which must not lie past its end. Raw PCM is read
/// as `firstStream` describes it. `probed`, when it is given, is read in place of the socket's stream, and the input
/// takes over its opening.
Input openInput(MediaSocket& socket, int32_t socketIndex, const codecs::StreamInfo& firstStream,
                TransportDelivery delivery, ProbedStream* probed = nullptr);

/// The reader of the stream at `pinIndex` of an open input, which must be of the type that its pin describes.
Reader createReader(Input& input, int32_t socketIndex, int32_t pinIndex, RefPtr<codecs::StreamInfo> description);

/// Finds out where each input with a start position really starts, and switches off the streams that nobody reads.
void prepareDemuxers(Graph& graph);

}  // namespace dazud::kestrune
