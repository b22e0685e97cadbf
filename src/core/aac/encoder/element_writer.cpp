/*
 * Turns the finished description of an element into bits, in the order that the syntax prescribes.
 * The header comes first, then for each channel its gain, sections, scale factors, tool flags and
 * lines. CountSideInfoBits runs the same header functions on a scratch writer, so the cost can be
 * known before quantisation. Nothing is decided or kept between calls here: codebooks, offsets and
 * scale factors must already agree with one another.
 */
#include "core/aac/encoder/element_writer.h"

#include <cstdlib>

#include "core/aac/encoder/signed_codebooks.h"

namespace qre::aac::encoder {
namespace {

constexpr int kTagBits = 4;
constexpr int kGlobalGainBits = 8;
constexpr int kToolFlagBits = 3;  // pulse_data_present, tns_data_present, gain_control_data_present
constexpr int kFirstChannelCrcBits = 192;
constexpr int kSecondChannelCrcBits = 128;

void Write(BitWriter& bits, CodeWord word) {
    bits.Write(word.bits, word.length);
}

// With the flag ltp_data_present before it.
void EncodeLtpData(BitWriter& bits, const AACChannelStream& stream) {
    bits.WriteFlag(stream.ltp.has_value());
    if (!stream.ltp) return;
    bits.Write(stream.ltp->lag, 11);
    bits.Write(stream.ltp->gainIndex, 3);
    for (int band = 0; band < stream.LtpBandCount(); ++band) bits.WriteFlag(stream.ltp->used[band]);
}

// `streams` are the one or two that share the window.
void EncodeIcsInfo(BitWriter& bits, std::span<const AACChannelStream> streams) {
    const AACChannelStream& first = streams.front();
    // With a common window these fields are taken from the first stream and hold for both.
    bits.WriteFlag(false);  // ics_reserved_bit
    bits.Write(static_cast<uint32_t>(first.windowing.sequence), 2);
    bits.Write(static_cast<uint32_t>(first.windowing.shape), 1);
    if (first.IsShort()) {
        bits.Write(first.maxSfb, 4);
        for (int group = 0; group < first.groups.count; ++group) {
            if (group > 0) bits.WriteFlag(false);
            // One bit for each window after the first: 1 joins it to the group before, 0 starts a
            // new group. Lengths of 3, 1 and 4 give 1100111. Relies on Write taking only the
            // lowest bits of the value.
            bits.Write(UINT32_MAX, first.groups.lengths[group] - 1);
        }
        return;
    }

    bits.Write(first.maxSfb, 6);
    // One flag speaks for all the streams given. If only one of them predicts, the other still
    // sends its own flag, as false.
    const bool predicts = first.ltp || streams.back().ltp;
    bits.WriteFlag(predicts);
    if (!predicts) return;
    for (const AACChannelStream& stream : streams) EncodeLtpData(bits, stream);
}

void EncodeSectionData(BitWriter& bits, const AACChannelStream& stream) {
    const int lengthBits = stream.SectionLengthBits();
    const int escape = (1 << lengthBits) - 1;
    for (int start = 0; start < stream.BandCount();) {
        // A section ends where the codebook changes and at the end of each group. The latter also
        // stops the search at the last band, as the band count is a multiple of `maxSfb`.
        int end = start + 1;
        while (end % stream.maxSfb != 0 && stream.codebooks[end] == stream.codebooks[start]) ++end;
        bits.Write(stream.codebooks[start], 4);
        // The largest value means that more follows, so a length that is a multiple of it needs a
        // closing zero. In short blocks, where it is 7, a length of 7 is sent as 7, 0 and one of 9
        // as 7, 2.
        for (int rest = end - start; rest >= 0; rest -= escape) bits.Write(std::min(rest, escape), lengthBits);
        start = end;
    }
}

// Takes the first scale factor that is really sent, which makes the first difference in
// EncodeScaleFactorData zero. If all bands are zero, no scale factor follows and the value does
// not matter.
int GlobalGain(const AACChannelStream& stream) {
    for (int band = 0; band < stream.BandCount(); ++band) {
        if (stream.codebooks[band] != kZeroCodebook) return stream.scaleFactors[band];
    }
    return 0;
}

void EncodeEscapedLines(BitWriter& bits, std::span<const int16_t> lines) {
    const CodeWord* words = SignedCodebookOf(kEscapeCodebook).words.data();
    // Takes lines in pairs, so the width must be even. The escape sequences of a pair follow its
    // code word in the order of the lines, and carry magnitudes only, the signs being part of the
    // word.
    for (size_t i = 0; i < lines.size(); i += 2) {
        Write(bits, words[EscapePairIndex(&lines[i])]);
        for (const int value : lines.subspan(i, 2)) {
            if (std::abs(value) >= kEscapeMagnitude) Write(bits, EscapeSequence(std::abs(value)));
        }
    }
}

void EncodeSpectralData(BitWriter& bits, const AACChannelStream& stream) {
    for (int band = 0; band < stream.BandCount(); ++band) {
        const auto lines = stream.BandOf(stream.spectrum, band);
        if (stream.codebooks[band] == kEscapeCodebook) {
            EncodeEscapedLines(bits, lines);
        } else if (stream.codebooks[band] != kZeroCodebook) {
            const auto& [words, dimension, largest] = SignedCodebookOf(stream.codebooks[band]);
            // The width of the band must be a multiple of the codebook's dimension, or the last
            // tuple would reach beyond the band.
            for (size_t i = 0; i < lines.size(); i += dimension) {
                Write(bits, words[TupleIndex(&lines[i], dimension, largest)]);
            }
        }
    }
}

void EncodeStreamHeader(BitWriter& bits, const AACChannelStream& stream, bool commonWindow) {
    bits.Write(GlobalGain(stream), kGlobalGainBits);
    if (!commonWindow) EncodeIcsInfo(bits, {&stream, 1});
}

void EncodeIndividualChannelStream(BitWriter& bits, const AACChannelStream& stream, bool commonWindow) {
    EncodeStreamHeader(bits, stream, commonWindow);
    EncodeSectionData(bits, stream);
    EncodeScaleFactorData(bits, stream);
    bits.Write(0, kToolFlagBits);
    EncodeSpectralData(bits, stream);
}

// All that comes before the first individual_channel_stream.
void EncodeElementHeader(BitWriter& bits, const AACChannelPair& element) {
    bits.Write(static_cast<uint32_t>(element.type), kElementIdBits);
    bits.Write(element.tag, kTagBits);
    if (element.type != ElementType::CPE) return;
    bits.WriteFlag(element.HasCommonWindow());
    // Without a common window each channel sends its own window data, and there is no place for a
    // mid/side mask.
    if (!element.HasCommonWindow()) return;

    EncodeIcsInfo(bits, element.streams);
    bits.Write(static_cast<uint32_t>(element.msMask), 2);
    if (element.msMask != MidSideMask::PerBand) return;
    for (int band = 0; band < element.streams[0].BandCount(); ++band) bits.WriteFlag(element.msUsed[band]);
}

// For a length of 192 with 150 bits written since `start`, the range has 150 bits and 42 zeros.
AACCrcRange RangeUpTo(const BitWriter& bits, uint64_t start, int length) {
    const int covered = static_cast<int>(std::min<uint64_t>(bits.Position() - start, length));
    return {start, covered, length - covered};
}

}  // namespace

void EncodeChannelElement(BitWriter& bits, const AACChannelPair& element, std::vector<AACCrcRange>& crcRanges) {
    const bool isPair = element.type == ElementType::CPE;
    // The range begins after the element's identifier.
    const uint64_t start = bits.Position() + kElementIdBits;
    EncodeElementHeader(bits, element);
    EncodeIndividualChannelStream(bits, element.streams[0], element.HasCommonWindow());
    const uint64_t secondStart = bits.Position();
    if (isPair) EncodeIndividualChannelStream(bits, element.streams[1], element.HasCommonWindow());

    // Taken only now that the whole element is written, because in a pair the first range may run
    // on into the second channel.
    crcRanges.push_back(RangeUpTo(bits, start, kFirstChannelCrcBits));
    if (isPair) crcRanges.push_back(RangeUpTo(bits, secondStart, kSecondChannelCrcBits));
}

// May be called before scale factors are chosen, since the global gain has a fixed width whatever
// its value. Windows, groups, prediction and the mid/side mask do change the count and must be
// final. A field added to EncodeIndividualChannelStream outside the stream header has to be added
// here as well.
int CountSideInfoBits(const AACChannelPair& element) {
    BitWriter counter;
    EncodeElementHeader(counter, element);
    for (const AACChannelStream& stream : std::span(element.streams).first(element.ChannelCount())) {
        EncodeStreamHeader(counter, stream, element.HasCommonWindow());
        counter.Write(0, kToolFlagBits);
    }
    return static_cast<int>(counter.Position());
}

void EncodeScaleFactorData(BitWriter& bits, const AACChannelStream& stream) {
    int previous = GlobalGain(stream);
    for (int band = 0; band < stream.BandCount(); ++band) {
        // Bands without lines send nothing and leave `previous` alone. For 140, a zero band and
        // 143, the differences are 0 and 3.
        if (stream.codebooks[band] == kZeroCodebook) continue;
        Write(bits, ScaleFactorWord(stream.scaleFactors[band] - previous));
        previous = stream.scaleFactors[band];
    }
}

void EncodeFillElement(BitWriter& bits, std::span<const uint8_t> payload) {
    constexpr uint32_t kEscapeCount = 15;
    const auto count = static_cast<uint32_t>(payload.size());
    bits.Write(static_cast<uint32_t>(ElementType::FIL), kElementIdBits);
    bits.Write(std::min(count, kEscapeCount), 4);
    // The value 15 announces a second field, which counts on from 14: 20 bytes are sent as 15 and
    // 6, and the maximum of 269 as 15 and 255, which just fills the 8 bits.
    if (count >= kEscapeCount) bits.Write(count - kEscapeCount + 1, 8);
    bits.WriteBytes(payload);
}

}  // namespace qre::aac::encoder
