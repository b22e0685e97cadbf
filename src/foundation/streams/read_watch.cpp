#include "foundation/streams/read_watch.h"

#include <algorithm>
#include <utility>

namespace dazud {
namespace {

thread_local ReadWatch* watching = nullptr;

}  // namespace

ReadWatch::ReadWatch(std::function<bool()> goOn, int64_t interval)
    : goOn_(std::move(goOn)), interval_(interval), outer_(std::exchange(watching, this)) {}

ReadWatch::~ReadWatch() {
    watching = outer_;
}

bool ReadWatch::Stopping() {
    return watching != nullptr && watching->stopped_;
}

int64_t ReadWatch::Cover(std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t begin, int64_t end) {
    int64_t fresh = end - begin;
    auto first = std::ranges::lower_bound(ranges, begin, {}, &std::pair<int64_t, int64_t>::second);
    auto last = first;
    for (; last != ranges.end() && last->first <= end; ++last) {
        fresh -= std::max<int64_t>(0, std::min(end, last->second) - std::max(begin, last->first));
        begin = std::min(begin, last->first);
        end = std::max(end, last->second);
    }
    ranges.insert(ranges.erase(first, last), {begin, end});
    return fresh;
}

void ReadWatch::Read(const void* stream, int64_t end, int64_t bytes) {
    ReadWatch* watch = watching;
    if (watch == nullptr || watch->stopped_) return;
    if (end >= 0) {
        auto reach = std::ranges::find(watch->reaches_, stream, &Reach::stream);
        if (reach == watch->reaches_.end()) reach = watch->reaches_.insert(reach, {stream, {}});
        bytes = Cover(reach->ranges, end - bytes, end);
    }
    watch->sinceAsked_ += bytes;
    if (watch->sinceAsked_ < watch->interval_) return;
    watch->sinceAsked_ = 0;
    watch->stopped_ = !watch->goOn_();
}

}  // namespace dazud
