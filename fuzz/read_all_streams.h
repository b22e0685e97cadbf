// What the fuzz targets of demultiplexers that are read stream by stream have in common.
#pragma once

#include "codecs/demuxer.h"
#include "tests/support/fake_stream.h"

/// Opens `demuxer` on the bytes and reads from every stream, before and after a seek.
inline void ReadAllStreams(dazud::codecs::Demuxer& demuxer, const uint8_t* data, size_t size) {
    constexpr int kMostSamples = 200;
    if (!demuxer.open(dazud::makeRef<test::FakeStream>(std::vector(data, data + size)).get(), nullptr)) return;
    const auto sample = dazud::codecs::createMediaSample();
    for (int pass = 0; pass < 2; ++pass) {
        for (int stream = 0; stream < demuxer.splitterInfo()->streams()->size(); ++stream) {
            for (int i = 0; i < kMostSamples && demuxer.read(sample.get(), stream); ++i) continue;
        }
        demuxer.seek(data[size - 1] / 500.0);
    }
}
