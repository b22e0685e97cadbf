/*
 * Turns a demultiplexer that pulls its input into one that is fed by pushes. A worker thread runs
 * the inner demultiplexer: pushed bytes reach it through a bounded buffer, and its samples return
 * through a bounded queue, both in shared_ under one mutex and one condition variable. Each side
 * notes how many bytes, or how much room, it waits for, so that the other can tell when waking it
 * is worthwhile. The caller alternates pushBuffer and read, and close ends the worker.
 */
#include "codecs/mpeg2_systems/push_demuxer_adapter.h"

#include <algorithm>
#include <utility>

namespace dazud::codecs {

/// The pushed bytes as the inner demultiplexer sees them. Its reads may be short.
class PushDemuxerAdapter::PushDemuxerInputStream final : public ReferenceImp<Stream> {
public:
    explicit PushDemuxerInputStream(PushDemuxerAdapter& adapter) : adapter_(adapter) {}

    bool read(void* buffer, int32_t count, int32_t* bytesRead) override {
        // True with 0 bytes marks the end of the input; false means that the adapter is closing,
        // which makes the inner demultiplexer give up.
        const auto taken = adapter_.takeInput({static_cast<uint8_t*>(buffer), static_cast<size_t>(count)});
        if (taken && bytesRead) *bytesRead = static_cast<int32_t>(*taken);
        return taken.has_value();
    }

    bool open() override { return true; }
    void close() override {}
    bool isOpen() override { return true; }
    bool canRead() override { return true; }
    bool canWrite() override { return false; }
    bool canSeek() override { return false; }
    bool write(const void* /*buffer*/, int32_t /*count*/) override { return false; }
    int64_t size() override { return -1; }
    int64_t position() override { return -1; }
    bool seek(int64_t /*position*/) override { return false; }

private:
    PushDemuxerAdapter& adapter_;
};

bool PushDemuxerAdapter::open(Stream* /*input*/, DemuxerParams* params) {
    if (isOpen()) return fail(CodecError::InvalidOperation);

    clearError();
    return guarded([&] {
        // No worker runs yet, so this needs no lock, but it must precede the thread's start.
        shared_ = {};
        // The captured reference keeps the parameters alive for the worker after the caller lets
        // go of its own.
        worker_ = std::thread([this, kept = RefPtr(params)] { runInnerDemuxer(kept.get()); });
        return true;
    });
}

bool PushDemuxerAdapter::close() {
    if (!isOpen()) return true;

    {
        // Setting the flag under the lock keeps the worker from missing it between testing its
        // condition and going to sleep.
        const std::scoped_lock lock(mutex_);
        shared_.closing = true;
    }
    changed_.notify_all();
    // The worker may be waiting in enqueue or in takeInput; both conditions include closing, so
    // the join can finish. After it, the samples can be cleared without the lock.
    worker_.join();
    shared_.samples.clear();
    return true;
}

bool PushDemuxerAdapter::pushBuffer(MediaBuffer* buffer) {
    if (!isOpen()) return fail(CodecError::InvalidOperation);

    clearError();
    std::unique_lock lock(mutex_);
    if (!buffer) {
        // The worker still gets the bytes already buffered, and then reads of 0 bytes.
        shared_.inputEnded = true;
        changed_.notify_all();
        return true;
    }
    while (buffer->dataSize() > 0) {
        const auto bytes = buffer->bytes().first(std::min(buffer->bytes().size(), kPushStep));
        const auto fits = [&] { return shared_.input.Size() + bytes.size() <= kInputCapacity; };
        // With a full sample queue the worker is stopped until someone reads, so waiting for room
        // here could block a single-threaded caller forever.
        const auto blocked = [&] { return shared_.finished || shared_.samples.size() >= kMaxQueuedSamples; };
        shared_.roomAwaited = bytes.size();
        changed_.wait(lock, [&] { return fits() || blocked(); });
        shared_.roomAwaited = 0;
        if (!fits()) {
            // Pieces already accepted are gone from the buffer, so after reading some samples the
            // caller can push the same buffer again. Waiting samples take precedence over the
            // worker's failure.
            if (!shared_.samples.empty()) return fail(CodecError::BuffersFull);
            return shared_.failure.failed() ? fail(shared_.failure) : fail(CodecError::EndOfStream);
        }
        shared_.input.Append(bytes);
        buffer->remove(static_cast<int32_t>(bytes.size()));
        // Only the worker waits for bytes, and only for enough of them.
        if (shared_.inputAwaited > 0 && shared_.input.Size() >= shared_.inputAwaited) changed_.notify_all();
    }
    return true;
}

bool PushDemuxerAdapter::read(MediaSample* sample, int32_t /*streamIndex*/) {
    if (!isOpen()) return fail(CodecError::InvalidOperation);
    if (!sample) return fail(CodecError::NullPointer);

    clearError();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] {
        // If the worker wants 188 bytes and 100 are buffered, no sample can come without another
        // push, so read returns NoOutput instead of waiting. While the worker is busy inputAwaited
        // is 0, and read waits for its result.
        const bool needsInput = shared_.input.Size() < shared_.inputAwaited && !shared_.inputEnded;
        return !shared_.samples.empty() || shared_.finished || needsInput;
    });
    if (shared_.samples.empty()) return shared_.failure.failed() ? fail(shared_.failure) : fail(CodecError::NoOutput);

    sample->setBuffer(shared_.samples.front()->buffer());
    sample->copyPropertiesFrom(*shared_.samples.front());
    // The worker waits for space only when the queue is full. It can test its condition only once
    // the lock is released, by which time the sample has been removed.
    if (shared_.samples.size() == kMaxQueuedSamples) changed_.notify_all();
    shared_.samples.pop_front();
    return true;
}

