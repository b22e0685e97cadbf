// The packets that a demultiplexer delivers.
#pragma once

#include "codecs/demuxer.h"
#include "support/stored_packets.h"

namespace test {

/// Reads one stream until `read` fails; the demultiplexer's error says why it did.
inline StoredPackets ReadPackets(dazud::codecs::Demuxer& demuxer, int stream) {
    StoredPackets packets;
    const auto sample = dazud::codecs::createMediaSample();
    while (demuxer.read(sample.get(), stream)) {
        const auto bytes = sample->bytes();
        const bool key = (sample->flags() & dazud::codecs::kSampleKeyFrame) != 0;
        packets.push_back({bytes.size(), Md5(bytes), sample->startTime(), key, {bytes.begin(), bytes.end()}});
    }
    return packets;
}

}  // namespace test
