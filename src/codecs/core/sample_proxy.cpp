/*
 * Each proxy points a core data object at a sample's memory when it is made, and settles the
 * sample's byte count on release. Release must follow the core's call, since it reads the sizes
 * that the core left.
 */
#include "codecs/core/sample_proxy.h"

#include <tuple>
#include <utility>

namespace dazud::codecs {
namespace {

constexpr qre::FrameType kEndOfStreamFrame{128};

}  // namespace

SampleReadProxy::SampleReadProxy(MediaSample* sample) : sample_(sample) {
    data_.Reset();
    if (!sample) return;
    data_.SetData(sample->bytes());
    data_.SetTime(sample->startTime(), sample->endTime());
}

void SampleReadProxy::release() {
    // Emptying the pointer makes the destructor's release do nothing after an explicit one.
    MediaSample* sample = std::exchange(sample_, nullptr);
    if (!sample || !sample->buffer()) return;
    // What is gone from the data was consumed: 1000 bytes shown and 300 left removes 700.
    sample->buffer()->remove(static_cast<int32_t>(data_.GetBufferSize() - data_.GetDataSize()));
}

SampleWriteProxy::SampleWriteProxy(MediaSample* sample) : sample_(sample) {
    data_.Reset();
    if (!sample || !sample->buffer()) return;
    const std::span<uint8_t> room = sample->buffer()->freeBytes();
    std::ignore = data_.SetBufferPointer(room.data(), room.size());  // Without room, the core reports the lack.
}

void SampleWriteProxy::release() {
    MediaSample* sample = std::exchange(sample_, nullptr);
    if (!sample) return;
    copyPropertiesFromCore(data_, *sample);
    if (sample->buffer()) sample->buffer()->commit(static_cast<int32_t>(data_.GetDataSize()));
}

void copyPropertiesFromCore(const qre::MediaData& data, MediaSample& sample) {
    const qre::FrameType type = data.frameType;
    sample.setStartTime(data.GetStartTime());
    sample.setEndTime(data.GetEndTime());
    // Converted by number, so both enumerations must agree up to `D`; higher values become `None`.
    sample.setPictureType(type <= qre::FrameType::D ? static_cast<PictureType>(type) : PictureType::None);
    const bool isKeyFrame = type == qre::FrameType::I && !data.notRandomAccess;
    sample.setFlags(isKeyFrame ? kSampleKeyFrame : type == kEndOfStreamFrame ? kSampleEndOfStream : 0);
}

}  // namespace dazud::codecs
