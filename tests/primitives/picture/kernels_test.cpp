/*
 * Runs the picture kernels at the plain level and at a vector one on the same samples and requires
 * identical bytes. Conversion and resizing go through ResultAt, which sets the level for the
 * length of one operation and hands back the target's bytes, while narrowing asks for a kernel by
 * level directly. The samples come from generators with fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "primitives/cpu.h"
#include "primitives/picture/color_converter.h"
#include "primitives/picture/narrow_kernels.h"
#include "primitives/picture/resizer.h"

namespace primitives::picture {
namespace {

using enum PixelFormat;

// Random samples; with `extreme`, only 0 and 255.
void FillRandomly(const PictureView& picture, bool extreme) {
    // The seed is the width, so a given format and size is filled with the same samples on every
    // run.
    std::mt19937 random(picture.width);
    for (const PlaneView& plane : picture.Planes()) {
        std::generate(plane.data, plane.Row(plane.height), [&] { return extreme ? random() % 2 * 255 : random(); });
    }
}

// The copy runs from the first plane to the end of the last, so the planes must lie in one buffer
// in this order. Whatever lies between rows is compared too.
template <class Operation>
std::vector<uint8_t> ResultAt(CpuLevel level, PixelFormat format, int width, int height, const Operation& operation) {
    const ScopedCpuLevel scope(level);
    WorkPicture result;
    const PictureView& view = result.Reshape(format, width, height);
    operation(view);
    return {view.planes[0].data, view.Planes().back().Row(view.Planes().back().height)};
}

TEST(PictureKernels, VectorColourConversionEqualsThePlainOne) {
    // BGR32 keeps a fourth byte of 0, and BGRA32 one of 255.
    for (const auto& [from, to] : {std::pair(YUV420, BGR32),
                                   {YUV420, BGRA32},
                                   {YUV420, BGR24},
                                   {BGR32, YUV420},
                                   {BGR24, YUY2},
                                   {BGR24, BGRA32}}) {
        // Widths up to 70 pass two vectors of 32 samples, with every remainder on the way.
        for (int width = 1; width <= 70; ++width) {
            WorkPicture source;
            FillRandomly(source.Reshape(from, width, 5), width % 2 == 0);
            // Full-range YCbCr is read into BGR by a matrix of its own.
            const bool fullRange = width % 3 == 0;
            // Parity chooses the kind of samples and divisibility by 3 the range, so six
            // successive widths cover every pairing.
            const auto convert = [&](const PictureView& target) {
                ASSERT_TRUE(ColorConverter().Convert(source.View(), target, fullRange));
            };
            ASSERT_EQ(ResultAt(CpuLevel::Avx2, to, width, 5, convert),
                      ResultAt(CpuLevel::Plain, to, width, 5, convert));
        }
    }
}

TEST(PictureKernels, VectorNarrowingEqualsThePlainOne) {
    std::mt19937 random(16);
    for (int bitDepth = 9; bitDepth <= 16; ++bitDepth) {
        // Noise of every bit, the samples of the depth and its extremes, and the rows that end in each possible tail.
        for (const size_t count :
             {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{95}, size_t{1920}}) {
            for (const int kind : {0, 1, 2}) {
                std::vector<uint16_t> samples(count);
                const int maximum = (1 << bitDepth) - 1;
                for (uint16_t& sample : samples) {
                    const auto noise = static_cast<uint16_t>(random());
                    // Kind 0 also sets bits above the depth, kind 1 masks them off, and kind 2
                    // gives only 0 or the maximum, which is 1023 at 10 bits.
                    sample = kind == 0 ? noise : kind == 1 ? noise & maximum : (noise & 1) * maximum;
                }
                std::vector<uint8_t> plain(count);
                std::vector<uint8_t> fast(count);
                Narrow(CpuLevel::Plain).narrowRow(samples.data(), plain.data(), count, bitDepth);
                Narrow(SupportedCpuLevel()).narrowRow(samples.data(), fast.data(), count, bitDepth);
                ASSERT_EQ(plain, fast) << bitDepth << " bits, " << count << " samples, kind " << kind;
            }
        }
    }
}

TEST(PictureKernelsThreads, VectorResizingEqualsThePlainOne) {
    // The cases shrink and enlarge by uneven ratios, and one stretches a single sample over 20x20,
    // where a filter has no neighbours to read.
    const struct {
        Rect from, to;
    } cases[] = {{{0, 0, 97, 41}, {0, 0, 64, 27}},
                 {{0, 0, 33, 9}, {0, 0, 150, 31}},
                 {{0, 0, 301, 50}, {0, 0, 19, 3}},
                 {{0, 0, 1, 1}, {0, 0, 20, 20}},
                 {{0, 0, 1200, 500}, {0, 0, 500, 300}}};
    for (const auto& [from, to] : cases) {
        // Codes 1 and 2 get noise, and those from 4 up get samples of 0 and 255, the steepest
        // steps a filter can meet.
        for (const int code : {1, 2, 4, 8, 16}) {
            WorkPicture source;
            FillRandomly(source.Reshape(NV12, from.width, from.height), code >= 4);
            const auto resize = [&](const PictureView& target) {
                Resizer(NV12, from, to, InterpolationFromCode(code)).Resize(source.View(), target);
            };
            ASSERT_EQ(ResultAt(CpuLevel::Avx2, NV12, to.width, to.height, resize),
                      ResultAt(CpuLevel::Plain, NV12, to.width, to.height, resize));
        }
    }
}

}  // namespace
}  // namespace primitives::picture
