/*
 * Pairs the pins of input sockets with those of output sockets by equal positive connection ids,
 * and chooses ids for pins left at 0. The lists must be free of null entries, since collectPins
 * follows their pointers unchecked, and packet pins have to be added before ids are given out.
 * autoConnectPins leaves the pins' own ids as they are and returns its choices as a PinWiring,
 * which findConnections and unpairedPinsError lay over them. That wiring names pins by socket and
 * pin index, so the lists must not change between these calls.
 */
#include "transcoder/graph/pin_connection.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "api/component_errors.h"
#include "api/file_extensions.h"
#include "api/media_info.h"
#include "codecs/media/stream_classes.h"
#include "transcoder/parameters/named_parameters.h"
#include "transcoder/parameters/parameter_builders.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// Flattens the sockets into one list, socket by socket and pin by pin. This order decides ties
// later, as in the front() of choose and the first match of findConnections. Callers keep pointers
// into the returned vector, so it must stay alive and unchanged while they are in use.
std::vector<PinRef> collectPins(const MediaSocketList& sockets) {
    std::vector<PinRef> pins;
    for (int32_t s = 0; s < sockets.size(); ++s) {
        MediaSocket* socket = sockets.at(s);
        for (int32_t p = 0; p < socket->pins()->size(); ++p) pins.push_back({socket, s, socket->pins()->at(p), p});
    }
    return pins;
}

// Adds the pin to each socket of `socketType` that lacks it. False when there is no such socket.
bool addDataPins(const MediaSocketList& sockets, StreamType socketType, StreamType pinType) {
    const auto description = createDataStreamInfo();
    description->setStreamType(pinType);
    const auto isThePin = [&](const auto& pin) {
        return pin->streamInfo() && pin->streamInfo()->streamType() == pinType;
    };

    // True also when the socket already had the pin and nothing was added: addPacketPins asks
    // whether packets of the type are wanted, not whether a pin is new.
    bool found = false;
    for (const auto& socket : sockets) {
        if (socket->streamType() != socketType) continue;
        found = true;
        if (std::ranges::none_of(*socket->pins(), isThePin)) addPin(*socket, *description);
    }
    return found;
}

// A type set on the socket wins over the file's name; the extension counts only while the type is
// Unknown and a file is named.
bool isTransportStream(const MediaSocket& socket) {
    const bool named = socket.streamType() == StreamType::Unknown && socket.file();
    return (named ? streamTypeFromFileExtension(socket.file()).type : socket.streamType()) == StreamType::MPEG_TS;
}

// Whole packets are selected one by one, by a filter; elementary streams here.
bool isSelected(const PinRef& from, const PinRef& to) {
    const StreamInfo* stream = from.pin->streamInfo();
    // The selection comes from the output's parameters and applies only from one transport stream
    // to another. A pin without a description passes as well, having no program or ID to compare.
    const bool selects =
        isTransportStream(*from.socket) && isTransportStream(*to.socket) && hasMpegTsSelection(to.socket->params());
    if (!selects || !stream || isPacketStreamType(stream->streamType())) return true;

    // Programs and packet ids add to each other rather than narrow each other. With program 7 and
    // packet id 4000 selected, a stream of program 3 with ID 4000 is kept, and one of program 3
    // with ID 4001 is not.
    const auto selection = buildMpegTsFilterParams(to.socket->params());
    return std::ranges::count(selection->programs, static_cast<uint32_t>(stream->programNumber())) != 0 ||
           std::ranges::count(selection->pids, static_cast<uint32_t>(stream->ID())) != 0;
}

using Assigned = std::map<PinWiring::Place, int32_t>;

// The pin's own id wins, and an assigned one counts only for a pin at 0: a pin at 0 with 2
// assigned gives 2, a pin at 5 gives 5. A negative id stays negative, which keeps the pin out of
// automatic pairing and of findConnections alike.
int32_t connectionOf(const PinRef& ref, const Assigned& assigned) {
    const auto found = assigned.find({ref.socketIndex, ref.pinIndex});
    return ref.pin->connection() == 0 && found != assigned.end() ? found->second : ref.pin->connection();
}

// A pin stops being free as soon as an id is assigned to it. One without a description is never
// free, because its kind cannot be compared.
bool isFree(const PinRef& ref, MediaType type, const Assigned& assigned) {
    return connectionOf(ref, assigned) == 0 && ref.pin->streamInfo() && ref.pin->streamInfo()->mediaType() == type;
}

