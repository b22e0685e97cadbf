// Every input goes through all five readers, and so through the ID3 reader.
#include "codecs/elementary/elementary_demuxers.h"
#include "fuzz/demuxing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dazud::codecs;
    for (const auto create :
         {createMpegAudioDemuxer, createAc3Demuxer, createDtsDemuxer, createAacSplitter, createMpeg2VideoDemuxer}) {
        fuzz::ReadEverything(*create(), data, size);
    }
    return 0;
}
