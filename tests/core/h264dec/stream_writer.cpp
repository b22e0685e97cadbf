/*
 * Turns textual syntax elements into NAL units: Sequence and Slice fill header templates from
 * their layouts, and Unit writes the words one after another as bits behind a start code. The two
 * templates depend on each other, since the parameter sets decide which fields a slice header has
 * and how wide they are.
 */
#include "stream_writer.h"

#include <sstream>

#include "bitstream/bit_writer.h"
#include "bitstream/start_code.h"

namespace qre::h264::testbed {
namespace {

void WriteElement(const std::string& kind, const std::string& value, BitWriter& bits) {
    if (kind == "ue") return bits.WriteUe(std::stoi(value));
    if (kind == "se") return bits.WriteSe(std::stoi(value));
    if (kind != "pcm") return bits.Write(std::stoi(value), std::stoi(kind.substr(1)));
    bits.AlignToByte();
    // stoi stops at the x, so "384x128" gives a count of 384, and the text after the x gives the
    // value 128.
    bits.WriteBytes(Bytes(std::stoi(value), std::stoi(value.substr(value.find('x') + 1))));
}

}  // namespace

Bytes Unit(uint8_t header, const std::string& syntax) {
    Bytes rbsp(8192);
    BitWriter bits(rbsp);
    std::istringstream words(syntax + " 1");
    for (std::string word; words >> word;) {
        if (const size_t colon = word.find(':'); colon != std::string::npos) {
            WriteElement(word.substr(0, colon), word.substr(colon + 1), bits);
        } else {
            for (const char bit : word) bits.WriteFlag(bit == '1');
        }
    }
    Bytes unit = {0, 0, 1, header};
    AppendWithEmulationPrevention(bits.Flush(), unit);
    return unit;
}

Bytes Sequence(const SequenceLayout& layout) {
    std::ostringstream sps;
    // After the sample format, ue:0 makes frame_num 4 bits wide and ue:4 makes pic_order_cnt_lsb 4
    // + 4 = 8, which u4 and u8 in Slice have to match.
    sps << "u8:" << layout.profile << " u8:0 u8:" << layout.level << " ue:0 " << layout.sampleFormat
        << " ue:0 ue:0 ue:4 ue:3 " << layout.gapsAllowed << " ue:" << layout.width - 1
        << " ue:" << layout.mapUnitRows - 1 << (layout.interlaced ? " 00" : " 1") << " 1 0 " << layout.vui;
    const std::string pps = "ue:0 ue:0 0 0 " + layout.sliceGroups + " ue:0 ue:0 0 00 se:0 se:0 se:0 1 0 0";
    return Concatenate({Unit(0x67, sps.str()), Unit(0x68, pps)});
}

Bytes Slice(const SliceLayout& layout, const std::string& data) {
    std::ostringstream syntax;
    syntax << "ue:" << layout.firstMacroblock << " ue:" << layout.type << " ue:0 u4:" << layout.frameNum << " "
           << layout.structure << (layout.idr ? " ue:0" : "") << " u8:" << layout.order << " ";
    if (layout.type != 2) syntax << layout.lists << " ";
    if (layout.reference) syntax << (layout.idr ? "00" : layout.marking);
    // The PPS leaves the initial quantiser at 26, so a qp of 30 is written as se:4.
    syntax << " se:" << layout.qp - 26 << " " << layout.deblocking << " " << data;
    return Unit((layout.reference ? 0x20 : 0) | (layout.idr ? 5 : 1), syntax.str());
}

// 384 bytes are 16x16 luma samples and two chroma blocks of 8x8.
std::string Flat(int value) {
    return " ue:25 pcm:384x" + std::to_string(value) + " ";
}

}  // namespace qre::h264::testbed
