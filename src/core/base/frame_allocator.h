// A pool of whole pictures for decoders that keep many alive, held through counted handles.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/status.h"
#include "core/base/stream_info.h"

namespace qre {

/// Names a frame of an allocator.
using FrameMemID = int32_t;
inline constexpr FrameMemID kNoFrame = -1;

/// The layout of a picture, apart from any memory.
struct VideoDataInfo {
    struct Plane {
        int width = 0;  ///< Elements of `components` samples each; odd sizes round up.
        int height = 0;
        int sampleSize = 1;  ///< Bytes.
        int components = 1;
        int bitDepth = 8;
        int widthDivisor = 1;

        bool operator==(const Plane&) const = default;
    };

    /// A `bitDepth` of 0 means the format's own. `InvalidParameter` if there is no such layout.
    Status Init(int width, int height, ColorFormat format, int bitDepth = 0);
    Status SetPlaneSampleSize(int bytes, int index);
    bool operator==(const VideoDataInfo&) const = default;

    std::array<Plane, primitives::kMaxPlanes> planes{};
    int planeCount = 0;
    int width = 0;
    int height = 0;
    ColorFormat colorFormat = ColorFormat::None;
};

class FrameAllocator;

/// A counted handle on a frame, which stays out of the pool while any handle on it lives. The allocator must outlive
/// it.
class FrameData {
public:
    struct PlaneMemory {
        uint8_t* pointer = nullptr;
        ptrdiff_t pitch = 0;  ///< Bytes.
    };
    using PlaneTable = std::array<PlaneMemory, primitives::kMaxPlanes>;

    FrameData() = default;
    FrameData(const FrameData& other) { *this = other; }
    FrameData& operator=(const FrameData& other);
    ~FrameData() { Reset(); }

    /// Takes a frame from `allocator` and locks it: `Alloc`, `Init` and `Lock` in one.
    Status Acquire(FrameAllocator& allocator, const VideoDataInfo& info);
    /// Refers to an allocated frame.
    void Init(const VideoDataInfo& info, FrameMemID id, FrameAllocator* allocator);
    /// Refers to no frame.
    void Reset();

    const VideoDataInfo& GetInfo() const { return info_; }
    FrameMemID GetFrameMID() const { return id_; }
    /// Known after `Acquire`, to this handle and its copies.
    const PlaneMemory& GetPlane(int index) const { return planes_[index]; }

private:
    VideoDataInfo info_;
    FrameMemID id_ = kNoFrame;
    FrameAllocator* allocator_ = nullptr;
    PlaneTable planes_{};
    bool locked_ = false;
};

/// `Alloc` holds one reference itself, so a frame is free again when its count falls back to 1. Any thread may call any
/// operation.
class FrameAllocator {
public:
    virtual ~FrameAllocator() = default;

    /// Ends every frame and returns its memory.
    virtual void Close() = 0;
    /// Frees every frame, keeping its memory.
    virtual void Reset() = 0;
    virtual Status Alloc(FrameMemID* id, const VideoDataInfo* info) = 0;
    /// The frame's planes; null for an unknown frame.
    virtual const FrameData::PlaneTable* Lock(FrameMemID id) = 0;
    virtual Status Unlock(FrameMemID id) = 0;
    virtual Status IncreaseReference(FrameMemID id) = 0;
    /// Refuses to free a locked frame.
    virtual Status DecreaseReference(FrameMemID id) = 0;
};

/// Luma rows are a multiple of 64 pixels and the first plane is 64-byte aligned, with 64 readable bytes before and
/// after the picture. New memory is zeroed; a reused frame keeps its last picture.
class DefaultFrameAllocator : public FrameAllocator {
public:
    DefaultFrameAllocator();
    ~DefaultFrameAllocator() override;

    void Close() override;
    void Reset() override;
    Status Alloc(FrameMemID* id, const VideoDataInfo* info) override;
    const FrameData::PlaneTable* Lock(FrameMemID id) override;
    Status Unlock(FrameMemID id) override;
    Status IncreaseReference(FrameMemID id) override;
    Status DecreaseReference(FrameMemID id) override;

private:
    struct FrameInformation;

    FrameInformation* Find(FrameMemID id);

    std::mutex mutex_;
    std::vector<std::unique_ptr<FrameInformation>> frames_;
};

}  // namespace qre
