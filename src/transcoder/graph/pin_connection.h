// Which input pin feeds which output pin.
#pragma once

#include <vector>

#include "api/media_socket.h"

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

/// Gives every output of whole transport packets a data pin, and then every transport-stream input one to match.
void addPacketPins(const MediaSocketList& inputs, const MediaSocketList& outputs);

/// Pairs the unconnected pins of each media type in order, and gives each pair an id that no other pin has.
void autoConnectPins(const MediaSocketList& inputs, const MediaSocketList& outputs);

/// The pairs of pins that share a positive id, in the order of the input pins. An output that selects programs or
/// packet ids of a transport stream is connected to those only.
std::vector<Connection> findConnections(const MediaSocketList& inputs, const MediaSocketList& outputs);

}  // namespace dazud::kestrune