// The sources that `to` may take, in order.
std::vector<const PinRef*> candidatesFor(const PinRef& to, MediaType type, const std::vector<PinRef>& sources,
                                         const Assigned& assigned) {
    std::vector<const PinRef*> candidates;
    for (const PinRef& from : sources) {
        if (isFree(from, type, assigned) && isSelected(from, to)) candidates.push_back(&from);
    }
    return candidates;
}

size_t freeTargetsOfSocket(const PinRef& to, MediaType type, const std::vector<PinRef>& targets,
                           const Assigned& assigned) {
    // The count includes `to` itself and falls as pins are assigned. An output with two audio pins
    // and three sources compares 2 with 3 candidates, then 1 with the 2 that are left, so both
    // picks go through the ranking in choose.
    return std::ranges::count_if(targets, [&](const PinRef& other) {
        return other.socketIndex == to.socketIndex && isFree(other, type, assigned);
    });
}

// Where the output takes fewer streams of a kind than there are: a stream that is read rather than one that is not,
// those of the program of the output's picture, and of them one that the container marks to be played, rather than
// one that it marks off. Where it takes them all, or nothing is said, the order of the inputs decides.
const PinRef* choose(std::vector<const PinRef*> candidates, size_t freeTargets, const PinRef* picture) {
    if (candidates.empty()) return nullptr;
    if (freeTargets >= candidates.size()) return candidates.front();

    // Unread streams are dropped only if a read one remains, so the list cannot become empty. With
    // two free targets and the candidates unread, read, read, the two read ones stay and are taken
    // in input order. If none is read, an unread one can still be chosen; requireReadStream is the
    // check that throws for it.
    const auto isRead = [](const PinRef* from) { return from->pin->streamInfo()->isRead(); };
    if (std::ranges::any_of(candidates, isRead)) std::erase_if(candidates, std::not_fn(isRead));
    if (freeTargets >= candidates.size()) return candidates.front();

    // A missing picture gives 0, which skips this step. The condition below must test the program
    // first, since sameProgram dereferences the picture. The socket is compared too, because two
    // inputs can use the same program number for unrelated programs.
    const int32_t program = picture ? picture->pin->streamInfo()->programNumber() : 0;
    const auto sameProgram = [&](const PinRef* from) {
        return from->socketIndex == picture->socketIndex && from->pin->streamInfo()->programNumber() == program;
    };
    if (program != 0 && std::ranges::any_of(candidates, sameProgram))
        std::erase_if(candidates, std::not_fn(sameProgram));

    const auto marked = [&](TrackChoice choice) {
        return std::ranges::find(candidates, choice,
                                 [](const PinRef* from) { return from->pin->streamInfo()->trackChoice(); });
    };
    // Candidates marked NotDefault, unmarked and Default give the third; without the third, the
    // unmarked one. Only when all are marked NotDefault is the first of them taken.
    if (const auto chosen = marked(TrackChoice::Default); chosen != candidates.end()) return *chosen;
    const auto notOff = std::ranges::find_if(candidates, [](const PinRef* from) {
        return from->pin->streamInfo()->trackChoice() != TrackChoice::NotDefault;
    });
    return notOff != candidates.end() ? *notOff : candidates.front();
}

// The hint carries over from one call to the next, so that the output pins follow the input pins
// after a comma. The ids shown include the assigned ones.
void describePins(std::string& hint, const char* side, const MediaSocketList& sockets, const Assigned& assigned) {
    for (const PinRef& ref : collectPins(sockets)) {
        hint += hint.empty() ? "" : ", ";
        hint += std::string(side) + " #" + std::to_string(ref.socketIndex) + " pin #" + std::to_string(ref.pinIndex) +
                " (connection " + std::to_string(connectionOf(ref, assigned)) + ")";
    }
}

const char* kindName(MediaType type) {
    switch (type) {
        case MediaType::Audio: return "audio";
        case MediaType::Video: return "video";
        case MediaType::Text: return "text";
        case MediaType::Data: return "data";
        default: return "of no kind";
    }
}

// "program 7, packet id 4000": what an output keeps of a transport stream.
std::string selectionText(const MediaSocket& socket) {
    const auto selection = buildMpegTsFilterParams(socket.params());
    std::string text;
    const auto add = [&](const char* what, const std::vector<uint32_t>& values) {
        for (const uint32_t value : values)
            text += (text.empty() ? "" : ", ") + std::string(what) + std::to_string(value);
    };
    add("program ", selection->programs);
    add("packet id ", selection->pids);
    return text;
}

