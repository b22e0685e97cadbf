// Reading a whole input through a demultiplexer.
#pragma once

#include <functional>

#include "codecs/demuxer.h"
#include "tests/support/fake_stream.h"

namespace fuzz {

using SampleSink = std::function<void(int32_t streamIndex, dazud::codecs::MediaSample& sample)>;

/// Reads every stream to its end, then seeks and reads once more.
inline void ReadEverything(dazud::codecs::Demuxer& demuxer, const uint8_t* data, size_t size,
                           const SampleSink& sink = {}, dazud::codecs::DemuxerParams* params = nullptr) {
    if (!demuxer.open(dazud::makeRef<test::FakeStream>(std::vector(data, data + size)).get(), params)) return;
    const auto sample = dazud::codecs::createMediaSample();
    for (int32_t index = 0; index < demuxer.splitterInfo()->streams()->size(); ++index) {
        while (demuxer.read(sample.get(), index)) {
            if (sink) sink(index, *sample);
        }
    }
    if (demuxer.seek(data[size - 1] / 500.0)) demuxer.read(sample.get(), 0);
}

}  // namespace fuzz
