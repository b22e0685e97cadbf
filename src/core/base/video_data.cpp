/*
 * Works out how a picture's planes lie in memory and binds them to it. Init derives sizes and
 * pitches from the format, and the binding methods then set the pointers, mostly by placing the
 * planes back to back. Pitches have to be settled before that, because each plane's size, and so
 * the next one's address, follows from them. Crop and the depth setters change only the
 * description, never the pixels. A separate function reduces pixel aspect ratios.
 */
#include "core/base/video_data.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace qre {
namespace {

constexpr uint32_t kAlignmentLimit = 65536;
// Keeps every product of a picture's sizes far inside 64 bits.
constexpr int kMaxDimension = 1 << 24;
constexpr int kMaxBitDepth = 32;

// Opaque formats have no planes, so their whole mapping size comes from here; for the others this
// adds nothing.
size_t OpaqueSize(ColorFormat format) {
    if (format == ColorFormat::OPAQUE256) return 256;
    return format == ColorFormat::OPAQUE16 ? 16 : 0;
}

size_t PitchAlignment(ColorFormat format, int index, size_t alignment) {
    using enum ColorFormat;
    // The results serve as a bit mask and have to be powers of two. With an alignment of 1, a
    // 15-byte BGR24 row gets a pitch of 16, and a 5-byte NV12 luma row gets 6.
    switch (format) {
        case YV12: return index == 0 ? 2 * alignment : alignment;  // The chroma pitch is half the luma pitch.
        case NV12: return std::max<size_t>(alignment, 2);
        case BGR24: return std::max<size_t>(alignment, 4);
        default: return alignment;
    }
}

int BytesForBits(int bits) {
    // Rounds up to whole bytes: 8 bits take one, 10 bits take two.
    return (bits + 7) / 8;
}

}  // namespace

Status VideoData::Init(int width, int height, ColorFormat format, int bitDepth) {
    const primitives::PixelLayout* layout = primitives::FindPixelLayout(format);
    if (layout == nullptr) return Status::InvalidStream;
    if (bitDepth == 0) bitDepth = layout->bitDepth;
    const bool opaque = layout->planeCount == 0;
    const bool possible = std::min(width, height) >= 1 && std::max(width, height) <= kMaxDimension && bitDepth >= 8 &&
                          bitDepth <= kMaxBitDepth;
    if (!opaque && !possible) return Status::InvalidStream;

    // All checks come before this, so a refused layout leaves the earlier picture and its memory
    // untouched.
    Close();
    width_ = width;
    height_ = height;
    colorFormat_ = format;
    planeCount_ = layout->planeCount;
    for (int index = 0; index < planeCount_; ++index) {
        const primitives::PlaneLayout& shape = layout->planes[index];
        PlaneInfo& plane = planes_[index];
        // Members not named here return to their defaults: the pointer becomes null and the range
        // coefficient -1.
        plane = {.width = shape.Columns(width),
                 .height = shape.Rows(height),
                 .sampleSize = BytesForBits(bitDepth),
                 .components = shape.components,
                 .bitDepth = bitDepth,
                 .widthDivisor = shape.widthDivisor,
                 .heightDivisor = shape.heightDivisor};
        const size_t elementSize = static_cast<size_t>(plane.components) * plane.sampleSize;
        const size_t mask = PitchAlignment(format, index, std::max(alignment_, elementSize)) - 1;
        // Rounds the row up to the alignment. For YV12 of width 100 with 8-bit samples and an
        // alignment of 16, luma is rounded to a multiple of 32, giving 128, and chroma from 50 to
        // 64.
        plane.pitch = static_cast<ptrdiff_t>((plane.RowBytes() + mask) & ~mask);
    }
    // An opaque picture has no planes to bind later, so it gets its memory at once.
    return opaque ? AllocImage() : Status::Ok;
}

void VideoData::Close() {
    ReleaseImage();
    planeCount_ = 0;
}

void VideoData::ReleaseImage() {
    for (PlaneInfo& plane : planes_) plane.pointer = nullptr;
    // The base class's version is named because this class's own Close would also forget the
    // layout.
    MediaData::Close();
}

Status VideoData::AllocImage() {
    ReleaseImage();
    const size_t size = GetMappingSize();
    if (size == 0) return Status::InvalidStream;

    const int planeCount = planeCount_;
    // The extra bytes let the first plane start on an aligned address wherever the allocation
    // begins.
    const Status status = Alloc(size + alignment_ - 1);
    planeCount_ = planeCount;  // Alloc closes the picture.
    return Failed(status) ? status : SetBufferPointer(GetBufferPointer(), GetBufferSize());
}

Status VideoData::SetBufferPointer(uint8_t* buffer, size_t size) {
    const size_t mappingSize = GetMappingSize();
    // The distance to the next aligned address: one that ends in 5 with an alignment of 16 needs
    // 11 bytes. The mask works because SetAlignment stores only powers of two.
    const size_t padding = -reinterpret_cast<uintptr_t>(buffer) & (alignment_ - 1);
    if (mappingSize == 0 || size < mappingSize + padding) {
        (void)SetDataSize(0);
        return mappingSize == 0 ? Status::NotInitialized : Status::NoBufferSpace;
    }
    PlacePlanes(buffer + padding);
    Borrow({buffer, size}, {buffer + padding, mappingSize});
    return Status::Ok;
}