// Of an output pin left for automatic connection that no input stream could be given: what it takes, and that no
// stream of the inputs, or of what the output keeps of them, is of that kind. Empty where some stream of the kind is
// there but was set apart by the application's own ids.
std::string nothingToTakeText(const MediaSocketList& inputs, const MediaSocketList& outputs) {
    const auto sources = collectPins(inputs);
    for (const PinRef& to : collectPins(outputs)) {
        // The first described output pin whose own id is 0 settles the result, either with a
        // sentence or with the empty text. Sources are counted here whatever their ids, unlike in
        // isFree.
        if (to.pin->connection() != 0 || !to.pin->streamInfo()) continue;
        const MediaType type = to.pin->streamInfo()->mediaType();
        const bool offered = std::ranges::any_of(sources, [&](const PinRef& from) {
            return from.pin->streamInfo() && from.pin->streamInfo()->mediaType() == type && isSelected(from, to);
        });
        if (offered) return {};
        const std::string kind = kindName(type);
        const std::string output = "output #" + std::to_string(to.socketIndex);
        const bool selects = hasMpegTsSelection(to.socket->params()) && isTransportStream(*to.socket);
        return "Output #" + std::to_string(to.socketIndex) + " pin #" + std::to_string(to.pinIndex) + " takes " + kind +
               ", and no stream of the inputs " +
               (selects ? "that " + output + " keeps (" + selectionText(*to.socket) + ") " : std::string()) + "is " +
               kind + ".";
    }
    return {};
}

}  // namespace

void requireNoNullEntries(const MediaSocketList& sockets) {
    for (const auto& socket : sockets) {
        if (!socket || std::ranges::any_of(*socket->pins(), [](const auto& pin) { return !pin; })) {
            throw Failure({CodecError::InvalidParameter, "A list of sockets or pins has a null entry."});
        }
    }
}

void requireDescribedInputPins(const MediaSocketList& inputs) {
    for (int32_t socketIndex = 0; socketIndex < inputs.size(); ++socketIndex) {
        const MediaPinList& pins = *inputs.at(socketIndex)->pins();
        for (int32_t pinIndex = 0; pinIndex < pins.size(); ++pinIndex) {
            const MediaPin& pin = *pins.at(pinIndex);
            // A negative id excuses the missing description, as such a pin is never paired.
            // Without this check, isFree would pass over an undescribed pin at 0 in silence, and
            // findConnections could pair one with a positive id.
            if (pin.streamInfo() || pin.connection() < 0) continue;
            throw Failure({CodecError::InvalidParameter,
                           "Input #" + std::to_string(socketIndex) + " pin #" + std::to_string(pinIndex) +
                               " has no description (its StreamInfo is null): give it one of the stream that it "
                               "reads, or give the socket no pins, so that the input is probed."});
        }
    }
}

ErrorInfo notReadError(int32_t index, const StreamInfo& stream) {
    return {CodecError::Unsupported, "Stream #" + std::to_string(index) + " (ID " + std::to_string(stream.ID()) +
                                         ") is " + stream.unreadFormat() + ", which is not read."};
}

// A pin without a description passes; only a stream described as unread is refused. The failure
// carries the socket's index separately, as the message names just the pin index and the ID.
void requireReadStream(const PinRef& from) {
    const StreamInfo* stream = from.pin->streamInfo();
    if (stream && !stream->isRead()) throw Failure(notReadError(from.pinIndex, *stream), from.socketIndex);
}

void addPacketPins(const MediaSocketList& inputs, const MediaSocketList& outputs) {
    for (const StreamType type : {StreamType::MPEG_PSI_PACKETS, StreamType::MPEG_TS_PACKETS}) {
        // The outputs are asked first, so an input gets a packet pin only if some output takes
        // that type of packet. autoConnectPins collects the pins when it starts and would not see
        // any added later.
        if (addDataPins(outputs, type, type)) addDataPins(inputs, StreamType::MPEG_TS, type);
    }
}

