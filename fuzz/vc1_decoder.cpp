// A start-code stream or an RCV file through the VC-1 decoder. Its length chooses the thread count.
#include <algorithm>

#include "bitstream/byte_reader.h"
#include "core/vc1dec/data_unit.h"
#include "core/vc1dec/vc1_video_decoder.h"

namespace {

using namespace qre;
using Bytes = std::span<const uint8_t>;

// The limit is on the product, 414720, so a narrow but very tall picture may pass.
constexpr uint64_t kMostSamples = 720 * 576;
constexpr int kMostCalls = 24;

// Large pictures only make the run slow.
bool HasLargePictures(Bytes sample) {
    vc1::SequenceHeader header;
    // Judges whichever header was read last, since it refers to `header` itself.
    const auto isLarge = [&] { return uint64_t{header.width} * header.height > kMostSamples; };
    size_t length = 0;
    if (ReadRcvHeader(sample, header, length) == Status::Ok && sample[3] == vc1::kRcvSignature && isLarge())
        return true;
    std::vector<uint8_t> payload;
    while (const auto unit = vc1::TakeUnit(sample)) {
        if (unit->code != vc1::kSequenceHeaderCode) continue;
        // The bytes inserted against false start codes must go first, or the fields behind them
        // would be read shifted.
        RemoveEmulationPrevention(unit->payload, payload);
        BitReader bits(payload);
        if (ReadSequenceHeader(bits, header) == Status::Ok && isLarge()) return true;
    }
    return false;
}

// An RCV header or frame, or else everything.
Bytes TakeSample(Bytes& data, bool rcv) {
    vc1::SequenceHeader header;
    size_t length = data.size();
    // What does not read as a file header is taken as a frame. The low 24 bits of its first word
    // are the size of its data: 0x80000010 gives 16 bytes after the frame header.
    if (rcv && (Failed(ReadRcvHeader(data, header, length)) || data[3] != vc1::kRcvSignature)) {
        length = vc1::kRcvFrameHeaderBytes + (ByteReader(data).ReadLe32() & 0xFFFFFF);
    }
    // A damaged size may reach beyond the data, hence the minimum. Once nothing is left the sample
    // is empty, which starts the draining.
    const Bytes sample = data.first(std::min(length, data.size()));
    data = data.subspan(sample.size());
    return sample;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DataPointersCopy passThrough;
    VideoDecoderParams params;
    params.postProcessing = &passThrough;
    // Lengths divisible by 4 use three threads, the others one.
    params.numThreads = size % 4 == 0 ? 3 : 1;
    VC1VideoDecoder decoder;
    if (Failed(decoder.Init(&params))) return 0;

    Bytes rest(data, size);
    const bool rcv = size > 3 && data[3] == vc1::kRcvSignature;
    MediaData input;
    VideoData picture;
    for (int calls = 0; calls < kMostCalls; ++calls) {
        // The next sample waits until the decoder has used up the last.
        if (input.GetDataSize() == 0) {
            input.SetData(TakeSample(rest, rcv));
            // With -1, libFuzzer does not add the input to its corpus.
            if (HasLargePictures(input.Data())) return -1;
        }
        const bool draining = input.GetDataSize() == 0;
        // An error with data left is no reason to stop; one while draining is.
        if (Failed(decoder.GetFrame(draining ? nullptr : &input, &picture)) && draining) break;
    }
    return 0;
}
