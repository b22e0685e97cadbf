/*
 * Runs an asynchronous transform on a thread of its own and passes samples to and from the caller
 * through two queues. The thread fetches one event at a time and answers it: a request for input
 * is served from inputs_, and finished output goes to outputs_, where pop finds it. One mutex and
 * one condition variable cover the queues, the flags and the state, so a change to these must also
 * wake the waiters. The transform is called without the lock, so that a slow call does not hold up
 * the caller.
 */
#include "hardware/mft/event_thread.h"

#include "hardware/device_wait.h"
#include "hardware/mft/configured_transform.h"

namespace dazud::codecs {

using namespace gpu::mf;

void MftEventThread::update(auto change) {
    const std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
}

// thread_ is the last member, so run finds the others initialised. If the rethrow leaves this
// constructor, the destructor does not run, but jthread still joins the thread, which has nothing
// left to do by then.
MftEventThread::MftEventThread(Transform& transform, bool pairFields)
    : transform_(transform), pairFields_(pairFields), thread_([this] { run(); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::Starting; });
    if (state_ == State::FailedToStart) std::rethrow_exception(failure_);
}

MftEventThread::~MftEventThread() {
    // The flag ends the waits in feedInput and takeOutput. Interrupt is for a thread inside
    // GetEvent, which does not look at the flag. After the join, state_ can be read without the
    // lock.
    update([&] { stopping_ = true; });
    transform_.Interrupt();
    thread_.join();
    if (state_ != State::Drained) transform_.ProcessMessage(Message::Flush);
}

bool MftEventThread::hasRoom() {
    const std::lock_guard lock(mutex_);
    return inputs_.size() < kMaxInputs;
}

// Does not test the limit; the caller asks hasRoom first. The thread only removes inputs, so the
// answer true holds until the next push.
void MftEventThread::push(Sample input) {
    update([&] {
        if (inputEnded_) throw DeviceError(CodecError::InvalidOperation, "Input after the end of the stream");
        inputs_.push_back(std::move(input));
    });
}

void MftEventThread::endInput() {
    update([&] { inputEnded_ = true; });
}

std::optional<Sample> MftEventThread::pop() {
    std::unique_lock lock(mutex_);
    // The wait ends with an output, with a thread that has drained or failed, or with an empty
    // input queue while more input may come. After endInput the last case no longer counts, so pop
    // waits for what the transform still holds.
    const bool answered = clock_.Wait(changed_, lock, kDevicePatience, [&] {
        return !outputs_.empty() || state_ != State::Running || (inputs_.empty() && !inputEnded_);
    });
    if (!answered) {
        throw DeviceError(CodecError::Failed, "IMFMediaEventGenerator::GetEvent: no output after " +
                                                  std::to_string(kDevicePatience.count()) + " ms");
    }
    // A failure goes before outputs that are still queued, and later calls throw it again.
    if (failure_) std::rethrow_exception(failure_);
    if (outputs_.empty()) return std::nullopt;

    Sample output = std::move(outputs_.front());
    outputs_.pop_front();
    changed_.notify_all();
    return output;
}

void MftEventThread::run() {
    try {
        const auto membership = gpu::InstalledServices().mediaFoundation->EnterThread();
        notify(Message::StartOfStream);
        update([&] { state_ = State::Running; });
        Event event;
        do {
            checkCom(transform_.GetEvent(event));
        } while (handle(event));
    } catch (...) {
        // An exception that left the thread function would end the program. The state decides who
        // rethrows it: the constructor after FailedToStart, pop after Failed.
        update([&] {
            failure_ = std::current_exception();
            state_ = state_ == State::Starting ? State::FailedToStart : State::Failed;
        });
    }
}

bool MftEventThread::handle(Event event) {
    switch (event.type) {
        case EventType::NeedInput: return feedInput();
        case EventType::HaveOutput: return takeOutput();
        case EventType::DrainComplete: update([&] { state_ = State::Drained; }); return false;
        case EventType::Error: throwComError(event.status);
        default: return true;
    }
}

bool MftEventThread::feedInput() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !inputs_.empty() || inputEnded_ || stopping_; });
    if (stopping_) return false;

    if (inputs_.empty()) {
        lock.unlock();
        // The transform may ask for input again after this. The end of the stream is announced
        // once, but each such request is answered with a drain.
        if (!std::exchange(drainRequested_, true)) notify(Message::EndOfStream);
        checkCom(transform_.ProcessMessage(Message::Drain));
        return true;
    }
    Sample input = std::move(inputs_.front());
    inputs_.pop_front();
    changed_.notify_all();
    lock.unlock();
    checkCom(transform_.ProcessInput(std::move(input)));
    return true;
}

bool MftEventThread::takeOutput() {
    Sample output;
    const gpu::HResult result = transform_.ProcessOutput(output);
    // Tested before checkCom, since a stream change asks for new output types and is no reason to
    // end the loop.
    if (result == kStreamChange) {
        renewOutputTypes();
        return true;
    }
    checkCom(result);

    if (firstField_) {
        // The second field goes behind the first, whose time and picture type the joined sample
        // keeps: 3000 and 2000 bytes become one sample of 5000.
        firstField_->bytes.insert(firstField_->bytes.end(), output.bytes.begin(), output.bytes.end());
        output = std::move(*firstField_);
        firstField_.reset();
    } else if (pairFields_) {
        firstField_ = std::move(output);
        return true;
    }

    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return outputs_.size() < kMaxOutputs || stopping_; });
    if (stopping_) return false;
    outputs_.push_back(std::move(output));
    changed_.notify_all();
    return true;
}

void MftEventThread::renewOutputTypes() {
    uint32_t count = 0;
    checkCom(transform_.CountOutputStreams(count));
    // The ids start as 0, the stream that configure has set up, which serves a single-stream
    // transform that does not implement the query.
    std::vector<uint32_t> streams(count);
    if (const gpu::HResult result = transform_.GetOutputStreams(streams); result != gpu::kNotImplemented) {
        checkCom(result);
    }
    for (const uint32_t stream : streams) {
        VideoType type;
        checkCom(transform_.GetPreferredOutputType(stream, type));
        checkCom(transform_.SetOutputType(stream, type));
    }
}

// A notification has failed unless the answer is exactly `kOk`.
void MftEventThread::notify(Message message) {
    if (const gpu::HResult result = transform_.ProcessMessage(message); result != gpu::kOk) throwComError(result);
}

}  // namespace dazud::codecs
