/*
 * Keeps one track's bytes and the records of its samples in step while the queue is cut into
 * packet-sized chunks. GetChunk only looks at the head of the queue, and ReleaseChunk then drops
 * what was taken, turning a partly sent sample into a smaller one with the time, duration and
 * offset that remain to it.
 */
#include "core/containers/mpeg2/mux/linear_buffer.h"

#include <algorithm>

namespace qre {

void MPEG2MuxerLinearBuffer::AddSample(MPEG2MuxerSampleInfo sample) {
    sample.orderingTime = nextTime_;
    // A sample without times is due when the one before it ends. The decoding time, checked last,
    // wins over the presentation time.
    if (sample.times.presentation > 0) sample.orderingTime = sample.times.presentation;
    if (sample.times.decoding > 0) sample.orderingTime = sample.times.decoding;
    nextTime_ = sample.orderingTime + sample.duration;
    queuedBytes_ += sample.size;
    samples_.push_back(sample);
}

bool MPEG2MuxerLinearBuffer::HasChunk(size_t size) const {
    if (Empty()) return false;
    if (ended_ || queuedBytes_ >= size) return true;
    // A chunk shorter than the queue was ended by a masked frame type: with 500 bytes queued and
    // such a sample at byte 300, the first 300 can go at once.
    return frameTypeMask_ != 0 && GetChunk(size).bytes.size() < queuedBytes_;
}

MPEG2MuxerChunk MPEG2MuxerLinearBuffer::GetChunk(size_t size) const {
    MPEG2MuxerChunk chunk;
    bool accessUnitFound = false;
    size_t gathered = 0;
    for (const MPEG2MuxerSampleInfo& sample : samples_) {
        if (gathered >= size || (gathered > 0 && (sample.frameType & frameTypeMask_))) break;

        // ISO/IEC 13818-1, 2.4.3.7: a packet's times are those of its first access unit, even if that has none.
        if (!accessUnitFound && sample.startsAccessUnit && gathered + sample.accessUnitOffset < size) {
            accessUnitFound = true;
            chunk.times = sample.times;
            chunk.accessUnitOffset = gathered + sample.accessUnitOffset;
        }
        gathered += sample.size;
    }
    chunk.bytes = bytes_.Bytes().first(std::min(gathered, size));
    return chunk;
}

void MPEG2MuxerLinearBuffer::ReleaseChunk(size_t size) {
    bytes_.Consume(size);
    queuedBytes_ -= size;
    // `size` must not exceed the queued bytes, or this would run past the last record.
    while (size > 0 && samples_.front().size <= size) {
        size -= samples_.front().size;
        samples_.pop_front();
    }
    if (size == 0) return;

    MPEG2MuxerSampleInfo& head = samples_.front();
    // Duration is spread evenly over the bytes: releasing 300 of 1200 bytes that last 0.04 s moves
    // the ordering time on by 0.01 s and leaves 0.03 s.
    const double elapsed = static_cast<double>(size) / static_cast<double>(head.size) * head.duration;
    head.orderingTime += elapsed;
    head.duration -= elapsed;
    head.size -= size;
    if (head.accessUnitOffset >= size) {
        head.accessUnitOffset -= size;
    } else {
        // The start of the access unit has gone out, so its times must not be given to a later
        // chunk.
        head.startsAccessUnit = false;
        head.times = {};
    }
}

}  // namespace qre
