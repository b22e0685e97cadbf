/*
 * Turns the sample entry of an uncompressed audio track into a `PcmFormat`, and uses that format
 * to rewrite the track's samples in place. `PcmFormatOf` settles the format from the entry's code,
 * and for "lpcm" from the fields that `ReadSoundDescriptionV2` took from the box. A format of 0
 * bytes stands for one that is not read, and `DeliverPcm` passes its samples through untouched.
 * What comes out otherwise is little-endian, with 8-bit samples unsigned and doubles narrowed to
 * floats.
 */
#include "core/containers/mp4/pcm_entry.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "bitstream/byte_order.h"

namespace qre::mp4 {
namespace {

// Core Audio's LinearPCMFormatFlags, as "lpcm" states them.
constexpr uint32_t kIsFloat = 1;
constexpr uint32_t kIsBigEndian = 2;
constexpr uint32_t kIsSignedInteger = 4;
constexpr uint32_t kIsNonInterleaved = 32;

constexpr int kLargestInteger = 4;
constexpr int kSingle = 4;
constexpr int kDouble = 8;

// A format that the library carries, or none.
PcmFormat Checked(PcmFormat format) {
    const bool fits = format.floatingPoint ? format.bytes == kSingle || format.bytes == kDouble
                                           : format.bytes >= 1 && format.bytes <= kLargestInteger;
    // Unsigned integers pass only at one byte, the one size at which `DeliverPcm` converts between
    // signed and unsigned.
    const bool signedness = format.floatingPoint || format.isSigned || format.bytes == 1;
    return fits && signedness ? format : PcmFormat{};
}

PcmFormat LinearPcmFormat(const SoundDescriptionV2& v2) {
    if ((v2.formatFlags & kIsNonInterleaved) != 0 || v2.framesPerPacket != 1 || v2.channels == 0 ||
        v2.bytesPerPacket % v2.channels != 0) {
        return {};
    }
    // Stereo of 24 bits has packets of 6 bytes: 6 / 2 = 3 bytes a sample, and 8 * 3 matches its 24
    // bits. The bound of 8 bytes is tested first, so the product cannot wrap.
    const auto bytes = v2.bytesPerPacket / v2.channels;
    // Samples that leave bits of their bytes free (20 in 3, 24 in 4) are not read.
    if (bytes > kDouble || v2.bitsPerChannel != 8 * bytes) return {};
    return Checked({.bytes = static_cast<int>(bytes),
                    .floatingPoint = (v2.formatFlags & kIsFloat) != 0,
                    .bigEndian = (v2.formatFlags & kIsBigEndian) != 0,
                    .isSigned = (v2.formatFlags & kIsSignedInteger) != 0});
}

}  // namespace

// True here does not promise a format: "raw " of 16 bits is a PCM entry, yet `PcmFormatOf` gives
// none for it. The codes are those of the switch there, so the two lists must change together.
bool IsPcmEntry(uint32_t format) {
    switch (format) {
        case FourCc("sowt"):
        case FourCc("twos"):
        case FourCc("raw "):
        case FourCc("in24"):
        case FourCc("in32"):
        case FourCc("fl32"):
        case FourCc("fl64"):
        case FourCc("lpcm"): return true;
        default: return false;
    }
}

// The fields are read in the order they are stored, 36 bytes in all, so `bytes` must stand at the
// first of them.
SoundDescriptionV2 ReadSoundDescriptionV2(ByteReader& bytes) {
    SoundDescriptionV2 v2;
    bytes.Skip(4);  // sizeOfStructOnly
    v2.sampleRate = std::bit_cast<double>(bytes.ReadBe64());
    v2.channels = bytes.ReadBe32();
    bytes.Skip(4);  // always7F000000
    v2.bitsPerChannel = bytes.ReadBe32();
    v2.formatFlags = bytes.ReadBe32();
    v2.bytesPerPacket = bytes.ReadBe32();
    v2.framesPerPacket = bytes.ReadBe32();
    return v2;
}

// `sampleSize` is in bits and counts only for "sowt", "twos" and "raw "; the other codes fix their
// width or take it from `v2`, which may be null.
PcmFormat PcmFormatOf(uint32_t format, int sampleSize, bool littleEndianBox, const SoundDescriptionV2* v2) {
    // QuickTime's own codes are big-endian unless an "enda" box says otherwise.
    const auto quickTime = [&](int bytes, bool floatingPoint) {
        return Checked({.bytes = bytes, .floatingPoint = floatingPoint, .bigEndian = !littleEndianBox});
    };
    switch (format) {
        case FourCc("sowt"): return Checked({.bytes = sampleSize / 8});
        case FourCc("twos"): return Checked({.bytes = sampleSize / 8, .bigEndian = true});
        case FourCc("raw "): return sampleSize == 8 ? PcmFormat{.bytes = 1, .isSigned = false} : PcmFormat{};
        case FourCc("in24"): return quickTime(3, false);
        case FourCc("in32"): return quickTime(4, false);
        case FourCc("fl32"): return quickTime(kSingle, true);
        case FourCc("fl64"): return quickTime(kDouble, true);
        case FourCc("lpcm"): return v2 != nullptr ? LinearPcmFormat(*v2) : PcmFormat{};
        default: return {};
    }
}

std::span<uint8_t> DeliverPcm(const PcmFormat& format, std::span<uint8_t> samples) {
    if (format.bytes == 0) return samples;
    const size_t size = static_cast<size_t>(format.bytes);
    // A partial sample at the end is dropped: 10 bytes of 4-byte samples leave 8.
    samples = samples.first(samples.size() / size * size);
    if (format.bigEndian && size > 1) {
        for (size_t at = 0; at < samples.size(); at += size) std::ranges::reverse(samples.subspan(at, size));
    }
    // The library's 8-bit PCM is offset binary.
    if (size == 1 && format.isSigned) {
        // Flipping the top bit adds 128: -128 (0x80) becomes 0, and silence becomes 0x80.
        for (uint8_t& sample : samples) sample ^= 0x80;
    }
    if (!format.floatingPoint || size != kDouble) return samples;
    // Each float goes where the first half of its double was, so that none is overwritten before it is read.
    const size_t count = samples.size() / kDouble;
    for (size_t n = 0; n < count; ++n) {
        const auto value = std::bit_cast<double>(LoadLittleEndian<uint64_t>(&samples[n * kDouble]));
        constexpr double kLargest = std::numeric_limits<float>::max();
        // A double beyond the range of float has no defined conversion, so it is held to the
        // largest float first.
        const auto narrowed = static_cast<float>(std::clamp(value, -kLargest, kLargest));
        StoreLittleEndian(&samples[n * kSingle], std::bit_cast<uint32_t>(narrowed));
    }
    return samples.first(count * kSingle);
}

}  // namespace qre::mp4
