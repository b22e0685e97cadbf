/*
 * Scales one rectangle into another, plane by plane, with filters computed once in the
 * constructor. Each plane has one vertical filter, and a horizontal one for each of its
 * interleaved channels. Resize copies planes that need no filtering and otherwise splits the
 * target rows into bands; 8-bit rows go through the two kernel passes, while 16-bit rows are
 * summed directly. The scratch buffers belong to the object, so one Resizer must not run two
 * Resize calls at once.
 */
#include "primitives/picture/resizer.h"

#include <algorithm>

#include "primitives/picture/resize_kernels.h"

namespace primitives::picture {

bool IsResizable(PixelFormat format) {
    const PixelLayout* layout = FindPixelLayout(format);
    return layout != nullptr && layout->bitDepth == 8 && layout->planes[0].components <= 4;
}

Resizer::Resizer(PixelFormat format, const Rect& from, const Rect& to, Interpolation method) {
    const PixelLayout& layout = *FindPixelLayout(format);
    for (const PlaneLayout& shape : std::span(layout.planes).first(layout.planeCount)) {
        // The column kernels take any number of taps, hence the group of 1; the row kernels need
        // whole groups of kTapGroup.
        PlaneFilter filter{ResizeTaps({from.y, from.height}, {to.y, to.height}, shape.heightDivisor, method, 1), {}};
        const auto addChannel = [&](int offset, int step, int divisor) {
            filter.channels.push_back(
                {offset, step, ResizeTaps({from.x, from.width}, {to.x, to.width}, divisor, method, kTapGroup)});
        };
        if (format == PixelFormat::YUY2 || format == PixelFormat::UYVY) {
            // Chroma goes first because Resize judges by channel 0 whether the plane can be
            // copied. Moving from x = 0 to x = 1 at the same size is a copy for luma but shifts
            // chroma by half a sample, whereas a copy for chroma is also one for luma.
            const int luma = format == PixelFormat::YUY2 ? 0 : 1;
            addChannel(1 - luma, 4, 2);
            addChannel(3 - luma, 4, 2);
            addChannel(luma, 2, 1);
        } else {
            for (int offset = 0; offset < shape.components; ++offset)
                addChannel(offset, shape.components, shape.widthDivisor);
        }
        planes_.push_back(std::move(filter));
    }
}

void Resizer::Resize(const PictureView& source, const PictureView& target) {
    for (int i = 0; i < source.planeCount; ++i) {
        const PlaneFilter& filter = planes_[i];
        // Cut to the rows in use, because the starts in the filter and the row numbers of the
        // bands count from there. The columns stay whole, as each channel adds its own start.
        const PlaneView in =
            source.planes[i].Region({0, filter.down.source.start, source.planes[i].width, filter.down.source.size});
        const PlaneView out =
            target.planes[i].Region({0, filter.down.target.start, target.planes[i].width, filter.down.target.size});

        const ResizeTaps& across = filter.channels[0].taps;
        if (filter.down.isCopy && across.isCopy) {
            CopyPlane(in.Region({across.source.start, 0, across.source.size, in.height}),
                      out.Region({across.target.start, 0, across.target.size, out.height}));
            continue;
        }
        ForEachBand(out.height, in.RowBytes() + out.RowBytes(), [&](int band, int firstRow, int endRow) {
            for (int y = firstRow; y < endRow; ++y) {
                if (in.sampleSize == 1) {
                    // Bands may run in parallel, so each has its own scratch buffers.
                    ResizeRow(filter, in, out.Row(y), y, scratch_[band]);
                } else {
                    ResizeWideRow(filter, in, out.Row(y), y);
                }
            }
        });
    }
}

void Resizer::ResizeRow(const PlaneFilter& filter, const PlaneView& source, uint8_t* out, int y, Scratch& scratch) {
    const ResizeKernels& kernels = Resizing();
    const ResizeTaps& down = filter.down;
    const int count = static_cast<int>(source.RowBytes());
    // The row kernel can read up to 7 samples past the last real one. Their weights are 0, so the
    // memory has to exist but its contents do not matter.
    scratch.row.resize(count + kTapGroup);
    // Filters the whole width once, for all channels together.
    kernels.filterColumns(source.Row(down.starts[y]), source.stride,
                          &down.weights[static_cast<size_t>(y) * down.tapCount], down.tapCount, scratch.row.data(),
                          count);

    for (const auto& [offset, step, taps] : filter.channels) {
        const int16_t* in = &scratch.row[taps.source.start * step + offset];
        uint8_t* result = out + taps.target.start * step + offset;
        // Samples that lie side by side need no gathering before the filter or spreading out after
        // it.
        if (step == 1) {
            kernels.filterRow(in, taps.starts.data(), taps.weights.data(), taps.tapCount, result, taps.target.size);
            continue;
        }
        scratch.channel.resize(taps.source.size + kTapGroup);
        // Must be exactly this size, as the loop that writes the samples back runs over the whole
        // buffer.
        scratch.result.resize(taps.target.size);
        for (int x = 0; x < taps.source.size; ++x) scratch.channel[x] = in[x * step];
        kernels.filterRow(scratch.channel.data(), taps.starts.data(), taps.weights.data(), taps.tapCount,
                          scratch.result.data(), taps.target.size);
        for (const uint8_t sample : scratch.result) {
            *result = sample;
            result += step;
        }
    }
}

// Samples of 16 bits are rare here, and are filtered in both directions at once.
void Resizer::ResizeWideRow(const PlaneFilter& filter, const PlaneView& source, uint8_t* out, int y) {
    const ResizeTaps& down = filter.down;
    for (const auto& [offset, step, across] : filter.channels) {
        for (int x = 0; x < across.target.size; ++x) {
            const int first = across.source.start + across.starts[x];
            // Leaves out padding taps that would read past the source samples.
            const int columns = std::min(across.tapCount, across.source.size - across.starts[x]);
            const int16_t* weights = &across.weights[static_cast<size_t>(x) * across.tapCount];
            // Row and column weights have 14 fraction bits each, so the sum has 28 and starts at
            // half a unit, 1 << 27. Times a 16-bit sample that no longer fits in 32 bits.
            int64_t sum = int64_t{1} << (2 * kTapBits - 1);
            for (int row = 0; row < down.tapCount; ++row) {
                const auto* in = reinterpret_cast<const uint16_t*>(source.Row(down.starts[y] + row)) + offset;
                const int64_t rowWeight = down.weights[static_cast<size_t>(y) * down.tapCount + row];
                for (int column = 0; column < columns; ++column)
                    sum += rowWeight * weights[column] * in[(first + column) * step];
            }
            reinterpret_cast<uint16_t*>(out)[(across.target.start + x) * step + offset] =
                static_cast<uint16_t>(std::clamp<int64_t>(sum >> (2 * kTapBits), 0, UINT16_MAX));
        }
    }
}

}  // namespace primitives::picture
