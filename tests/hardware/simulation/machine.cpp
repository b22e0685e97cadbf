/*
 * Keeps the one current machine that the simulated devices consult, counts their calls so that a
 * chosen one can fail, and writes the H.264 stream that they deliver. Each picture becomes an SPS,
 * a PPS and one IDR slice of raw samples, so it decodes without loss and without its neighbours. A
 * machine must exist while devices are in use, because `Current` follows a pointer that the
 * destructor clears.
 */
#include "hardware/simulation/machine.h"

#include <gtest/gtest.h>

#include "bitstream/bit_writer.h"
#include "bitstream/start_code.h"

namespace test::simulation {
namespace {

Machine* current = nullptr;

// `room` must cover the whole payload, as the buffer does not grow. Escaping comes last, because
// raw samples can contain runs of zeros that look like a start code.
void AppendNalUnit(Bytes& stream, uint8_t header, size_t room, auto write) {
    Bytes payload(room);
    qre::BitWriter bits(payload);
    write(bits);
    bits.WriteFlag(true);  // rbsp_stop_one_bit
    stream.insert(stream.end(), {0, 0, 0, 1, header});
    qre::AppendWithEmulationPrevention(bits.Flush(), stream);
}

int Macroblocks(int samples) {
    // Rounds up: 22 samples give 37 / 16 = 2.
    return (samples + 15) / 16;
}

// H.264 7.3.2.1.1.
void WriteSps(qre::BitWriter& bits, int width, int height) {
    bits.Write(0x42'C0'28, 24);                                     // Constrained Baseline, level 4.
    for (const uint32_t value : {0, 0, 2, 1}) bits.WriteUe(value);  // ID, frame_num size, order type, references.
    bits.WriteFlag(false);                                          // No gaps in frame_num.
    bits.WriteUe(Macroblocks(width) - 1);
    bits.WriteUe(Macroblocks(height) - 1);
    bits.Write(0b111, 3);  // Frames only, direct_8x8_inference, cropped.
    // Left, right, top and bottom, in steps of two samples. For 22x18, -22 & 15 is 10 and -18 & 15
    // is 14, written as 5 and 7.
    for (const int cut : {0, -width & 15, 0, -height & 15}) bits.WriteUe(cut / 2);
    bits.WriteFlag(false);  // No VUI.
}

// H.264 7.3.5; samples beyond the picture repeat its edge.
void WritePcmMacroblock(qre::BitWriter& bits, const Nv12Picture& picture, int column, int row) {
    // Type 25 is I_PCM, whose samples must start on a byte boundary.
    bits.WriteUe(25);
    bits.AlignToByte();
    const auto writeBlock = [&](const uint8_t* plane, int step) {
        const int size = 16 / step;
        for (int i = 0; i < size * size; ++i) {
            const int x = std::min(column * size + i % size, picture.width / step - 1);
            const int y = std::min(row * size + i / size, picture.height / step - 1);
            // With a step of 2 this picks every other byte, which separates the interleaved
            // chroma.
            bits.Write(plane[y * picture.pitch + x * step], 8);
        }
    };
    writeBlock(picture.luma, 1);
    writeBlock(picture.chroma, 2);
    writeBlock(picture.chroma + 1, 2);
}

}  // namespace

Machine::Machine() {
    current = this;
}

Machine::~Machine() {
    EXPECT_EQ(liveObjects, 0);
    current = nullptr;
}

Machine& Machine::Current() {
    return *current;
}

bool Machine::Fails(const std::string& call) {
    const std::lock_guard lock(mutex_);
    // The count comes first in the condition so that every call is counted, whether it is the
    // chosen one or not. With `failAfter` 0 the first occurrence fails, and no later one does.
    return calls_[call]++ == failAfter && call == failingCall;
}

std::map<std::string, ptrdiff_t> Machine::Calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
}

Bytes EncodePicture(const Nv12Picture& picture, size_t number) {
    Bytes unit;
    // Prepared units go out first, in order, and the picture is then not read at all.
    if (auto& replay = current->replay; !replay.empty()) {
        unit = replay.front();
        replay.pop_front();
        return unit;
    }
    const int columns = Macroblocks(picture.width);
    const int count = columns * Macroblocks(picture.height);
    AppendNalUnit(unit, 0x67, 32, [&](auto& bits) { WriteSps(bits, picture.width, picture.height); });
    AppendNalUnit(unit, 0x68, 8, [](auto& bits) { bits.Write(0b1100'1110'0011'1000, 16); });  // Every element 0.
    // A macroblock has 256 + 128 = 384 bytes of samples, and its type with the alignment takes up
    // to 2 more.
    AppendNalUnit(unit, 0x65, 32 + count * 386, [&](qre::BitWriter& bits) {
        for (const uint32_t value : {0, 7, 0}) bits.WriteUe(value);  // First macroblock, I slice, parameter set.
        bits.Write(0, 4);                                            // frame_num
        // Two IDR pictures in a row must have different values here.
        bits.WriteUe(number % 2);                                    // idr_pic_id
        bits.Write(0b001, 3);                                        // Two marking flags, slice_qp_delta.
        for (int i = 0; i < count; ++i) WritePcmMacroblock(bits, picture, i % columns, i / columns);
    });
    return unit;
}

}  // namespace test::simulation

platform::gpu::Services platform::gpu::InstalledServices() {
    using namespace test::simulation;
    // The clock is the only entry that depends on a machine being alive at this moment; with none,
    // it is the system's.
    return {&SimulatedGraphics(),
            &SimulatedQuickSync(),
            &SimulatedCuda(),
            &SimulatedNvenc(),
            &SimulatedOpenCl(),
            &SimulatedOpenVideo(),
            &SimulatedMediaFoundation(),
            current ? &current->clock : &SystemClock()};
}
