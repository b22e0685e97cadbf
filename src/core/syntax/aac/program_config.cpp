/*
 * Reads and writes a program_config_element, field for field in the same order, and counts the
 * channels it describes. The lengths of the element lists all come before the first entry, so the
 * decoder sizes its vectors first and fills them afterwards, and the encoder writes sizes before
 * entries. The comment text stands apart, behind a byte alignment and with its own length in
 * front. The decoder tests for a shortage of data once, at its end.
 */
#include "core/syntax/aac/program_config.h"

namespace qre::aac {
namespace {

// An absent value takes one bit, a present one 1 + `width` bits.
std::optional<int> ReadOptional(BitReader& bits, int width) {
    if (!bits.ReadFlag()) return std::nullopt;
    return bits.Read(width);
}

void WriteOptional(BitWriter& bits, std::optional<int> value, int width) {
    bits.WriteFlag(value.has_value());
    if (value) bits.Write(*value, width);
}

}  // namespace

// Data and coupling elements add nothing. A front SCE and CPE, a back CPE and one LFE give 1 + 2 +
// 2 + 1 = 6.
int ProgramConfig::ChannelCount() const {
    int count = static_cast<int>(lfeTags.size());
    for (const auto* group : {&front, &side, &back}) {
        for (const ChannelElement& element : *group) count += element.isPair ? 2 : 1;
    }
    return count;
}

bool DecodeProgramConfigElement(BitReader& bits, ProgramConfig& program) {
    program.tag = bits.Read(4);
    program.profile = bits.Read(2);
    program.samplingFrequencyIndex = bits.Read(4);
    // The field widths bound the lists whatever the data hold: 15 elements for each group, 3 LFEs,
    // 7 data and 15 coupling elements.
    for (auto* group : {&program.front, &program.side, &program.back}) group->resize(bits.Read(4));
    program.lfeTags.resize(bits.Read(2));
    program.dataTags.resize(bits.Read(3));
    program.coupling.resize(bits.Read(4));
    program.monoMixdownElement = ReadOptional(bits, 4);
    program.stereoMixdownElement = ReadOptional(bits, 4);
    // A value of 5, binary 101, is index 2 with pseudo surround enabled.
    program.matrixMixdown = ReadOptional(bits, 3);

    for (auto* group : {&program.front, &program.side, &program.back}) {
        for (auto& element : *group) {
            element.isPair = bits.ReadFlag();
            element.tag = bits.Read(4);
        }
    }
    for (int& tag : program.lfeTags) tag = bits.Read(4);
    for (int& tag : program.dataTags) tag = bits.Read(4);
    for (auto& element : program.coupling) {
        element.independentlySwitched = bits.ReadFlag();
        element.tag = bits.Read(4);
    }

    bits.AlignToByte();
    program.comment.resize(bits.Read(8));
    for (char& letter : program.comment) letter = static_cast<char>(bits.Read(8));
    return !bits.Overrun();
}

void EncodeProgramConfigElement(BitWriter& bits, const ProgramConfig& program) {
    const auto writeCount = [&](const auto& list, int width) { bits.Write(static_cast<uint32_t>(list.size()), width); };

    bits.Write(program.tag, 4);
    bits.Write(program.profile, 2);
    bits.Write(program.samplingFrequencyIndex, 4);
    for (const auto* group : {&program.front, &program.side, &program.back}) writeCount(*group, 4);
    writeCount(program.lfeTags, 2);
    writeCount(program.dataTags, 3);
    writeCount(program.coupling, 4);
    WriteOptional(bits, program.monoMixdownElement, 4);
    WriteOptional(bits, program.stereoMixdownElement, 4);
    WriteOptional(bits, program.matrixMixdown, 3);

    for (const auto* group : {&program.front, &program.side, &program.back}) {
        for (const auto& element : *group) {
            bits.WriteFlag(element.isPair);
            bits.Write(element.tag, 4);
        }
    }
    for (const int tag : program.lfeTags) bits.Write(tag, 4);
    for (const int tag : program.dataTags) bits.Write(tag, 4);
    for (const auto& element : program.coupling) {
        bits.WriteFlag(element.independentlySwitched);
        bits.Write(element.tag, 4);
    }

    bits.AlignToByte();
    writeCount(program.comment, 8);
    // Where char is signed, a byte such as 0xE9 is negative and would widen to 0xFFFFFFE9, which
    // does not fit 8 bits.
    for (const char letter : program.comment) bits.Write(static_cast<uint8_t>(letter), 8);
}

}  // namespace qre::aac
