// The C++20 interfaces of the components that the `kst_ds_` functions hand out. Descriptions, samples, metadata and
// error records are the handles of the C interface, and are made and read with its functions.
#pragma once

#include <kestrune/cxx/codec.h>
#include <kestrune/cxx/muxer.h>
#include <kestrune/cxx/transcoder_callback.h>
#include <kestrune/kestrune.h>
