/*
 * Reads an ASF input through, then seeks and reads again.
 */
#include "formats/asf/asf.h"

#include "fuzz/demuxing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ReadEverything(*dazud::codecs::createWMDemuxer(), data, size);
    return 0;
}
