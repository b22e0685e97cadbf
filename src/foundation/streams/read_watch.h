// Lets a long read of a job's inputs be stopped where no loop of its own asks whether to go on, as while the inputs are
// opened: the file reads of one thread count their bytes and ask again after each so many of them.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace dazud {

/// Watches the reads of `StreamImp` on the thread that makes it, for as long as it lives; watches do not nest. Only
/// bytes that a stream gives for the first time count, so that reading one place again and again (a probe's windows)
/// asks nothing. Once `goOn` has answered false, every read on the thread finds the end of its data, so that what
/// reads ends soon.
class ReadWatch {
public:
    /// `goOn` is asked after every `interval` bytes read for the first time.
    ReadWatch(std::function<bool()> goOn, int64_t interval);
    ~ReadWatch();
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    /// Whether `goOn` has answered false.
    bool stopped() const { return stopped_; }

    /// Whether the watch on this thread has been told to stop, and every read is to find the end of its data.
    static bool Stopping();
    /// After a read of `bytes` from `stream` on this thread that reached `end`, its position; -1 for a stream that
    /// cannot seek, whose every byte is read for the first time.
    static void Read(const void* stream, int64_t end, int64_t bytes);

private:
    struct Reach {
        const void* stream;
        std::vector<std::pair<int64_t, int64_t>> ranges;  // of what it has given, apart and in order
    };
    /// Adds [begin, end) to `ranges`; returns how many of its bytes were not there.
    static int64_t Cover(std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t begin, int64_t end);

    std::function<bool()> goOn_;
    int64_t interval_;
    int64_t sinceAsked_ = 0;
    bool stopped_ = false;
    std::vector<Reach> reaches_;
    ReadWatch* outer_;
};

}  // namespace dazud
