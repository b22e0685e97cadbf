/*
 * Builds the program tables of a transport stream, and the packets that carry only a clock
 * reference or nothing. A body function lays out each table's content from the ProgramLayout, and
 * the TableWriter constructor wraps it once in a section with its length and CRC. WriteChunk then
 * repeats that finished section, with only the continuity counter moving on. Blu-ray programs get
 * an additional network entry and descriptors for the program and its tracks. Each table has to
 * fit into one packet, which Fits tells.
 */
#include "core/containers/mpeg2/mux/psi_writers.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "bitstream/byte_order.h"
#include "bitstream/crc.h"
#include "core/containers/mpeg2/mux/linear_pcm.h"
#include "core/syntax/ac3/frame_header.h"

namespace qre {

using namespace mpeg2systems;

namespace {

/// A packet less its header and pointer_field.
constexpr size_t kSectionRoom = kTsPacketSize - kTsHeaderSize - 1;
constexpr uint16_t kSitPid = 0x001F;
constexpr uint8_t kSitTableId = 0x7F;

constexpr uint8_t kRegistrationTag = 0x05;
constexpr uint8_t kPartialTransportStreamTag = 0x63;
constexpr uint8_t kAc3AudioTag = 0x81;
constexpr uint8_t kCopyControlTag = 0x88;
constexpr uint32_t kCopyFreely = 0x0FFFFCFC;

/// The code of the entry within 0.001 of `value`, or 0.
int NearbyCode(double value, std::initializer_list<std::pair<double, int>> codes) {
    for (const auto& [candidate, code] : codes) {
        // The tolerance is far below the 0.024 between 24000/1001 and 24, so neighbouring frame
        // rates stay apart.
        if (std::abs(value - candidate) < 0.001) return code;
    }
    return 0;
}

int VideoFormatCode(const VideoStreamInfo& video) {
    const bool interlaced = video.interlaceType != InterlaceType::Progressive;
    switch (video.height) {
        case 480: return interlaced ? 1 : 3;
        case 576: return interlaced ? 2 : 7;
        case 720: return interlaced ? 0 : 5;
        case 1080: return interlaced ? 4 : 6;
        default: return 0;
    }
}

void PutBluRayRegistration(PacketBytes& out, CodingType type) {
    // The length of 8 covers the four-character code, a byte of ones, the coding type and two more
    // bytes that the caller must append.
    out.PutFields({{kRegistrationTag, 8}, {8, 8}, {FourCc("HDMV"), 32}, Ones(8), {type, 8}});
}

void PutVideoDescriptor(PacketBytes& out, const TrackPlan& track) {
    const VideoStreamInfo& video = track.video;
    const int frameRate = NearbyCode(
        video.frameRate, {{24000 / 1001.0, 1}, {24, 2}, {25, 3}, {30000 / 1001.0, 4}, {50, 6}, {60000 / 1001.0, 7}});
    // The aspect ratio is that of a pixel, so it is scaled by the picture size: 720x480 with 32:27
    // gives 23040 / 12960, which is 16:9 and code 3. A zero height leaves the code at 0 instead of
    // dividing by it.
    const double width = static_cast<double>(video.aspectRatioX) * video.width;
    const double height = static_cast<double>(video.aspectRatioY) * video.height;
    const int aspect = height > 0 ? NearbyCode(width / height, {{4 / 3.0, 2}, {16 / 9.0, 3}}) : 0;
    PutBluRayRegistration(out, track.codingType);
    out.PutFields({{VideoFormatCode(video), 4}, {frameRate, 4}, {aspect, 4}, Ones(4)});
}

void PutPcmDescriptor(PacketBytes& out, const AudioStreamInfo& audio) {
    const int presentationType = audio.channels == 1 ? 1 : audio.channels == 2 ? 3 : 6;
    PutBluRayRegistration(out, CodingType::BluRayPcm);
    out.PutFields({{presentationType, 4}, {BluRayPcmRateCode(audio), 4}, {kBluRayPcm16Bits, 2}, Ones(6)});
}

/// ATSC A/52, Table A4.3: an exact rate, or an upper limit.
int Ac3BitRateCode(int bitRate) {
    constexpr int kUpperLimit = 32;
    constexpr int kNoCode = 63;
    for (int code = 0; code < std::ssize(ac3::kBitRates); ++code) {
        const int nominal = ac3::kBitRates[code] * 1000;
        // This relies on the table rising. A rate that is in the table gives its index; one
        // between two entries gives 32 plus the index of the higher, as its upper limit. Rates
        // above the last entry fall through to 63.
        if (bitRate <= nominal) return bitRate == nominal ? code : kUpperLimit + code;
    }
    return kNoCode;
}

/// Table A4.5.
int Ac3ChannelCode(const AudioStreamInfo& audio) {
    if (audio.channels == 1 || audio.channels == 2) return audio.channels;
    if (audio.channels == 3 && audio.channelMask == kLayoutThreeZero) return 3;
    if (audio.channels == 3 && audio.channelMask == kLayoutTwoOne) return 4;
    if (audio.channels == 4 && audio.channelMask == kLayoutThreeOne) return 5;
    if (audio.channels == 4 && IsTwoTwoLayout(audio.channelMask)) return 6;
    return audio.channels == 5 ? 7 : 15;
}

void PutAc3Descriptors(PacketBytes& out, const AudioStreamInfo& audio) {
    constexpr int kBsid = 4;
    const int rateCode = audio.sampleFrequency == 48000   ? 0
                         : audio.sampleFrequency == 44100 ? 1
                         : audio.sampleFrequency == 32000 ? 2
                                                          : 7;
    out.PutFields({{kRegistrationTag, 8}, {4, 8}, {FourCc("AC-3"), 32}});
    // The length of 4 spans this call's last two bytes and both bytes of the next call, so a field
    // added to either must be counted here.
    out.PutFields({{kAc3AudioTag, 8}, {4, 8}, {rateCode, 3}, {kBsid, 5}, {Ac3BitRateCode(audio.bitrate), 6}, {0, 2}});
    out.PutFields({{0, 3}, {Ac3ChannelCode(audio), 4}, Ones(1), {0, 8}});
}

PacketBytes BluRayDescriptors(const TrackPlan& track) {
    PacketBytes descriptors;
    switch (track.codingType) {
        case CodingType::BluRayPcm: PutPcmDescriptor(descriptors, track.audio); break;
        case CodingType::Ac3: PutAc3Descriptors(descriptors, track.audio); break;
        // Every coding type other than the two audio types above is described as video.
        default: PutVideoDescriptor(descriptors, track);
    }
    return descriptors;
}

void PutPidAndDescriptors(PacketBytes& out, uint16_t pid, const PacketBytes& descriptors) {
    // The length field is written even without descriptors, and is then 0.
    out.PutFields({Ones(3), {pid, 13}, Ones(4), {descriptors.Size(), 12}});
    out.Put(descriptors.Bytes());
}

PacketBytes AssociationBody(const ProgramLayout& program) {
    PacketBytes body;
    // Program number 0 names the network PID instead of a program map; here it points to the
    // selection table.
    if (program.bluRay) body.PutFields({{0, 16}, Ones(3), {kSitPid, 13}});
    body.PutFields({{program.programNumber, 16}, Ones(3), {program.pmtPid, 13}});
    return body;
}

PacketBytes MapBody(const ProgramLayout& program) {
    PacketBytes descriptors;
    if (program.bluRay) {
        descriptors.PutFields({{kRegistrationTag, 8}, {4, 8}, {FourCc("HDMV"), 32}});
        descriptors.PutFields({{kCopyControlTag, 8}, {4, 8}, {kCopyFreely, 32}});
    }
    PacketBytes body;
    PutPidAndDescriptors(body, program.pcrPid, descriptors);
    for (const TrackPlan& track : program.tracks) {
        // The coding type's value is itself the stream type in the table, so it has to fit a byte.
        body.Put(static_cast<uint8_t>(track.codingType));
        PutPidAndDescriptors(body, track.pid, program.bluRay ? BluRayDescriptors(track) : PacketBytes());
    }
    return body;
}

PacketBytes SelectionBody(const ProgramLayout& program) {
    constexpr uint64_t kPeakRateUnit = 400;
    uint64_t byteRate = 0;
    for (const TrackPlan& track : program.tracks) byteRate += track.bitRate / 8;

    // The smoothing rate and buffer are left undefined, and service 1 has no descriptors.
    PacketBytes body;
    // The 10 bytes of descriptors are the tag, the length and the 8 bytes of the next line. Both
    // numbers must change with those fields.
    body.PutFields({Ones(4), {10, 12}, {kPartialTransportStreamTag, 8}, {8, 8}});
    // The peak rate is the sum of the tracks' nominal rates in units of 400 bits a second:
    // 10000000 bits a second give 25000.
    body.PutFields({Ones(2), {byteRate * 8 / kPeakRateUnit, 22}, Ones(24), Ones(16)});
    body.PutFields({{1, 16}, Ones(1), {0, 3}, {0, 12}});
    return body;
}

}  // namespace

TableWriter::TableWriter(uint16_t pid, uint8_t tableId, uint16_t tableIdExtension, const PacketBytes& body)
    : pid_(pid) {
    constexpr size_t kFieldsAfterLength = 5;
    // The length counts what follows its own field: five bytes of fixed fields, the body and the
    // CRC. A body of 4 bytes gives 13, and a section of 3 + 13 = 16 bytes.
    const size_t length = kFieldsAfterLength + body.Size() + kCrcSize;
    section_.PutFields({{tableId, 8}, Ones(1), {tableId == kSitTableId, 1}, Ones(2), {length, 12}});
    // Version 0, valid now, and section 0 of 0: a table is a single section whose version does not
    // change.
    section_.PutFields({{tableIdExtension, 16}, Ones(2), {0, 5}, Ones(1), {0, 8}, {0, 8}});
    section_.Put(body.Bytes());
    // The CRC is computed over all bytes before it, so it has to be appended last.
    section_.PutFields({{Crc32(section_.Bytes()), 32}});
}

bool TableWriter::Fits() const {
    // This must hold before WriteChunk is called. The stuffing there is an unsigned difference,
    // which would wrap around to a huge count for a longer section.
    return section_.Size() <= kSectionRoom;
}

void TableWriter::WriteChunk(PacketBytes& out) {
    // The unit start flag announces the pointer_field, whose 0 says that the section begins right
    // behind it.
    out.PutTransportHeader(pid_, true, false, true, continuity_++);
    out.Put(0);  // pointer_field
    out.Put(section_.Bytes());
    out.PutStuffing(kSectionRoom - section_.Size());
}

PATTableWriter::PATTableWriter(const ProgramLayout& program)
    : TableWriter(kPatPid, kPatTableId, program.transportStreamId, AssociationBody(program)) {}

PMTTableWriter::PMTTableWriter(const ProgramLayout& program)
    : TableWriter(program.pmtPid, kPmtTableId, program.programNumber, MapBody(program)) {}

SITTableWriter::SITTableWriter(const ProgramLayout& program)
    : TableWriter(kSitPid, kSitTableId, UINT16_MAX, SelectionBody(program)) {}

void WritePcrPacket(PacketBytes& out, double seconds, uint16_t pid, int continuity) {
    const size_t end = out.Size() + kTsPacketSize;
    out.PutTransportHeader(pid, false, true, false, continuity);
    // An adaptation field of 183 bytes takes up the whole packet, so there is no payload. Flags
    // and PCR use 7 of them, and 176 are stuffing.
    out.Put(kTsPacketSize - kTsHeaderSize - 1);
    out.Put(kPcrFlag);
    out.PutPcr(seconds);
    out.PutStuffing(end - out.Size());
}

void WriteNullPacket(PacketBytes& out) {
    // The end is taken from the current size, because the output may already hold other packets.
    const size_t end = out.Size() + kTsPacketSize;
    out.PutTransportHeader(kNullPid, false, false, true, 0);
    out.PutStuffing(end - out.Size());
}

}  // namespace qre
