// Writes the AAC streams that no encoder at hand does.
#pragma once

#include <functional>
#include <random>

#include "bitstream/bit_writer.h"
#include "bitstream/vlc.h"
#include "core/aac/common/filter_bank.h"
#include "core/syntax/aac/adts.h"
#include "support/files.h"

namespace qre::aac {

using Writing = std::function<void(BitWriter&)>;

/// What `write` writes, filled to whole bytes.
test::Bytes Written(const Writing& write);
void Put(BitWriter& bits, CodeWord word);

/// From `min` to `max`, the same on every platform.
int Draw(std::mt19937& random, int min, int max);

/// One channel of one frame. All bands use the escape codebook.
struct TestChannel {
    int frequencyIndex = 4;
    WindowSequence sequence = WindowSequence::OnlyLong;
    std::vector<int> groups = {1};
    int bands = 20;
    int gain = 150;
    int gainRipple = 0;                     ///< band b lies b modulo (this + 1) below `gain`
    std::array<int, kFrameLength> lines{};  ///< window after window
    Writing gainControl;

    std::span<const uint16_t> Offsets() const;
    int ScaleFactor(int band) const { return gain - band % (gainRipple + 1); }
    TestChannel WithNoise(std::mt19937& random, int largest = 3) const;

    /// ics_info up to the predictor bit.
    void WriteWindows(BitWriter& bits) const;
    void Write(BitWriter& bits, bool commonWindow = false) const;
};

void WriteSingle(BitWriter& bits, const TestChannel& channel, int tag = 0, ElementType type = ElementType::SCE);
/// With a common window; `stereoMask` is ms_mask_present, and 1 selects the odd bands.
void WritePair(BitWriter& bits, const TestChannel& left, const TestChannel& right, int stereoMask = 0, int tag = 0);
/// A fill element around one extension payload.
void WriteFill(BitWriter& bits, const Writing& payload);
/// The elements and END.
test::Bytes Block(const Writing& elements);

/// One unprotected LC frame for each block.
test::Bytes AdtsStream(const std::vector<test::Bytes>& blocks, int frequencyIndex, int channelConfiguration);
test::Bytes Config(ObjectType type, int frequencyIndex, int channelConfiguration);

}  // namespace qre::aac
