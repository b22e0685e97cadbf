// Which input pin feeds which output pin.
#pragma once

#include <map>
#include <vector>

#include "api/media_socket.h"
#include "foundation/error_info.h"

namespace dazud::kestrune {

/// A pin and its place, borrowed from a socket list.
struct PinRef {
    MediaSocket* socket;
    int32_t socketIndex;
    MediaPin* pin;
    int32_t pinIndex;
};

struct Connection {
    PinRef from;
    PinRef to;
};

/// Throws "Invalid parameter" when the list, or the pin list of one of its sockets, has a null entry.
void requireNoNullEntries(const MediaSocketList& sockets);

/// Throws "Invalid parameter" for an input pin without a description, unless the pin is excluded.
void requireDescribedInputPins(const MediaSocketList& inputs);

/// Throws "Unsupported format/operation", concerning its input, when a connected input pin is of a stream that the
/// library does not read, naming the stream and what it is.
void requireReadStream(const PinRef& from);
/// The same refusal of `stream`, the input's stream #`index`.
ErrorInfo notReadError(int32_t index, const codecs::StreamInfo& stream);

/// Gives every output of whole transport packets a data pin, and then every transport-stream input one to match.
void addPacketPins(const MediaSocketList& inputs, const MediaSocketList& outputs);

/// The ids that automatic connection gives to pins that the application left at 0, by the place of each pin. They
/// belong to one opening of one transcoder: the application's pins keep their own, so that one socket may serve
/// several transcoders, or one transcoder twice.
struct PinWiring {
    using Place = std::pair<int32_t, int32_t>;  ///< Socket index, pin index.
    std::map<Place, int32_t> inputs;
    std::map<Place, int32_t> outputs;
};

/// Pairs the unconnected pins of each media type in order, and gives each pair an id that no other pin has.
PinWiring autoConnectPins(const MediaSocketList& inputs, const MediaSocketList& outputs);

/// The pairs of pins that share a positive id, their own or one of `wiring`, in the order of the input pins. An
/// output that selects programs or packet ids of a transport stream is connected to those only.
std::vector<Connection> findConnections(const MediaSocketList& inputs, const MediaSocketList& outputs,
                                        const PinWiring& wiring);

/// "No chain". Where automatic connection found no stream of an output pin's kind, among the inputs or among what the
/// output keeps of a transport stream, the hint says so of the first such pin; otherwise it names every pin and the id
/// that it carries.
ErrorInfo unpairedPinsError(const MediaSocketList& inputs, const MediaSocketList& outputs, const PinWiring& wiring,
                            bool autoConnect);

}  // namespace dazud::kestrune
