#include "transcoder/graph/graph_builder.h"

#include <algorithm>
#include <map>
#include <vector>

#include "api/component_errors.h"
#include "codecs/media/stream_classes.h"
#include "transcoder/graph/carriage.h"
#include "transcoder/graph/chain_builder.h"
#include "transcoder/graph/descriptions.h"
#include "transcoder/graph/filters.h"
#include "transcoder/graph/inputs.h"
#include "transcoder/graph/outputs.h"
#include "transcoder/graph/pin_connection.h"
#include "transcoder/graph/pin_limits.h"
#include "transcoder/graph/time_alignment.h"
#include "transcoder/parameters/parameter_limits.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

using Connections = std::span<const Connection>;

TransportDelivery deliveryFor(int32_t inputIndex, Connections connections) {
    TransportDelivery delivery;
    for (const auto& [from, to] : connections) {
        if (from.socketIndex != inputIndex) continue;
        (isPacketStreamType(to.socket->streamType()) ? delivery.packets : delivery.frames) = true;
    }
    return delivery;
}

// The connected pins of a socket are its multiplexer's inputs, in their own order.
int32_t muxerInputOf(const PinRef& pin, Connections connections) {
    const auto comesBefore = [&](const Connection& other) {
        return other.to.socketIndex == pin.socketIndex && other.to.pinIndex < pin.pinIndex;
    };
    return static_cast<int32_t>(std::ranges::count_if(connections, comesBefore));
}

Reader addReader(Graph& graph, const PinRef& from, Connections connections) {
    if (!from.pin->streamInfo())
        throw Failure({CodecError::InvalidParameter, "A connected input pin has no stream info."});
    auto description = describeSource(*from.pin->streamInfo());
    Reader reader = concerningInput(from.socketIndex, [&] {
        if (!graph.inputs.contains(from.socketIndex)) {
            const auto probed = graph.probedStreams.find(from.socketIndex);
            graph.inputs[from.socketIndex] =
                openInput(*from.socket, from.socketIndex, *description, deliveryFor(from.socketIndex, connections),
                          probed == graph.probedStreams.end() ? nullptr : &probed->second);
        }
        return createReader(graph.inputs.at(from.socketIndex), from.socketIndex, from.pinIndex, std::move(description));
    });
    const auto* audio = asAudio(from.pin->streamInfo());
    reader.speakersNamed = audio && audio->channelLayout() != 0;
    return reader;
}

Writer addWriter(Graph& graph, const PinRef& to, const Reader& reader, Connections connections) {
    if (!graph.outputs.contains(to.socketIndex))
        graph.outputs[to.socketIndex] = createOutput(*to.socket, to.socketIndex);
    Output& output = graph.outputs.at(to.socketIndex);
    if (!output.metadata && to.pin->streamInfo()) output.metadata = reader.input->metadata;
    auto target = describeTarget(to.pin->streamInfo(), *reader.info);
    const StreamSubType form = output.muxer ? output.muxer->streamSubType() : StreamSubType::Unknown;
    fitSpeakersToOutput(*target, *reader.info, to.pin->streamInfo(), reader.speakersNamed, output.streamType, form);
    Writer writer = createWriter(output, muxerInputOf(to, connections), std::move(target));
    if (const StreamInfo* asked = to.pin->streamInfo()) {
        writer.askedBitrate = asked->bitrate();
        writer.askedBitrateMode = asked->bitrateMode();
    }
    return writer;
}

// A program or transport stream carries sound in PES payloads, which need not begin or end with a frame, and an AVI
// file in chunks that may hold a tenth of a second of it. Copied, it is moved a frame at a time, so that a copy stopped
// early ends every stream together, and with a whole frame.
void cutCopiedSound(Chain& chain) {
    const Input& input = *chain.reader.input;
    const StreamType type = chain.reader.info->streamType();
    const bool systems = input.streamType == StreamType::MPEG_PS || input.streamType == StreamType::MPEG_TS ||
                         input.streamType == StreamType::AVI;
    const auto decodes = [](const Filter& filter) { return isUncompressed(filter.outputInfo->streamType()); };
    if (!systems || !input.demuxer || chain.reader.streamIndex == kAnyStream || !SoundFrames::cuts(type) ||
        std::ranges::any_of(chain.filters, decodes)) {
        return;
    }
    chain.reader.soundFrames.emplace(type);
}

