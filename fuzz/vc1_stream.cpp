// A VC-1 elementary stream through its demultiplexer.
#include "codecs/containers/file_demuxers.h"
#include "fuzz/read_all_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadAllStreams(*dazud::codecs::createVc1Demuxer(), data, size);
    return 0;
}
