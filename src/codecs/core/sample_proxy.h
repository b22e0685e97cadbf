// Lending a sample's memory to the codec core for the length of one call, so that no data is copied.
#pragma once

#include "codecs/media/media_sample.h"
#include "core/base/media_data.h"

namespace dazud::codecs {

/// Shows the core a sample's data and times. On release, what the core consumed is removed from the sample.
class SampleReadProxy {
public:
    /// `sample` is borrowed, and may be null.
    explicit SampleReadProxy(MediaSample* sample);
    ~SampleReadProxy() { release(); }
    SampleReadProxy(const SampleReadProxy&) = delete;
    SampleReadProxy& operator=(const SampleReadProxy&) = delete;

    qre::MediaData* mediaData() { return &data_; }
    /// Brings the sample up to date and lets go of it.
    void release();

private:
    MediaSample* sample_;
    qre::MediaData data_;
};

/// Offers the core the room behind a sample's data. On release, what the core wrote joins the data, and the sample gets
/// its times, picture type and flags.
class SampleWriteProxy {
public:
    /// `sample` is borrowed, and may be null.
    explicit SampleWriteProxy(MediaSample* sample);
    ~SampleWriteProxy() { release(); }
    SampleWriteProxy(const SampleWriteProxy&) = delete;
    SampleWriteProxy& operator=(const SampleWriteProxy&) = delete;

    qre::MediaData* mediaData() { return &data_; }
    /// Brings the sample up to date and lets go of it.
    void release();

private:
    MediaSample* sample_;
    qre::MediaData data_;
};

/// Gives `sample` the times of `data`, and the picture type and flags that its frame type stands for.
void copyPropertiesFromCore(const qre::MediaData& data, MediaSample& sample);

}  // namespace dazud::codecs
