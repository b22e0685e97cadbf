/*
 * Hands the whole input to the image decoder and ignores the result.
 */
#include "platform/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::image::Decode({data, size});
    return 0;
}
