/*
 * Decodes the configuration of an ALS stream and derives frame counts and lengths from it. The
 * fixed fields come first, and the flags after them decide which variable parts follow. Sizes
 * taken from the stream are checked against the bits left before anything is allocated or skipped,
 * while overruns in fixed fields are caught by later checks or the final one.
 */
#include "core/syntax/aac/als_specific_config.h"

#include <algorithm>
#include <bit>

namespace qre::aac {
namespace {

bool HasBits(const BitReader& bits, int64_t count) {
    // An earlier overrun fails even a count of 0, so an empty header or trailer does not hide it.
    return !bits.Overrun() && bits.BitsLeft() >= count;
}

bool SkipBytes(BitReader& bits, int64_t count) {
    if (!HasBits(bits, 8 * count)) return false;
    bits.Skip(8 * count);
    return true;
}

bool ReadBytes(BitReader& bits, int64_t count, std::vector<uint8_t>& bytes) {
    // Checked before `resize`, so a size of up to 4 GB in a short stream allocates nothing. The
    // 64-bit count keeps 8 * count from overflowing.
    if (!HasBits(bits, 8 * count)) return false;
    bytes.resize(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(bits.Read(8));
    return true;
}

// All ones says that the source file has no such part.
int64_t ReadSize(BitReader& bits) {
    const uint32_t size = bits.Read(32);
    return size == UINT32_MAX ? 0 : size;
}

void ReadFormatAndTools(BitReader& bits, ALSSpecificConfig& config) {
    config.samplingFrequency = bits.Read(32);
    config.samples = bits.Read(32);
    config.channels = bits.Read(16) + 1;
    config.fileType = bits.Read(3);
    config.resolution = 8 * (bits.Read(3) + 1);
    config.floating = bits.ReadFlag();
    config.msbFirst = bits.ReadFlag();
    config.frameLength = bits.Read(16) + 1;
    config.randomAccess = bits.Read(8);
    config.unitSizes = static_cast<ALSSpecificConfig::UnitSizes>(bits.Read(2));
    config.adaptOrder = bits.ReadFlag();
    config.coefTable = bits.Read(2);
    config.longTermPrediction = bits.ReadFlag();
    config.maxOrder = bits.Read(10);
    config.blockSwitching = bits.Read(2);
    config.bgmcMode = bits.ReadFlag();
    config.subBlockPartition = bits.ReadFlag();
    // The flag is read first so that its bit is consumed for mono too; with the operands swapped,
    // all later fields would shift by one bit.
    config.jointStereo = bits.ReadFlag() && config.channels > 1;
    config.multiChannelCoding = bits.ReadFlag();
}

}  // namespace

int ALSSpecificConfig::ChannelIndexBits() const {
    // Six channels need 3 bits, as the highest number is 5. A single channel still takes 1 bit,
    // where `bit_width(0)` gives 0.
    return std::max<int>(1, std::bit_width(static_cast<uint32_t>(channels - 1)));
}

uint32_t ALSSpecificConfig::FrameCount() const {
    // Rounds up without adding to `samples`, which could wrap: 100000 samples in frames of 4096
    // make 24 full frames and one more. `frameLength` must not be 0; decoding sets it to at least
    // 1.
    return samples / frameLength + (samples % frameLength != 0 ? 1 : 0);
}

int ALSSpecificConfig::LastFrameLength() const {
    const int rest = static_cast<int>(samples % frameLength);
    // In that example the last frame has 1696 samples. When the division is even, it is a full
    // one.
    return rest != 0 ? rest : frameLength;
}

bool DecodeALSSpecificConfig(BitReader& bits, ALSSpecificConfig& config) {
    config = {};
    ReadFormatAndTools(bits, config);
    const bool hasChannelConfig = bits.ReadFlag();
    const bool channelsSorted = bits.ReadFlag();
    const bool hasCrc = bits.ReadFlag();
    config.rlsLms = bits.ReadFlag();
    bits.Skip(5);  // reserved
    const bool hasAuxiliaryData = bits.ReadFlag();
    if (hasChannelConfig) bits.Skip(16);

    if (channelsSorted) {
        if (!HasBits(bits, int64_t{config.channels} * config.ChannelIndexBits())) return false;
        config.channelPositions.resize(config.channels);
        for (int& position : config.channelPositions) position = bits.Read(config.ChannelIndexBits());
    }
    bits.AlignToByte();

    // Both sizes precede both blocks of bytes, so they have to be read together.
    const int64_t headerSize = ReadSize(bits);
    const int64_t trailerSize = ReadSize(bits);
    if (!ReadBytes(bits, headerSize, config.header) || !ReadBytes(bits, trailerSize, config.trailer)) return false;
    if (hasCrc) bits.Skip(32);
    if (config.unitSizes == ALSSpecificConfig::UnitSizes::InConfig && config.randomAccess > 0) {
        // One 4-byte size per random access unit, the last of which may be short: 25 frames at a
        // distance of 10 make 3 units, 12 bytes to skip.
        const int64_t units = (int64_t{config.FrameCount()} + config.randomAccess - 1) / config.randomAccess;
        if (!SkipBytes(bits, 4 * units)) return false;
    }
    if (hasAuxiliaryData && !SkipBytes(bits, bits.Read(32))) return false;
    return !bits.Overrun();
}

}  // namespace qre::aac
