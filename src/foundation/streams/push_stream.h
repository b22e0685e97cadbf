// A pipe from any number of writing threads to one reading thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include <kestrune/cxx/stream.h>

namespace dazud {

/// Holds whatever is written until it is read. It is usable from the start, and never closed.
class PushStream final : public ReferenceImp<Stream> {
public:
    /// Starts again: empty, not ended, at position 0.
    bool open() override;
    void close() override {}
    bool isOpen() override { return true; }
    bool canRead() override { return true; }
    bool canWrite() override { return true; }
    bool canSeek() override { return false; }

    /// Waits until there are `count` bytes, or the stream has been ended.
    bool read(void* buffer, int32_t count, int32_t* bytesRead) override;
    bool write(const void* buffer, int32_t count) override;

    int64_t size() override { return -1; }
    /// The number of bytes read so far.
    int64_t position() override;
    bool seek(int64_t /*position*/) override { return false; }

    /// Says that nothing more will be written, so that the reader takes what is left.
    void setEndOfStream();
    bool isEndOfStream();

private:
    std::mutex mutex_;
    std::condition_variable dataArrived_;
    std::deque<uint8_t> bytes_;
    int64_t position_ = 0;
    bool ended_ = false;
};

inline RefPtr<PushStream> createPushStream() {
    return makeRef<PushStream>();
}

}  // namespace dazud
