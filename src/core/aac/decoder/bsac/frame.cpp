/*
 * Turns one access unit into a single channel element. `DecodeBsacFrame` reads the header and
 * general side information, cuts the frame length to the bytes present, gets the layout from
 * `ComputeBsacLayers` and lets a `LayerReader` walk the layers in order. For a layer that still
 * has bits, the reader takes band info, then scale factors through `SideInfo`, then spectral
 * planes, all from the same arithmetic decoder. `SideInfo` writes straight into the element, while
 * the lines gather in `SlicedSpectra` and are exported at the end.
 */
#include "core/aac/decoder/bsac/frame.h"

#include <algorithm>

#include "core/aac/decoder/bsac/slices.h"

namespace qre::aac::bsac {
namespace {

// stereo_mode and stereo_info
enum class StereoMode { Independent, MidSideByBand, MidSideEverywhere, AnyByBand };
// Decoded symbols are cast straight to this type, so the order of the enumerators is part of the
// format.
enum class BandStereo { Independent, MidSide, Intensity, InvertedIntensity };

bool DecodeBsacHeader(BitReader& bits, Header& header) {
    const std::span channels = std::span(header.channels).first(header.channelCount);
    header.frameBits = 8 * bits.Read(11);
    bits.Skip(4);  // header_length
    header.segmented = bits.ReadFlag();
    header.enhancementLayers = bits.Read(6);
    header.basePlanesHeldBack = bits.Read(2);
    for (Header::Channel& channel : channels) channel.maxScaleFactor = bits.Read(8);
    header.baseBand = bits.Read(5);
    for (Header::Channel& channel : channels) {
        channel.bandInfoType = bits.Read(5);
        channel.baseScaleFactorModel = bits.Read(3);
        channel.enhancementScaleFactorModel = bits.Read(3);
        channel.maxScaleFactorBits = bits.Read(4) + 5;
    }
    return header.frameBits != 0;
}

// What the layers say about each scale-factor band. It goes into `element` in the terms of a raw_data_block.
class SideInfo {
public:
    // Built before the header is parsed, so it holds a reference and sees the values filled in
    // later.
    SideInfo(const Header& header, ChannelElement& element) : header_(header), element_(element) {}

    // general_header
    bool ReadHeader(BitReader& bits, const StreamFormat& format) {
        IcsInfo info;
        if (!DecodeIcsInfo(bits, format.Bands(), info)) return false;
        // Without a start for noise, `maxSfb` lies above the bands of all layers, so no noise flag
        // is read.
        noiseStart_ = bits.ReadFlag() ? bits.Read(6) : info.maxSfb;
        if (header_.channelCount == 2) stereoMode_ = static_cast<StereoMode>(bits.Read(2));
        element_.mask = {StereoMask::Mode::ByBand};
        for (ChannelStream& stream : std::span(element_.streams).first(header_.channelCount)) {
            stream.info = info;
            // Bands that no layer reaches keep this codebook.
            stream.coded.codebooks.fill(kZeroCodebook);
            DecodeTnsData(bits, format, info, stream.tns);
            stream.ltp = DecodeLtpData(bits, info);
        }
        bits.AlignToByte();
        return !bits.Overrun();
    }

    void ReadLayer(ArithmeticDecoder& decoder, const Layer& layer) {
        for (int channel = 0; channel < header_.channelCount; ++channel) {
            for (int band = layer.scaleFactorBands.begin; band < layer.scaleFactorBands.end; ++band) {
                const int slot = BandSlot(layer.group, band);
                // The first channel's pass settles the kinds for both channels, since
                // `ReadBandValue` needs them to tell what a symbol means.
                if (channel == 0) ReadBandKinds(decoder, slot, band >= noiseStart_);
                Coded(channel).scaleFactors[slot] = static_cast<int16_t>(ReadBandValue(decoder, layer, channel, slot));
            }
        }
    }

private:
    CodedSpectrum& Coded(int channel) { return element_.streams[channel].coded; }

    BandStereo ReadBandStereo(ArithmeticDecoder& decoder) const {
        if (stereoMode_ == StereoMode::Independent) return BandStereo::Independent;
        if (stereoMode_ == StereoMode::MidSideEverywhere) return BandStereo::MidSide;
        return static_cast<BandStereo>(
            decoder.DecodeSymbol(stereoMode_ == StereoMode::AnyByBand ? kStereoInfoModel : kMidSideModel));
    }

