// A VC-1 elementary stream through its demultiplexer.
#include "codecs/containers/file_demuxers.h"
#include "fuzz/demuxing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ReadEverything(*dazud::codecs::createVc1Demuxer(), data, size);
    return 0;
}
