// Where a program or transport stream keeps the PES payloads of its sound, so that a test can damage them in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/files.h"

namespace test {

/// A run of the file's bytes that belongs to a PES payload.
struct FileSpan {
    size_t offset = 0;
    size_t size = 0;
};

/// The payload of one PES packet, in the order of its bytes, and where it begins in the elementary stream.
struct PesPayload {
    size_t pesOffset = 0;  ///< Where the packet's start code lies in the file.
    std::vector<FileSpan> spans;
    size_t streamOffset = 0;
    size_t size = 0;
};

/// The PES payloads of the first sound stream, in order: MPEG audio (stream ids 0xC0 to 0xDF) or AC-3 (private stream
/// 1, without the sub-stream header that a program stream puts in front of it), in an MPEG-1 or MPEG-2 program stream
/// or a transport stream of 188-byte packets (ISO/IEC 13818-1, 2.4.3 and 2.5.3). Throws where it finds none.
std::vector<PesPayload> SoundPesPayloads(ByteSpan file);

/// Writes zeros over the bytes of `payload` from `from`, counted from its start, to its end.
void ZeroPayloadEnd(Bytes& file, const PesPayload& payload, size_t from);

/// Writes `bytes` over those of `payload` from `from`, counted from its start, as far as they and the payload go.
void OverwritePayload(Bytes& file, const PesPayload& payload, size_t from, ByteSpan bytes);

/// The file with `bytes` put into `payload` at `at`, counted from its start, and its PES packet's length grown to
/// match. A transport stream carries the longer packet in as many more transport packets as it needs, right after its
/// own, and counts the continuity of its PID on from them.
Bytes InsertIntoPayload(ByteSpan file, const PesPayload& payload, size_t at, ByteSpan bytes);

}  // namespace test