    void ReadBandKinds(ArithmeticDecoder& decoder, int slot, bool mayBeNoise) {
        const BandStereo stereo = ReadBandStereo(decoder);
        for (int channel = 0; channel < header_.channelCount; ++channel) {
            const bool isNoise = mayBeNoise && decoder.DecodeSymbol(kNoiseFlagModel) != 0;
            Coded(channel).codebooks[slot] = isNoise ? kNoiseCodebook : kEscapeCodebook;
        }
        if (header_.channelCount == 1) return;

        // Over two noise bands the mask means that they are correlated.
        bool& masked = element_.mask.used[slot];
        if (!Coded(1).IsNoise(slot)) {
            masked = stereo == BandStereo::MidSide;
            if (stereo == BandStereo::Intensity) Coded(1).codebooks[slot] = kIntensityCodebook;
            if (stereo == BandStereo::InvertedIntensity) Coded(1).codebooks[slot] = kInvertedIntensityCodebook;
        } else if (Coded(0).IsNoise(slot) && stereo == BandStereo::InvertedIntensity) {
            // This extra symbol is in the code only when both bands are noise and the stereo
            // symbol was 3. Reading it in another case would put the decoder out of step.
            masked = decoder.DecodeSymbol(kNoiseModeModel) != 0;
        }
    }

    int ReadBandValue(ArithmeticDecoder& decoder, const Layer& layer, int channel, int slot) {
        const Header::Channel& coding = header_.channels[channel];
        const bool isNoise = Coded(channel).IsNoise(slot);
        std::optional<int>& maxNoiseEnergy = maxNoiseEnergies_[channel];
        // A channel's maximum comes once, just before the scale factor of its first noise band,
        // and serves its later ones.
        if (isNoise && !maxNoiseEnergy) maxNoiseEnergy = decoder.DecodeSymbol(kNoiseEnergyModel);

        const int model = layer.isBase ? coding.baseScaleFactorModel : coding.enhancementScaleFactorModel;
        const int symbol = decoder.DecodeSymbol(kScaleFactorModels[model]);
        // Intensity positions alternate in sign: symbols 0, 1, 2, 3, 4 give 0, -1, 1, -2, 2.
        if (Coded(channel).IsIntensity(slot)) return symbol % 2 != 0 ? -(symbol + 1) / 2 : symbol / 2;
        // Symbols count down from the maximum: 7 under a maximum of 120 gives 113.
        return (isNoise ? *maxNoiseEnergy : coding.maxScaleFactor) - symbol;
    }

    const Header& header_;
    ChannelElement& element_;
    int noiseStart_ = 0;
    StereoMode stereoMode_ = StereoMode::Independent;
    std::array<std::optional<int>, 2> maxNoiseEnergies_;
};

class LayerReader {
public:
    LayerReader(const Header& header, std::span<const uint8_t> frame, SideInfo& side, SlicedSpectra& spectra)
        : header_(header), frame_(frame), side_(side), spectra_(spectra) {}

    // One code for the whole frame: what a layer leaves refines all lines so far, or passes to the next layer.
    bool ReadContinuous(std::span<const Layer> layers) {
        ArithmeticDecoder decoder(frame_, layers[0].bits.begin, header_.frameBits);
        // The budget is never reset here, so bits left over or overdrawn by one layer count for
        // the next.
        for (const Layer& layer : layers) {
            ReadLayer(decoder, layer);
            spectra_.DecodeBsacSpectralPlanes(decoder, linesSoFar_, 0);
        }
        return !decoder.Failed();
    }

