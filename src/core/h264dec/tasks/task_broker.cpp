#include "core/h264dec/tasks/task_broker.h"

#include <system_error>

#include "core/h264dec/h264_exception.h"

namespace qre::h264 {
namespace {

// Enough work to make taking the lock and waking a thread cheap in comparison.
constexpr int kMacroblocksPerTask = 480;
// Parsing further ahead than this takes memory and keeps no more threads busy.
constexpr double kPicturesParsedAheadPerThread = 0.5;
// The rows at the bottom of a deblocked macroblock row that the next one may still touch: four of each field.
constexpr int kUnsettledRows = 8;

int Reached(const std::vector<Dependency>& dependencies, Frontier PictureBuffer::* frontier) {
    int rows = Frontier::kComplete;
    for (const auto& [picture, fields] : dependencies) rows = std::min(rows, ((*picture).*frontier).Reached(fields));
    return rows;
}

// Each of these gives the row before which a stage must stop.

int ParseLimit(const H264DecoderFrameInfo& info, int wanted) {
    const int known = Reached(info.colocated, &PictureBuffer::parsed);
    if (!PictureParser::CanStopBetweenRows(info)) return known == Frontier::kComplete ? info.RowCount() : 0;
    // Direct prediction may look at both macroblocks of a co-located pair, and the parser looks into the next row.
    const int pairRows = known / (2 * kMacroblockSize);
    return std::min(wanted, pairRows * 2 / info.RowSpan() - 1);
}

int ReconstructionLimit(const H264DecoderFrameInfo& info, const H264SegmentDecoder& decoder, int first, int wanted) {
    const int finished = Reached(info.references, &PictureBuffer::finished);
    const auto& [source, fields] = info.concealmentSource;
    const int sourceFinished = source ? source->finished.Reached(fields) : Frontier::kComplete;
    for (int row = first; row < wanted; ++row) {
        const MacroblockRow& parsed = decoder.Row(row);
        if (parsed.referenceRows > (parsed.concealed ? std::min(finished, sourceFinished) : finished)) return row;
    }
    return wanted;
}

}  // namespace

TaskBroker::TaskBroker(int threadCount) : threadCount_(threadCount) {}

TaskBroker::~TaskBroker() {
    {
        const std::scoped_lock lock(mutex_);
        closing_ = true;
    }
    workersWake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void TaskBroker::AddFrameToDecoding(std::unique_ptr<H264DecoderFrameInfo> info) {
    // A worker that the system will not start leaves the work to those there are, the caller among them; the next
    // picture asks again.
    try {
        while (std::ssize(workers_) < threadCount_ - 1) workers_.emplace_back(&TaskBroker::RunWorker, this);
    } catch (const std::system_error&) {
        // Fewer threads decode the same pictures.
    }
    auto decoder = std::make_unique<H264SegmentDecoder>(*info, rowPool_, threadCount_ > 1);
    std::unique_lock lock(mutex_);
    jobs_.push_back({std::move(info), std::move(decoder)});
    AwakeThread();
    // Alone, there is nothing to gain from putting the work off.
    const Job* lastJob = nullptr;
    for (bool working = threadCount_ == 1; working;) working = RunNextTask(lock, lastJob);
}

void TaskBroker::RunUntilDecoded(const PictureBuffer& picture) {
    std::unique_lock lock(mutex_);
    const Job* lastJob = nullptr;
    while (picture.finished.Reached(kBothFields) != Frontier::kComplete) {
        if (outOfMemory_) throw h264_exception(Status::OutOfMemory);
        if (RunNextTask(lock, lastJob)) continue;
        callerIdle_ = true;
        callerWakes_.wait(lock);
        callerIdle_ = false;
    }
    AwakeThread();
}

void TaskBroker::Reset() {
    std::unique_lock lock(mutex_);
    resetting_ = true;
    callerWakes_.wait(lock, [this] { return runningTasks_ == 0; });
    jobs_.clear();
    resetting_ = false;
    outOfMemory_ = false;
}

void TaskBroker::RunWorker() {
    std::unique_lock lock(mutex_);
    const Job* lastJob = nullptr;
    while (!closing_) {
        if (RunNextTask(lock, lastJob)) continue;
        ++idleWorkers_;
        workersWake_.wait(lock);
        --idleWorkers_;
    }
}

bool TaskBroker::RunNextTask(std::unique_lock<std::mutex>& lock, const Job*& lastJob) {
    const auto task = GetNextTask(lastJob);
    if (!task) return false;
    lastJob = task->job;
    task->job->busy[task->stage] = true;
    ++runningTasks_;
    AwakeThread();

    lock.unlock();
    const bool performed = Perform(*task);
    lock.lock();

    --runningTasks_;
    if (performed) AddPerformedTask(*task);
    outOfMemory_ = outOfMemory_ || !performed;
    if (outOfMemory_ || resetting_) callerWakes_.notify_one();
    return true;
}

bool TaskBroker::Perform(const H264Task& task) {
    H264SegmentDecoder& decoder = *task.job->decoder;
    try {
        if (task.stage == kParse) decoder.DecodeSegment(task.firstRow, task.endRow);
        if (task.stage == kReconstruct) decoder.ReconstructSegment(task.firstRow, task.endRow);
        if (task.stage == kDeblock) decoder.DeblockSegment(task.firstRow, task.endRow);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A thread stays with its picture, whose rows are in its cache, while it can; then it helps with the oldest.
std::optional<TaskBroker::H264Task> TaskBroker::GetNextTask(const Job* preferred) {
    if (resetting_ || outOfMemory_) return std::nullopt;
    std::optional<H264Task> oldest;
    double parsedAhead = 0;
    for (Job& job : jobs_) {
        // Only the rows of older pictures count, so the oldest is never held up.
        const bool mayParse = parsedAhead < kPicturesParsedAheadPerThread * threadCount_;
        parsedAhead += static_cast<double>(job.rowsDone[kParse] - job.rowsDone[kDeblock]) / job.info->RowCount();
        if (oldest && &job != preferred) continue;
        const auto task = GetTaskOf(job, mayParse);
        if (task && &job == preferred) return task;
        if (task) oldest = task;
    }
    return oldest;
}

std::optional<TaskBroker::H264Task> TaskBroker::GetTaskOf(Job& job, bool mayParse) const {
    const H264DecoderFrameInfo& info = *job.info;
    const int rowSize = info.Format().widthInMbs * info.MacroblocksPerUnit();
    const int rowsPerTask = threadCount_ > 1 ? std::max(kMacroblocksPerTask / rowSize, 1) : 1;
    for (const Stage stage : {kDeblock, kReconstruct, kParse}) {
        const int first = job.rowsDone[stage];
        if (job.busy[stage] || first == info.RowCount() || (stage == kParse && !mayParse)) continue;
        int end = stage == kParse ? info.RowCount() : job.rowsDone[stage - 1];
        // Intra prediction needs the row above as it was before deblocking.
        if (stage == kDeblock && end < info.RowCount()) --end;
        end = std::min(end, first + rowsPerTask);
        if (stage == kParse) end = ParseLimit(info, end);
        if (stage == kReconstruct) end = ReconstructionLimit(info, *job.decoder, first, end);
        if (end > first) return H264Task{&job, stage, first, end};
    }
    return std::nullopt;
}

void TaskBroker::AddPerformedTask(const H264Task& task) {
    Job& job = *task.job;
    job.busy[task.stage] = false;
    job.rowsDone[task.stage] = task.endRow;
    const bool complete = task.endRow == job.info->RowCount();
    const int rows = task.endRow * job.info->RowSpan() * kMacroblockSize;
    PictureBuffer& picture = *job.info->picture;
    if (task.stage == kParse) picture.parsed.Advance(job.info->fields, complete ? Frontier::kComplete : rows);
    if (task.stage == kDeblock) {
        picture.finished.Advance(job.info->fields, complete ? Frontier::kComplete : rows - kUnsettledRows);
    }
    if (!complete || task.stage != kDeblock) return;

    picture.concealed = picture.concealed || job.decoder->Concealed();
    jobs_.remove_if([&](const Job& other) { return &other == &job; });
    callerWakes_.notify_one();
}

// Wakes one thread if there is a task for it. When it takes that, it does the same.
void TaskBroker::AwakeThread() {
    if ((idleWorkers_ == 0 && !callerIdle_) || !GetNextTask(nullptr)) return;
    (idleWorkers_ > 0 ? workersWake_ : callerWakes_).notify_one();
}

}  // namespace qre::h264
