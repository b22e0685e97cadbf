/*
 * Serializes the analysis results of one or two channels into an SBR extension payload. Each
 * helper writes one part of the syntax, and EncodeSbrExtensionPayload sets their order: the header
 * if it is asked for, then each kind of data for both channels of a pair before the next kind. A
 * decoder finds fields by position and derives their number from the grids and the header, so a
 * change of order or count here makes the rest of the payload unreadable.
 */
#include "core/aac/encoder/sbr/payload_writer.h"

namespace qre::aac::encoder {
namespace {

// The type without a checksum; the standard has a separate one for payloads that carry a CRC.
constexpr uint32_t kExtSbrData = 13;

using Run = std::span<const CodedValues>;

// The array has room for the largest grid, and a reused frame still holds older entries past the
// grid's count, which must not be sent.
Run EnvelopesOf(const SbrChannelFrame& frame) {
    return Run(frame.envelopes).first(frame.grid.Envelopes());
}

Run NoiseFloorsOf(const SbrChannelFrame& frame) {
    return Run(frame.noiseFloors).first(frame.grid.NoiseFloors());
}

// The fields of bs_header_extra_2 keep their defaults.
void EncodeSbrHeader(BitWriter& bits, const sbr::Header& header) {
    const sbr::BandLayout& layout = header.layout;
    const sbr::BandLayout defaults;
    // Where the extra fields are absent, a decoder assumes their defaults.
    const bool extra = layout.frequencyScale != defaults.frequencyScale || layout.noiseBands != defaults.noiseBands;
    bits.WriteFlag(header.coarseAmplitudes);
    bits.Write(layout.startFrequency, 4);
    bits.Write(layout.stopFrequency, 4);
    bits.Write(layout.crossoverBand, 3);
    bits.Write(0, 2);  // bs_reserved
    bits.WriteFlag(extra);
    bits.WriteFlag(false);  // bs_header_extra_2
    if (!extra) return;
    bits.Write(layout.frequencyScale, 2);
    bits.WriteFlag(layout.alterScale);
    bits.Write(layout.noiseBands, 2);
}

// The flags precede the values, because a decoder needs the direction of each set of deltas to
// pick the codebook and to undo them.
void EncodeSbrDtdf(BitWriter& bits, const SbrChannelFrame& frame) {
    for (const CodedValues& envelope : EnvelopesOf(frame)) bits.WriteFlag(envelope.alongTime);
    for (const CodedValues& noiseFloor : NoiseFloorsOf(frame)) bits.WriteFlag(noiseFloor.alongTime);
}

void EncodeSbrInvf(BitWriter& bits, const SbrChannelFrame& frame, int noiseBands) {
    for (int band = 0; band < noiseBands; ++band) bits.Write(frame.inverseFilteringModes[band], 2);
}

void EncodeValues(BitWriter& bits, Run run) {
    for (const CodedValues& coded : run) {
        for (const CodeWord& word : std::span(coded.words).first(coded.count)) bits.Write(word.bits, word.length);
    }
}

void EncodeSbrSinusoidalCoding(BitWriter& bits, const Harmonics& harmonics, int bands) {
    // Without harmonics, this one bit is all that is sent.
    bits.WriteFlag(harmonics.any());
    if (harmonics.none()) return;
    for (int band = 0; band < bands; ++band) bits.WriteFlag(harmonics[band]);
}

}  // namespace

void EncodeSbrExtensionPayload(BitWriter& bits, const SbrSetup& setup, bool withHeader,
                               std::span<const SbrChannelFrame> channels) {
    bits.Write(kExtSbrData, 4);
    bits.WriteFlag(withHeader);
    if (withHeader) EncodeSbrHeader(bits, setup.header);

    bits.WriteFlag(false);                            // bs_data_extra
    // The syntax has this field just for a pair; for a single channel the bit would shift all that
    // follows.
    if (channels.size() == 2) bits.WriteFlag(false);  // bs_coupling
    for (const auto& frame : channels) EncodeSbrGrid(bits, frame.grid);
    for (const auto& frame : channels) EncodeSbrDtdf(bits, frame);
    for (const auto& frame : channels) EncodeSbrInvf(bits, frame, sbr::BandCount(setup.tables.noise));
    for (const auto& frame : channels) EncodeValues(bits, EnvelopesOf(frame));
    for (const auto& frame : channels) EncodeValues(bits, NoiseFloorsOf(frame));
    for (const auto& frame : channels)
        EncodeSbrSinusoidalCoding(bits, frame.harmonics, sbr::BandCount(setup.tables.high));
    bits.WriteFlag(false);  // bs_extended_data
}

}  // namespace qre::aac::encoder
