// An MP4 file through its demultiplexer.
#include "codecs/containers/file_demuxers.h"
#include "fuzz/demuxing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ReadEverything(*dazud::codecs::createMp4Demuxer(), data, size);
    return 0;
}