// A bare stream, as an elementary file or an application's stream without a container, holds one: two pins into it
// would be written frame by frame into one stream. A stream that it cannot carry at all is refused as such, later.
void requireOneStreamInEachBareOutput(const Graph& graph, Connections connections) {
    std::map<int32_t, int32_t> firstPins;  // Of each bare output, by its socket.
    auto chain = graph.chains.begin();     // One for each connection, in their order.
    for (const auto& [from, to] : connections) {
        const Writer& writer = (chain++)->writer;
        const Output& output = *writer.output;
        if (output.muxer || !output.stream) continue;
        if (carriageRefusal(output.streamType, StreamSubType::Unknown, *writer.info, output.fileName)) continue;
        const auto [first, inserted] = firstPins.emplace(to.socketIndex, to.pinIndex);
        if (inserted) continue;
        throw Failure(
            {CodecError::Unsupported, "Output #" + std::to_string(to.socketIndex) +
                                          " is an elementary stream, which holds one stream, and both its pins #" +
                                          std::to_string(std::min(first->second, to.pinIndex)) + " and #" +
                                          std::to_string(std::max(first->second, to.pinIndex)) + " are connected."});
    }
}

}  // namespace

void buildGraph(Graph& graph, const MediaSocketList& inputs, const MediaSocketList& outputs, bool autoConnect) {
    requireNoNullEntries(inputs);
    requireNoNullEntries(outputs);
    requireDescribedInputPins(inputs);
    // What an output keeps of a transport stream decides which pins pair: a setting that cannot be read is refused
    // as such, before it can leave a pin unpaired.
    for (const auto& socket : outputs) requireValidSocketParameters(socket->params());
    addPacketPins(inputs, outputs);
    const PinWiring wiring = autoConnect ? autoConnectPins(inputs, outputs) : PinWiring();
    const auto connections = findConnections(inputs, outputs, wiring);
    if (connections.empty()) throw Failure(unpairedPinsError(inputs, outputs, wiring, autoConnect));
    std::vector<RefPtr<ParameterList>> pinParams;
    for (const auto& [from, to] : connections) {
        requireReadStream(from);
        if (from.pin->streamInfo()) requireSoundInput(*from.pin->streamInfo(), hasNoContainer(*from.socket));
        if (to.pin->streamInfo()) requireSoundOutput(*to.pin->streamInfo());
        pinParams.push_back(settlePinParameters(to.pin->params()));
        requireValidPinParameters(pinParams.back().get());
        requireValidSocketParameters(to.socket->params());
    }

    auto params = pinParams.begin();
    for (const auto& [from, to] : connections) {
        Chain& chain = graph.chains.emplace_back();
        chain.reader = addReader(graph, from, connections);
        chain.writer = addWriter(graph, to, chain.reader, connections);
        buildChain(chain, (params++)->get(), *to.socket);
    }
    requireOneStreamInEachBareOutput(graph, connections);
    for (Chain& chain : graph.chains) {
        for (Filter& filter : chain.filters) {
            // What refuses the stream that the input gives refuses the input.
            if (readsCodedStream(filter)) {
                concerningInput(chain.reader.input->socketIndex, [&] { openFilter(filter); });
            } else {
                openFilter(filter);
            }
        }
    }
    prepareDemuxers(graph);
    // The times that the copies' samples will have tell an MP4 output where the presentation begins.
    alignInputTimes(graph);
    openOutputs(graph);
    for (Chain& chain : graph.chains) cutCopiedSound(chain);
}

}  // namespace dazud::kestrune
