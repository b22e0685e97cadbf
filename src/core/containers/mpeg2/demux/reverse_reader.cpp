/*
 * Delivers a video track backwards by reading forwards through byte windows, each placed before
 * the last. `Start` sets where the first window ends; `Step` hands out frames from `ready_` and,
 * when that is empty, lets `ReadWindow` collect groups of pictures, which it queues last group
 * first. `windowEnd_` then moves back to the first group found, so pictures ahead of it are read
 * again with the group they belong to.
 */
#include "core/containers/mpeg2/demux/reverse_reader.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace qre {

void ReverseReader::Start(uint64_t position) {
    windowEnd_ = position;
    ready_.clear();
}

Status ReverseReader::Step(StreamParser& parser, int track, FrameConstructor& constructor, Frame& frame) {
    while (ready_.empty()) {
        if (windowEnd_ == 0) return Status::EndOfStream;

        const uint64_t start = windowEnd_ - std::min(windowSize_, windowEnd_);
        std::vector<Group> groups;
        if (const Status status = ReadWindow(parser, track, constructor, start, groups); Failed(status)) return status;

        if (start == 0) {
            windowEnd_ = 0;
        } else if (groups.empty()) {
            // The end stays where it is, so the longer window covers these bytes again. The size
            // is not reduced afterwards.
            windowSize_ *= 2;
        } else {
            // If the window from 800,000 to 1,000,000 has its first group at 850,000, the next
            // spans 650,000 to 850,000.
            windowEnd_ = groups.front().front().position;
        }
        for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
            std::ranges::move(*group, std::back_inserter(ready_));
        }
    }
    frame = std::move(ready_.front());
    ready_.pop_front();
    return Status::Ok;
}

Status ReverseReader::ReadWindow(StreamParser& parser, int track, FrameConstructor& constructor, uint64_t start,
                                 std::vector<Group>& groups) const {
    if (const Status status = parser.SetPosition(start); Failed(status)) return status;
    constructor.Reset();

    // The window may have cut off the headers of its first frame, which is left to the next window.
    bool mayBeIncomplete = start > 0;
    for (bool ended = false; !ended;) {
        PacketRecord packet;
        ended = parser.GetNextData(packet) != Status::Ok;
        if (ended) {
            constructor.PutEndOfStream();
        } else if (packet.track == track) {
            if (const Status status = constructor.PutInput(packet.payload, packet.chunk); Failed(status)) return status;
        }
        while (auto frame = constructor.NextFrame()) {
            const bool intra = frame->type == FrameType::I;
            // An intra picture at `windowEnd_` itself opens a group that an earlier window
            // delivered, or one outside what `Start` asked for.
            if (frame->position > windowEnd_ || (intra && frame->position == windowEnd_)) return Status::Ok;
            if (std::exchange(mayBeIncomplete, false)) continue;

            if (intra) groups.emplace_back();
            if (!groups.empty()) groups.back().push_back(std::move(*frame));
        }
    }
    return Status::Ok;
}

}  // namespace qre
