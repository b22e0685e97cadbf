/*
 * Describes picture layouts and lends out the frames that hold them. `FrameData::Acquire` gets a
 * frame from the allocator, adds the handle's own reference and locks it; copies of the handle add
 * references but no lock. When the last handle lets go, the count falls back to the one reference
 * that `Alloc` holds, and the frame can be lent again with its memory. A frame's id is its index
 * in `frames_`, and the allocator's mutex guards the list and the counts.
 */
#include "core/base/frame_allocator.h"

#include <algorithm>

#include "core/base/video_data.h"
#include "platform/aligned_vector.h"

namespace qre {

Status VideoDataInfo::Init(int newWidth, int newHeight, ColorFormat format, int bitDepth) {
    VideoData picture;
    // The temporary picture only serves to work out the planes. A format that yields none is
    // refused, and `*this` is then unchanged.
    if (Failed(picture.Init(newWidth, newHeight, format, bitDepth)) || picture.Planes().empty()) {
        return Status::InvalidParameter;
    }
    *this = {.width = newWidth, .height = newHeight, .colorFormat = format};
    for (const PlaneInfo& plane : picture.Planes()) {
        planes[planeCount++] = {plane.width,      plane.height,   plane.sampleSize,
                                plane.components, plane.bitDepth, plane.widthDivisor};
    }
    return Status::Ok;
}

Status VideoDataInfo::SetPlaneSampleSize(int bytes, int index) {
    if (index < 0 || index >= planeCount) return Status::Failed;
    planes[index].sampleSize = bytes;
    // Samples cannot have more bits than their bytes hold: 10 bits become 8 at one byte. Widening
    // to two bytes leaves the depth as it was.
    planes[index].bitDepth = std::min(planes[index].bitDepth, 8 * bytes);
    return Status::Ok;
}

FrameData& FrameData::operator=(const FrameData& other) {
    if (this == &other) return *this;
    // `Init` clears the plane table, so that is copied afterwards. `locked_` stays false, because
    // the lock belongs to the handle that acquired the frame.
    Init(other.info_, other.id_, other.allocator_);
    planes_ = other.planes_;
    return *this;
}

Status FrameData::Acquire(FrameAllocator& allocator, const VideoDataInfo& info) {
    const VideoDataInfo layout = info;  // It may be this handle's own.
    // Letting go first allows the allocator to hand the same frame out again.
    Reset();
    FrameMemID id = kNoFrame;
    if (const Status status = allocator.Alloc(&id, &layout); Failed(status)) return status;
    Init(layout, id, &allocator);

    const PlaneTable* planes = allocator.Lock(id);
    if (planes == nullptr) return Status::LockFailed;
    planes_ = *planes;
    locked_ = true;
    return Status::Ok;
}

void FrameData::Init(const VideoDataInfo& info, FrameMemID id, FrameAllocator* allocator) {
    Reset();
    info_ = info;
    id_ = id;
    // The allocator is remembered only if the reference was counted, so `Reset` never gives back
    // one that was not taken.
    if (allocator != nullptr && allocator->IncreaseReference(id) == Status::Ok) allocator_ = allocator;
}

void FrameData::Reset() {
    // The lock has to go first, since `DecreaseReference` refuses to free a locked frame.
    if (allocator_ != nullptr) {
        // These fail only after the allocator was closed, when nothing is left to give back.
        if (locked_) (void)allocator_->Unlock(id_);
        (void)allocator_->DecreaseReference(id_);
    }
    info_ = {};
    id_ = kNoFrame;
    allocator_ = nullptr;
    planes_ = {};
    locked_ = false;
}

struct DefaultFrameAllocator::FrameInformation {
    void LayOut(const VideoDataInfo& layout) {
        constexpr ptrdiff_t kRowPixels = 64;
        constexpr size_t kMargin = 64;
        // Rounds up to whole steps of 64: a width of 720 becomes 768. A one-byte plane with a
        // `widthDivisor` of 2 then has a pitch of 384.
        const ptrdiff_t paddedWidth = (layout.width + kRowPixels - 1) / kRowPixels * kRowPixels;

        // `info` is cleared first and set last. If the allocation throws, the frame does not pass
        // for one with the wanted layout, and the next `Alloc` lays it out again.
        info = {};
        planes = {};
        // Frees the old memory before the new is requested, and makes `resize` zero all of it.
        memory = decltype(memory)();
        size_t size = 2 * kMargin;
        for (int i = 0; i < layout.planeCount; ++i) {
            const VideoDataInfo::Plane& plane = layout.planes[i];
            planes[i].pitch = paddedWidth * plane.components * plane.sampleSize / plane.widthDivisor;
            size += planes[i].pitch * plane.height;
        }
        memory.resize(size);
        uint8_t* next = memory.data() + kMargin;
        for (int i = 0; i < layout.planeCount; ++i) {
            planes[i].pointer = next;
            next += planes[i].pitch * layout.planes[i].height;
        }
        info = layout;
    }

