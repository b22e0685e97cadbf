/*
 * Lays out an MP4 file in one of three ways: the media data before the movie box, or the movie box
 * in front, with the media data either held in a temporary file until then or moved within the
 * output. `writeHead` and `appendMediaData` come before `finish`, because they set `tempFile_` and
 * `mediaDataSize_`, from which `finish` takes its path and sizes. Failures of the writer come back
 * as a status alone, while those of streams used directly are also kept in `streamFailure_`.
 */
#include "formats/mp4/file_layout.h"

#include <algorithm>

#include "formats/mp4/movie_box.h"
#include "foundation/exceptions.h"
#include "foundation/io/directory.h"
#include "foundation/io/file.h"
#include "foundation/io/path.h"
#include "foundation/streams/file_stream.h"
#include "foundation/streams/stream_io.h"

namespace dazud::codecs::mp4 {
namespace {

using qre::Status;

constexpr size_t kCopyBlockSize = 128 * 1024;

// A short read counts as a failure: both callers ask only for bytes that were counted as written.
bool readBlock(Stream& stream, uint64_t position, std::span<uint8_t> block) {
    return stream.seek(static_cast<int64_t>(position)) && readFully(stream, block) == block.size();
}

}  // namespace

FileLayout::FileLayout(qre::DataWriter& writer, LayoutSettings settings)
    : writer_(writer), settings_(std::move(settings)) {
    // From here on, a fast start without a temporary file implies a non-null `output`, on which
    // `feasible` and `moveMediaData` rely. Without a fast start the flag is dropped, whatever the
    // caller set.
    settings_.useTempFile = settings_.fastStart && (settings_.useTempFile || !settings_.output);
}

bool FileLayout::feasible() const {
    if (!settings_.fastStart || settings_.useTempFile) return true;
    return settings_.output->canRead() && settings_.output->canWrite();
}

bool FileLayout::createTempFile() {
    const std::u16string directory =
        settings_.tempFileDirectory.empty() ? io::Path::getTempPath() : settings_.tempFileDirectory;
    try {
        const auto path = io::Path::getTempFileName(directory, u"tmppc");
        tempFile_ = createFileStream(path, io::FileMode::Create, io::FileAccess::ReadWrite);
        const bool opened = tempFile_->open();
        if (!opened) noteStreamFailure(tempFile_.get());
        // An open file needs no name, and without one it cannot outlive the process.
        io::File::remove(path);
        return opened;
    } catch (const Exception&) {
        streamFailure_.setFromCurrentException();
        std::u16string hint = u"The fast-start pass cannot make its temporary file in \"" + directory + u"\"";
        const NullableString cause = error::systemErrorText(streamFailure_.facility(), streamFailure_.code());
        // A path that names a file gets this plainer reason in place of the system's text.
        if (!io::Directory::exists(directory) && io::File::exists(directory)) {
            hint += u", which is a file, not a folder";
        } else if (!cause.isNull()) {
            hint += u": " + std::u16string(cause.wideOrEmpty());
        }
        streamFailure_.setHint(hint + u".");
        return false;
    }
}

// With a temporary file, the output gets its first byte when the file is finished, so that a job that fails before
// leaves it empty.
Status FileLayout::writeHead() {
    if (settings_.useTempFile) return createTempFile() ? Status::Ok : Status::Failed;
    if (const Status status = writer_.PutData(buildFileTypeBox()); qre::Failed(status)) return status;
    return writer_.PutData(buildMediaDataHeader(std::nullopt));
}

Status FileLayout::appendMediaData(std::span<const uint8_t> bytes) {
    // Counted in every layout, since `finish` needs the total for the header and for how much to
    // copy or move.
    mediaDataSize_ += bytes.size();
    if (!tempFile_) return writer_.PutData(bytes);
    if (writeFully(*tempFile_, bytes)) return Status::Ok;
    noteStreamFailure(tempFile_.get());
    return Status::Failed;
}

void FileLayout::noteStreamFailure(const Stream* stream) {
    // The first failure stays, as later ones may only follow from it.
    if (!streamFailure_.failed()) streamFailure_ = errorFromStream(CodecError::Failed, stream);
}

Status FileLayout::copyTempFile() {
    const RefPtr<Stream> source = std::move(tempFile_);
    Bytes storage(kCopyBlockSize);
    for (uint64_t copied = 0; copied < mediaDataSize_;) {
        // The last block is cut to what is left: 300000 bytes go as 131072, 131072 and 37856.
        const auto block = std::span(storage).first(std::min<uint64_t>(storage.size(), mediaDataSize_ - copied));
        if (!readBlock(*source, copied, block)) {
            noteStreamFailure(source.get());
            return Status::Failed;
        }
        if (const Status status = writer_.PutData(block); qre::Failed(status)) return status;
        copied += block.size();
    }
    return Status::Ok;
}

// From the back, so that no block is overwritten before it has been read.
bool FileLayout::moveMediaData(uint64_t distance) {
    // A block is read whole before it is written, so `distance` may be smaller than a block. With
    // 300000 bytes, the blocks start at 168928, 37856 and 0 within the media data.
    Bytes storage(kCopyBlockSize);
    for (uint64_t left = mediaDataSize_; left > 0;) {
        const auto block = std::span(storage).first(std::min<uint64_t>(storage.size(), left));
        left -= block.size();
        const uint64_t position = kFileTypeBoxSize + kMediaDataHeaderSize + left;
        if (!readBlock(*settings_.output, position, block)) {
            noteStreamFailure(settings_.output);
            return false;
        }
        if (qre::Failed(writeAt(position + distance, block))) return false;
    }
    return true;
}

Status FileLayout::writeAt(uint64_t position, std::span<const uint8_t> bytes) {
    const Status status = writer_.SetPosition(static_cast<int64_t>(position), qre::SeekOrigin::Start);
    return qre::Failed(status) ? status : writer_.PutData(bytes);
}

// The movie box is written as it is given, so file offsets in it must already suit the layout,
// counting its own size when it goes in front.
Status FileLayout::finish(std::span<const uint8_t> movieBox) {
    if (tempFile_) {
        // Media data that the temporary file could not take leaves the output untouched.
        if (!tempFile_->flush()) {
            noteStreamFailure(tempFile_.get());
            return Status::Failed;
        }
        if (const Status status = writer_.PutData(buildFileTypeBox()); qre::Failed(status)) return status;
    }
    // Where the media data is to be moved, this only makes the output long enough.
    if (const Status status = writer_.PutData(movieBox); qre::Failed(status)) return status;
    const Bytes header = buildMediaDataHeader(mediaDataSize_);
    // Overwrites the placeholder from `writeHead`, so both headers must have the same length.
    if (!settings_.fastStart) return writeAt(kFileTypeBoxSize, header);

    if (!tempFile_) {
        // The move comes first because the movie box lands on the old header and the start of the
        // media data. A box of 1000 bytes shifts the data by 1000, which leaves just the room for
        // the box and the header after it.
        if (!moveMediaData(movieBox.size())) return Status::Failed;
        if (const Status status = writeAt(kFileTypeBoxSize, movieBox); qre::Failed(status)) return status;
    }
    // In both fast-start layouts the writer now stands right behind the movie box, so no seek is
    // needed.
    if (const Status status = writer_.PutData(header); qre::Failed(status)) return status;
    return tempFile_ ? copyTempFile() : Status::Ok;
}

}  // namespace dazud::codecs::mp4