PinWiring autoConnectPins(const MediaSocketList& inputs, const MediaSocketList& outputs) {
    PinWiring wiring;
    const auto sources = collectPins(inputs);
    const auto targets = collectPins(outputs);
    std::set<int32_t> usedIds;
    for (const PinRef& from : sources) usedIds.insert(from.pin->connection());
    for (const PinRef& to : targets) usedIds.insert(to.pin->connection());

    // The picture of each output, as the pairing of video below will give it, decides the program of its sound.
    std::map<int32_t, const PinRef*> pictures;
    {
        // A trial run of the video pairing, needed because the loop below pairs audio before
        // video. The value 1 is no real id: any value other than 0 makes isFree treat the pin as
        // taken. The steps must stay the same as those for video below, or the sound could follow
        // a picture that the output does not get.
        Assigned inputs;
        Assigned outputs;
        for (const PinRef& to : targets) {
            if (!isFree(to, MediaType::Video, outputs)) continue;
            const PinRef* from = choose(candidatesFor(to, MediaType::Video, sources, inputs),
                                        freeTargetsOfSocket(to, MediaType::Video, targets, outputs), nullptr);
            if (!from) continue;
            inputs[{from->socketIndex, from->pinIndex}] = 1;
            outputs[{to.socketIndex, to.pinIndex}] = 1;
            // emplace keeps the first entry, so an output with several video pins takes the
            // program of its first paired one.
            pictures.emplace(to.socketIndex, from);
        }
    }

    // Ids count up from 1 past those in use on either side, so that a new pair cannot meet a pin
    // that already has an id. With 1 and 3 in use, the first two pairs get 2 and 4. New ids need
    // not enter usedIds, because id only grows.
    int32_t id = 1;
    for (const MediaType type : {MediaType::Audio, MediaType::Video, MediaType::Text, MediaType::Data}) {
        for (const PinRef& to : targets) {
            if (!isFree(to, type, wiring.outputs)) continue;
            const auto picture = pictures.find(to.socketIndex);
            const PinRef* from = choose(
                candidatesFor(to, type, sources, wiring.inputs), freeTargetsOfSocket(to, type, targets, wiring.outputs),
                type == MediaType::Video || picture == pictures.end() ? nullptr : picture->second);
            if (!from) continue;
            while (usedIds.contains(id)) ++id;
            // Both ends are recorded before the next target is looked at, so that no source is
            // given out twice and the count of free targets falls.
            wiring.inputs[{from->socketIndex, from->pinIndex}] = id;
            wiring.outputs[{to.socketIndex, to.pinIndex}] = id;
            ++id;
        }
    }
    return wiring;
}

std::vector<Connection> findConnections(const MediaSocketList& inputs, const MediaSocketList& outputs,
                                        const PinWiring& wiring) {
    const auto targets = collectPins(outputs);
    std::vector<Connection> connections;
    for (const PinRef& from : collectPins(inputs)) {
        const int32_t id = connectionOf(from, wiring.inputs);
        if (id <= 0) continue;
        // An input pin yields at most one connection, with the first output pin of its id. The
        // selection is tested here again because pairs with ids of their own have not passed
        // through candidatesFor.
        const auto to =
            std::ranges::find(targets, id, [&](const PinRef& ref) { return connectionOf(ref, wiring.outputs); });
        if (to != targets.end() && isSelected(from, *to)) connections.push_back({from, *to});
    }
    return connections;
}

ErrorInfo unpairedPinsError(const MediaSocketList& inputs, const MediaSocketList& outputs, const PinWiring& wiring,
                            bool autoConnect) {
    // The checks run from the most specific cause to the most general, and the first that applies
    // words the error.
    for (int32_t index = 0; index < outputs.size(); ++index) {
        const MediaSocket* socket = outputs.at(index);
        if (!socket || !socket->pins()->empty()) continue;
        return {TranscoderError::NoChain, "Output #" + std::to_string(index) +
                                              " has no pins: it takes a pin for each stream that it is to hold."};
    }
    // Without automatic connection, a pin at 0 was never to be given a stream, so the lack of a
    // matching kind would be the wrong reason to report.
    if (autoConnect) {
        if (std::string nothing = nothingToTakeText(inputs, outputs); !nothing.empty())
            return {TranscoderError::NoChain, std::move(nothing)};
    }
    std::string pins;
    describePins(pins, "input", inputs, wiring.inputs);
    describePins(pins, "output", outputs, wiring.outputs);
    // Reached only with no output sockets at all and no pin on any input, as an output without
    // pins has returned above.
    if (pins.empty()) return {TranscoderError::NoChain, "No socket has a pin."};
    return {TranscoderError::NoChain, "No input pin shares a positive connection id with an output pin: " + pins + "."};
}

}  // namespace dazud::kestrune