Status VideoData::SetSurface(uint8_t* surface, ptrdiff_t pitch) {
    if (surface == nullptr) return Status::NullArgument;
    if (planeCount_ == 0) return Status::NotInitialized;

    const PlaneInfo first = planes_[0];
    if (pitch == 0) pitch = first.pitch;
    for (PlaneInfo& plane : Planes()) {
        // Scales the pitch by each plane's samples per row relative to the first. From 128, a
        // half-width plane gets 64 with one component and 128 with two.
        plane.pitch = pitch * plane.components * first.widthDivisor / (plane.widthDivisor * first.components);
    }
    PlacePlanes(surface);
    // No size is passed in, so the surface must hold the whole picture at the new pitches.
    Borrow({surface, GetMappingSize()}, {surface, GetMappingSize()});
    return Status::Ok;
}

void VideoData::SetPlane(int index, uint8_t* pointer, ptrdiff_t pitch) {
    planes_[index].pointer = pointer;
    planes_[index].pitch = pitch;
}

void VideoData::PlacePlanes(uint8_t* start) {
    for (PlaneInfo& plane : Planes()) {
        plane.pointer = start;
        start += plane.Size();
    }
}

size_t VideoData::GetMappingSize() const {
    size_t size = OpaqueSize(colorFormat_);
    for (const PlaneInfo& plane : Planes()) size += plane.Size();
    return size;
}

size_t VideoData::CalcPitch(size_t bufferSize) const {
    if (planeCount_ == 0) return 0;
    // An exact match returns the real pitch, including any padding from alignment, which the
    // estimate below could miss.
    if (bufferSize == GetMappingSize()) return planes_[0].pitch;

    constexpr size_t kOne = 256;  // Rows are counted in 256ths of a row of the first plane.
    size_t rows = 0;
    for (const PlaneInfo& plane : Planes()) {
        // A half-width plane counts half a row per line. For 4:2:0 with 480 luma rows the sum is
        // 480 + 120 + 120 = 720 rows, so a buffer of 552960 bytes gives a pitch of 768.
        rows += kOne * plane.height * plane.components * planes_[0].widthDivisor / plane.widthDivisor;
    }
    return rows == 0 ? 0 : planes_[0].components * bufferSize * kOne / rows;
}

Status VideoData::Crop(const CropRect& rect) {
    const int right = rect.right != 0 ? rect.right : width_;
    const int bottom = rect.bottom != 0 ? rect.bottom : height_;
    if (rect.left < 0 || rect.left >= right || right > width_) return Status::InvalidParameter;
    if (rect.top < 0 || rect.top >= bottom || bottom > height_) return Status::InvalidParameter;

    // Nothing has changed up to here, so a rejected rectangle leaves the picture whole;
    // VideoProcessing counts on that.
    width_ = right - rect.left;
    height_ = bottom - rect.top;
    for (PlaneInfo& plane : Planes()) {
        if (plane.pointer != nullptr) {
            // Division rounds down to a whole element: a left edge of 5 with a divisor of 2 starts
            // at column 2. The pitch stays, since rows are still as far apart as before.
            const ptrdiff_t column = rect.left / plane.widthDivisor;
            plane.pointer = plane.Row(rect.top / plane.heightDivisor) + column * plane.components * plane.sampleSize;
        }
        const primitives::PlaneLayout shape{plane.widthDivisor, plane.heightDivisor};
        plane.width = shape.Columns(width_);
        plane.height = shape.Rows(height_);
    }
    return Status::Ok;
}

Status VideoData::SetAlignment(uint32_t value) {
    // Isolates the lowest set bit: 48 gives 16, which is stored although the call then fails
    // because 48 is not a power of two. Zero has no such bit and leaves the alignment alone.
    const uint32_t lowestBit = value & (0 - value);
    if (lowestBit != 0 && lowestBit < kAlignmentLimit) alignment_ = lowestBit;
    return std::has_single_bit(value) ? Status::Ok : Status::InvalidParameter;
}

Status VideoData::SetPlaneBitDepth(int bits, int index) {
    if (index < 0 || index >= planeCount_) return Status::Failed;
    planes_[index].bitDepth = bits;
    // Samples grow to hold the depth but never shrink: 10 bits turn one byte into two, while 8
    // bits leave two bytes as they are.
    planes_[index].sampleSize = std::max(planes_[index].sampleSize, BytesForBits(bits));
    return Status::Ok;
}

Status VideoData::SetPlaneSampleSize(int bytes, int index) {
    if (index < 0 || index >= planeCount_) return Status::Failed;
    planes_[index].sampleSize = bytes;
    // The depth is capped by the new size, so 10 bits become 8 in one byte. A larger size does not
    // raise it.
    planes_[index].bitDepth = std::min(planes_[index].bitDepth, bytes * CHAR_BIT);
    return Status::Ok;
}

bool ReduceAspectRatio(int width, int height, int displayX, int displayY, int& x, int& y) {
    // For 720 by 576 shown at 4:3 this gives 2304:2160, which the loop reduces to 16:15. The
    // products are formed in 64 bits because they can exceed an int.
    int64_t across = int64_t{height} * displayX;
    int64_t down = int64_t{width} * displayY;
    bool complete = false;
    for (const int prime : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59}) {
        // Zero is divisible by every prime, so without the first test two zeros would loop
        // forever.
        while (across != 0 && across % prime == 0 && down % prime == 0) {
            across /= prime;
            down /= prime;
        }
        // All primes up to this one have been divided out, so a common factor still left would be
        // larger than it and could not divide a nonzero side that is no larger.
        complete = across <= prime || down <= prime;
        if (complete) break;
    }
    x = static_cast<int>(across);
    y = static_cast<int>(down);
    return complete;
}

}  // namespace qre
