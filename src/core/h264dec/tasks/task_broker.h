// Shares the decoding of complete pictures among threads. A task is one stage for some rows of one picture; each stage
// of a picture goes down the rows on one thread at a time, as far as the stage before and its references allow.
#pragma once

#include <condition_variable>
#include <list>
#include <thread>

#include "core/h264dec/tasks/segment_decoder.h"

namespace qre::h264 {

/// Its operations are for the thread that feeds the decoder, which is one of the `threadCount`.
class TaskBroker {
public:
    explicit TaskBroker(int threadCount);
    ~TaskBroker();

    int ThreadCount() const { return threadCount_; }

    /// Pictures come in decoding order.
    void AddFrameToDecoding(std::unique_ptr<H264DecoderFrameInfo> info);
    /// Takes part in the work until `picture` is finished. Once a task has run out of memory it throws
    /// `h264_exception` instead, until `Reset`.
    void RunUntilDecoded(const PictureBuffer& picture);
    /// Waits for the running tasks and drops the unfinished pictures.
    void Reset();

private:
    enum Stage { kParse, kReconstruct, kDeblock, kStageCount };

    struct Job {
        std::unique_ptr<H264DecoderFrameInfo> info;
        std::unique_ptr<H264SegmentDecoder> decoder;
        std::array<int, kStageCount> rowsDone{};
        std::array<bool, kStageCount> busy{};
    };

    struct H264Task {
        Job* job;
        Stage stage;
        int firstRow;
        int endRow;
    };

    void RunWorker();
    // Returns whether there was a task. `lastJob` is the job of this thread's previous one; it may be gone.
    bool RunNextTask(std::unique_lock<std::mutex>& lock, const Job*& lastJob);
    std::optional<H264Task> GetNextTask(const Job* preferred);
    std::optional<H264Task> GetTaskOf(Job& job, bool mayParse) const;
    static bool Perform(const H264Task& task);  // False if memory ran out.
    void AddPerformedTask(const H264Task& task);
    void AwakeThread();

    const int threadCount_;
    Pool<MacroblockRow> rowPool_;

    std::mutex mutex_;  // Guards all below, and the frontiers of the pictures.
    std::condition_variable workersWake_;
    std::condition_variable callerWakes_;
    std::list<Job> jobs_;
    int idleWorkers_ = 0;
    bool callerIdle_ = false;
    int runningTasks_ = 0;
    bool resetting_ = false;
    bool closing_ = false;
    bool outOfMemory_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace qre::h264
