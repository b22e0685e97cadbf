/*
 * Wraps a stream that is already open, so that it can be probed without disturbing who opened it.
 * `OpenView` passes reads, writes and seeks through, and `RewindableStream` adds a memory of the
 * bytes read. That class records its reads until `seek(0)`, then serves them from `kept_`, and
 * then goes straight to the inner stream.
 */
#include "api/rewindable_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/streams/stream_failure.h"

namespace dazud::kestrune {

namespace {

// A stream over an open one, whose failures are those of the one that it reads.
class OpenView : public ReferenceImp<Stream>, public RecordsFailures {
public:
    explicit OpenView(Stream& inner) : inner_(&inner) {}

    const ErrorInfo& lastFailure() const override {
        static const ErrorInfo kNone;
        // An inner stream that records no failures is answered for with an empty one, static
        // because a reference to it is returned.
        const auto* recorder = dynamic_cast<const RecordsFailures*>(inner_.get());
        return recorder ? recorder->lastFailure() : kNone;
    }
    void forgetFailure() override {
        if (auto* recorder = dynamic_cast<RecordsFailures*>(inner_.get())) recorder->forgetFailure();
    }

    bool open() override { return true; }
    void close() override {}
    bool isOpen() override { return true; }
    bool canRead() override { return inner_->canRead(); }
    bool canWrite() override { return inner_->canWrite(); }
    bool canSeek() override { return inner_->canSeek(); }
    bool read(void* buffer, int32_t count, int32_t* bytesRead) override {
        return inner_->read(buffer, count, bytesRead);
    }
    bool write(const void* buffer, int32_t count) override { return inner_->write(buffer, count); }
    int64_t size() override { return inner_->size(); }
    int64_t position() override { return inner_->position(); }
    bool seek(int64_t position) override { return inner_->seek(position); }

protected:
    RefPtr<Stream> inner_;
};

class RewindableStream final : public OpenView {
public:
    using OpenView::OpenView;

    bool canWrite() override { return false; }
    bool canSeek() override { return false; }
    bool write(const void* /*buffer*/, int32_t /*count*/) override { return false; }
    int64_t position() override { return -1; }

    bool read(void* buffer, int32_t count, int32_t* bytesRead) override {
        if (count < 0) return false;
        if (replayAt_ < kept_.size()) {
            // One read does not cross from kept to new bytes: with 100 kept and 90 replayed, a
            // request for 50 delivers 10, and the next read goes to the inner stream.
            const size_t taken = std::min(kept_.size() - replayAt_, static_cast<size_t>(count));
            if (taken > 0) std::memcpy(buffer, kept_.data() + replayAt_, taken);
            replayAt_ += taken;
            // The swap gives the memory back, which `clear` would not. With `kept_` empty, the
            // test above fails for whatever `replayAt_` holds, and the replay is over.
            if (replayAt_ == kept_.size()) std::vector<uint8_t>().swap(kept_);
            if (bytesRead) *bytesRead = static_cast<int32_t>(taken);
            return true;
        }
        int32_t delivered = 0;
        if (!inner_->read(buffer, count, &delivered)) return false;
        if (keeping_ && kept_.size() + delivered <= kMostKeptBytes) {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            kept_.insert(kept_.end(), bytes, bytes + delivered);
        } else if (keeping_) {
            // A single byte beyond the limit would leave a gap in the record, so all of it is
            // dropped and `seek(0)` fails from here on.
            keeping_ = false;
            std::vector<uint8_t>().swap(kept_);
        }
        if (bytesRead) *bytesRead = delivered;
        return true;
    }

    // Only once, back to the first byte, while everything read is still kept.
    bool seek(int64_t position) override {
        if (position != 0 || !keeping_) return false;
        keeping_ = false;
        replayAt_ = 0;
        if (kept_.empty()) std::vector<uint8_t>().swap(kept_);
        return true;
    }

private:
    std::vector<uint8_t> kept_;
    // Larger than the size of `kept_` can be, so nothing is replayed until the rewind sets it to
    // 0.
    size_t replayAt_ = SIZE_MAX;
    bool keeping_ = true;
};

}  // namespace

RefPtr<Stream> createRewindableStream(Stream& stream) {
    return makeRef<RewindableStream>(stream);
}

RefPtr<Stream> createOpenView(Stream& stream) {
    return makeRef<OpenView>(stream);
}

}  // namespace dazud::kestrune
