/*
 * Parses what a frame holds for one channel, in bitstream order, where later steps depend on
 * earlier ones: the window info gives the bands, the sections give their codebooks, and the scale
 * factors and spectrum are read by both. A false return leaves the stream partly filled, so its
 * contents must not be used.
 */
#include "core/aac/decoder/channel_stream.h"

namespace qre::aac {

bool DecodeWindowInfo(BitReader& bits, const StreamFormat& format, ChannelStream& first, ChannelStream* second) {
    if (!DecodeIcsInfo(bits, format.Bands(), first.info)) return false;

    const bool hasPredictorData = !first.info.IsShort() && bits.ReadFlag();
    const bool hasMainData = hasPredictorData && format.objectType == ObjectType::Main;
    const bool hasLtpData = hasPredictorData && format.objectType == ObjectType::LTP;
    if (hasPredictorData && !hasMainData && !hasLtpData) return false;

    first.prediction = hasMainData ? DecodeMainPredictionData(bits, format, first.info) : MainPredictionData{};
    first.ltp = hasLtpData ? DecodeLtpData(bits, first.info) : LtpData{};
    if (second != nullptr) {
        second->info = first.info;
        second->prediction = first.prediction;
        // The info and main prediction are shared, but the second channel has long-term prediction
        // data of its own, next in the bitstream.
        second->ltp = hasLtpData ? DecodeLtpData(bits, first.info) : LtpData{};
    }
    return true;
}

bool DecodeIndividualChannelStream(BitReader& bits, const StreamFormat& format, bool commonWindow,
                                   ChannelStream& stream) {
    const IcsInfo& info = stream.info;
    CodedSpectrum& coded = stream.coded;
    stream.globalGain = bits.Read(8);
    if (!commonWindow && !DecodeWindowInfo(bits, format, stream, nullptr)) return false;
    if (!DecodeSectionData(bits, info, coded.codebooks)) return false;
    DecodeScaleFactorData(bits, info, coded.codebooks, stream.globalGain, stream.globalGain, coded.scaleFactors);

    PulseData pulses;
    if (bits.ReadFlag() && !DecodePulseData(bits, format.Bands().longWindow, pulses)) return false;
    DecodeTnsData(bits, format, info, stream.tns);

    // The stream may still hold an earlier frame's value, which would otherwise stay when no gain
    // control data follows.
    stream.gainControl.maxBand = 0;
    if (bits.ReadFlag()) {
        if (format.objectType != ObjectType::SSR) return false;
        DecodeGainControlData(bits, info.sequence, stream.gainControl);
    }

    if (!DecodeSpectralData(bits, info, coded)) return false;
    // Pulses are read ahead of the spectrum but change its lines, so they wait until these are
    // there.
    ApplyPulseData(pulses, coded);
    return true;
}

}  // namespace qre::aac
