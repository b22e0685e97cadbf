/*
 * Decodes frames on worker threads that share a ring of slots, under one mutex. The caller
 * alternates `NextTask` and `Submit`; workers claim slots in order of submission and clear `busy`
 * once a frame is done.
 */
#include "core/vc1dec/task_store.h"

namespace qre::vc1 {

TaskStore::TaskStore(int threads, int framesInFlight)
    : workerCount_(threads > 1 ? threads : 0), slots_(threads > 1 ? framesInFlight + 1 : 1) {}

// The threads are joined after this body: `workers_` is declared last and so destroyed first,
// while mutex and slots still exist.
TaskStore::~TaskStore() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    submitted_.notify_all();
}

TaskStore::Task& TaskStore::NextTask() {
    if (workers_.size() < workerCount_) workers_.emplace_back([this] { Work(); });
    std::unique_lock lock(mutex_);
    Slot& slot = SlotOf(submittedCount_);
    finished_.wait(lock, [&] { return !slot.busy; });
    return slot.task;
}

void TaskStore::Submit() noexcept {
    if (workerCount_ == 0) return DecodeFrame(slots_.front().task.descriptor, slots_.front().task.workspace);
    {
        const std::lock_guard lock(mutex_);
        SlotOf(submittedCount_++).busy = true;
    }
    submitted_.notify_one();
}

void TaskStore::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        submitted_.wait(lock, [this] { return closing_ || startedCount_ < submittedCount_; });
        // Closing alone ends no worker: frames already submitted are started first.
        if (startedCount_ == submittedCount_) return;
        Slot& slot = SlotOf(startedCount_++);
        lock.unlock();
        DecodeFrame(slot.task.descriptor, slot.task.workspace);
        lock.lock();
        slot.busy = false;
        finished_.notify_one();
    }
}

}  // namespace qre::vc1
