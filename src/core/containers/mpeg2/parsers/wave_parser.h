// Parses a RIFF WAVE file of PCM or MPEG Layer III whose first chunk is the format.
#pragma once

#include "core/containers/mpeg2/parsers/stream_parser.h"

namespace qre {

/// One track, in blocks like an elementary stream. The first `GetNextData` reads the header.
class WaveParser : public StreamParser {
public:
    explicit WaveParser(BufferedReader& reader) : StreamParser(reader, SystemStreamType::Wave) {}

    Status GetNextData(PacketRecord& packet) override;
    /// Stays within the sample data, and on the boundary of a block of samples.
    Status SetPosition(uint64_t position) override;

private:
    Status ReadHeader();
    Status FindDataChunk();

    uint64_t dataBegin_ = 0;
    uint64_t dataEnd_ = kNoLimit;
    uint64_t blockAlign_ = 1;
};

}  // namespace qre