    VideoDataInfo info;
    FrameData::PlaneTable planes{};
    platform::AlignedVector<uint8_t> memory;
    int refCount = 0;
    int lockCount = 0;
};

DefaultFrameAllocator::DefaultFrameAllocator() = default;
DefaultFrameAllocator::~DefaultFrameAllocator() = default;

void DefaultFrameAllocator::Close() {
    std::scoped_lock lock(mutex_);
    frames_.clear();
}

void DefaultFrameAllocator::Reset() {
    std::scoped_lock lock(mutex_);
    for (const auto& frame : frames_) frame->refCount = frame->lockCount = 0;
}

Status DefaultFrameAllocator::Alloc(FrameMemID* id, const VideoDataInfo* info) {
    if (id == nullptr || info == nullptr) return Status::NullArgument;

    std::scoped_lock lock(mutex_);
    auto frame = std::ranges::find(frames_, 0, &FrameInformation::refCount);
    try {
        if (frame == frames_.end()) frame = frames_.insert(frame, std::make_unique<FrameInformation>());
        // A free frame of the same layout is reused as it is; any other is laid out anew.
        if ((*frame)->info != *info) (*frame)->LayOut(*info);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    (*frame)->refCount = 1;
    *id = static_cast<FrameMemID>(frame - frames_.begin());
    return Status::Ok;
}

DefaultFrameAllocator::FrameInformation* DefaultFrameAllocator::Find(FrameMemID id) {
    return id >= 0 && id < std::ssize(frames_) ? frames_[id].get() : nullptr;
}

const FrameData::PlaneTable* DefaultFrameAllocator::Lock(FrameMemID id) {
    std::scoped_lock lock(mutex_);
    FrameInformation* frame = Find(id);
    if (frame == nullptr) return nullptr;
    ++frame->lockCount;
    // The pointer outlasts the mutex: the list holds pointers to frames, so its growth does not
    // move the table.
    return &frame->planes;
}

Status DefaultFrameAllocator::Unlock(FrameMemID id) {
    std::scoped_lock lock(mutex_);
    FrameInformation* frame = Find(id);
    if (frame == nullptr || frame->lockCount == 0) return Status::Failed;
    --frame->lockCount;
    return Status::Ok;
}

Status DefaultFrameAllocator::IncreaseReference(FrameMemID id) {
    std::scoped_lock lock(mutex_);
    FrameInformation* frame = Find(id);
    if (frame == nullptr) return Status::Failed;
    ++frame->refCount;
    return Status::Ok;
}

Status DefaultFrameAllocator::DecreaseReference(FrameMemID id) {
    std::scoped_lock lock(mutex_);
    FrameInformation* frame = Find(id);
    if (frame == nullptr || frame->refCount == 0) return Status::Failed;
    // From 2 the count would fall to `Alloc`'s own reference, which frees the frame. With one
    // copied handle it runs 3, 2, then 1, which is stored as 0 to mark the frame free.
    if (frame->refCount == 2 && frame->lockCount > 0) return Status::Failed;
    if (--frame->refCount == 1) frame->refCount = 0;
    return Status::Ok;
}

}  // namespace qre