size_t PushDemuxerAdapter::inputWaits() {
    const std::scoped_lock lock(mutex_);
    return shared_.inputWaits;
}

SplitterInfo* PushDemuxerAdapter::splitterInfo() {
    const std::scoped_lock lock(mutex_);
    // Until the inner demultiplexer has finished opening, noStreams_ is returned instead.
    return shared_.info ? shared_.info.get() : noStreams_.get();
}

void PushDemuxerAdapter::runInnerDemuxer(DemuxerParams* params) {
    ErrorInfo failure;
    try {
        demultiplex(params);
        // The end of the stream is the normal way to finish, so it is not kept as a failure.
        if (!inner_->error()->is(CodecError::EndOfStream)) failure.assign(*inner_->error());
    } catch (...) {
        // An exception that left the thread's function would terminate the process.
        failure.setFromCurrentException();
    }
    inner_->close();

    const std::scoped_lock lock(mutex_);
    shared_.failure = std::move(failure);
    shared_.finished = true;
    changed_.notify_all();
}

void PushDemuxerAdapter::demultiplex(DemuxerParams* params) {
    // Opening already reads input and can block until enough is pushed, so it belongs on the
    // worker.
    if (!inner_->open(makeRef<PushDemuxerInputStream>(*this).get(), params)) return;

    {
        const std::scoped_lock lock(mutex_);
        shared_.info = inner_->splitterInfo();
    }
    while (true) {
        RefPtr<MediaSample> sample = createMediaSample();
        if (!inner_->read(sample.get(), kAnyStream) || !enqueue(std::move(sample))) return;
    }
}

bool PushDemuxerAdapter::enqueue(RefPtr<MediaSample> sample) {
    std::unique_lock lock(mutex_);
    shared_.samples.push_back(std::move(sample));
    changed_.notify_all();
    // The sample is queued before the wait, so readers can take it while the worker pauses at the
    // limit.
    changed_.wait(lock, [this] { return shared_.closing || shared_.samples.size() < kMaxQueuedSamples; });
    return !shared_.closing;
}

// The inner demultiplexer reads until it has what it asked for, so the worker waits for all of it at once: a push of
// one byte then costs what its byte costs, not a round trip between the threads.
std::optional<size_t> PushDemuxerAdapter::takeInput(std::span<uint8_t> destination) {
    std::unique_lock lock(mutex_);
    // A larger request settles for kPushStep bytes and may come back short; the lower bound of 1
    // makes an empty buffer count as not ready.
    const size_t wanted = std::clamp<size_t>(destination.size(), 1, kPushStep);
    const auto ready = [&] { return shared_.closing || shared_.inputEnded || shared_.input.Size() >= wanted; };
    if (!ready()) {
        shared_.inputAwaited = wanted;
        ++shared_.inputWaits;
        // Wakes a read that can now see that more input is needed.
        changed_.notify_all();
        changed_.wait(lock, ready);
        shared_.inputAwaited = 0;
    }
    if (shared_.closing) return std::nullopt;

    const size_t count = std::min(destination.size(), shared_.input.Size());
    std::ranges::copy(shared_.input.Bytes().first(count), destination.begin());
    shared_.input.Consume(count);
    // Wakes the pusher only when its whole piece fits, not after every small read.
    if (shared_.roomAwaited > 0 && shared_.input.Size() + shared_.roomAwaited <= kInputCapacity) changed_.notify_all();
    return count;
}

}  // namespace dazud::codecs