    // Only the first `count` of the frame's layers are wanted. What a segment leaves may serve later layers, and so is
    // read once those have told their top planes.
    bool ReadSegments(std::span<const Layer> layers, size_t count) {
        // A segment's state after its own layers: the copied decoder resumes from there in the
        // second pass, and `nextLayer` is the first layer after the segment.
        struct Segment {
            ArithmeticDecoder decoder;
            LineRanges lines;
            size_t nextLayer;
        };
        std::vector<Segment> segments;
        for (size_t next = 0; next < count;) {
            // The search covers all layers, not just the wanted ones, because the end of a
            // segment's code follows from the full layout. `FormSegments` marks the last layer
            // too, so there is always a match.
            const Layer& last = *std::ranges::find(layers.subspan(next), true, &Layer::endsSegment);
            ArithmeticDecoder decoder(frame_, layers[next].bits.begin, last.bits.end);
            // The segment starts one bit in debt: a first layer of 40 bits leaves 39 to spend.
            decoder.budget = -1;
            while (next < count && &layers[next] <= &last) ReadLayer(decoder, layers[next++]);
            segments.push_back({decoder, linesSoFar_, next});
        }

        for (auto& [decoder, lines, nextLayer] : segments) {
            // Leftover bits may refine the whole base, including base lines that came in later
            // segments, so each group's range is stretched to its base end.
            for (const Layer& layer : layers) {
                if (layer.isBase) lines[layer.group].end = std::max(lines[layer.group].end, layer.lines.end);
            }
            spectra_.DecodeBsacSpectralPlanes(decoder, lines, 0);
            // What still remains goes to the later layers in turn, each with its own lines only.
            for (size_t i = nextLayer; i < count; ++i)
                spectra_.DecodeBsacSpectralPlanes(decoder, LinesOf(layers[i]), 0);
            if (decoder.Failed()) return false;
        }
        return true;
    }

private:
    static LineRanges LinesOf(const Layer& layer) {
        LineRanges ranges{};
        ranges[layer.group] = layer.lines;
        return ranges;
    }

    void ReadLayer(ArithmeticDecoder& decoder, const Layer& layer) {
        decoder.budget += layer.bits.end - layer.bits.begin;
        // The range grows even if the layer is then skipped, so in a continuous frame leftover
        // bits can still be offered to its lines.
        linesSoFar_[layer.group].end = layer.lines.end;
        // Both tests are needed: layers beyond a shortened frame are clamped to begin at its end,
        // yet the budget may still hold bits from earlier layers.
        if (decoder.budget <= 0 || layer.bits.begin == header_.frameBits) return;
        spectra_.DecodeBsacBandInfo(decoder, layer);
        side_.ReadLayer(decoder, layer);
        // Only base layers pass the header's count of planes held back. The passes over leftover
        // bits give 0 instead.
        spectra_.DecodeBsacSpectralPlanes(decoder, LinesOf(layer), layer.isBase ? header_.basePlanesHeldBack : 0);
    }

    const Header& header_;
    std::span<const uint8_t> frame_;
    SideInfo& side_;
    SlicedSpectra& spectra_;
    LineRanges linesSoFar_{};
};

}  // namespace

bool DecodeBsacFrame(BitReader& bits, const StreamFormat& format, int channels, int layerLimit, RawDataBlock& block) {
    block.elementCount = 1;
    ChannelElement& element = block.elements[0];
    element.key = {channels == 2 ? ElementType::CPE : ElementType::SCE};
    Header header{.channelCount = channels};
    SideInfo side(header, element);
    if (!DecodeBsacHeader(bits, header) || !side.ReadHeader(bits, format)) return false;
    // If the header says 300 bytes and 200 are present, the frame ends at bit 1600. This must come
    // before the layout, which clamps the layers to it.
    header.frameBits = static_cast<int>(std::min<size_t>(header.frameBits, 8 * bits.Bytes().size()));

    const IcsInfo& info = element.streams[0].info;
    const std::vector<Layer> layers =
        ComputeBsacLayers(header, info, format.SampleRate(), static_cast<int>(bits.Position()));
    // The layout is computed in full and cut afterwards, since bit positions depend on all layers.
    // With 48 enhancement layers and a limit of 40, the last 8 are dropped; base layers always
    // stay.
    const size_t count = layers.size() - (layerLimit < 0 ? 0 : std::max(header.enhancementLayers - layerLimit, 0));
    SlicedSpectra spectra(header, info);
    LayerReader reader(header, bits.Bytes(), side, spectra);
    // A frame may have no layers at all, and `ReadContinuous` looks at the first one.
    if (count > 0 && !(header.segmented ? reader.ReadSegments(layers, count)
                                        : reader.ReadContinuous(std::span(layers).first(count)))) {
        return false;
    }
    for (int channel = 0; channel < channels; ++channel) spectra.Export(channel, element.streams[channel].coded);
    // The arithmetic decoders read through their own readers, so `bits` still stands after the
    // headers and has to be moved to the frame's end.
    bits.Seek(header.frameBits);
    return true;
}

}  // namespace qre::aac::bsac
