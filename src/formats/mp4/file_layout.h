// Puts the media data and the movie box of an MP4 file in their places.
#pragma once

#include <string>

#include <kestrune/cxx/stream.h>

#include "core/containers/base/data_writer.h"
#include "formats/mp4/box_writer.h"
#include "foundation/error_info.h"

namespace dazud::codecs::mp4 {

struct LayoutSettings {
    /// The stream behind the data writer, borrowed. A fast start without it needs a temporary file.
    Stream* output = nullptr;
    bool fastStart = false;  ///< The movie box comes before the media data.
    bool useTempFile =
        false;  ///< The media data of a fast start waits in a file, instead of being moved in the output.
    std::u16string tempFileDirectory;  ///< Empty for the system's.
};

/// Call `writeHead`, `appendMediaData` for each sample, and `finish`. Only with a temporary file does the output need
/// no seeking.
class FileLayout {
public:
    /// `writer` is borrowed. Nothing is written yet.
    FileLayout(qre::DataWriter& writer, LayoutSettings settings);

    /// False when the media data is to be moved in an output that cannot be read.
    bool feasible() const;
    bool fastStart() const { return settings_.fastStart; }
    uint64_t mediaDataSize() const { return mediaDataSize_; }

    /// Why a stream that the layout uses itself failed, with the system's reason: the temporary file of a fast start,
    /// or the output read back while its media data moves, where a write that the output's buffer put off fails the
    /// read. None if neither has.
    const ErrorInfo& streamFailure() const { return streamFailure_; }

    qre::Status writeHead();
    qre::Status appendMediaData(std::span<const uint8_t> bytes);
    qre::Status finish(std::span<const uint8_t> movieBox);

private:
    bool createTempFile();
    qre::Status copyTempFile();
    bool moveMediaData(uint64_t distance);
    qre::Status writeAt(uint64_t position, std::span<const uint8_t> bytes);

    qre::DataWriter& writer_;
    LayoutSettings settings_;
    void noteStreamFailure(const Stream* stream);

    RefPtr<Stream> tempFile_;
    ErrorInfo streamFailure_;
    uint64_t mediaDataSize_ = 0;
};

}  // namespace dazud::codecs::mp4
