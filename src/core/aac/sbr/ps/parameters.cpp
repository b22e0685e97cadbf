/*
 * Reads one ps_data into an Image: an optional header, the envelope borders, the indices coded as
 * differences, and extensions with phases. The result is then completed to cover the whole frame
 * and brought to one band configuration. The header and the last envelope, at its coded
 * resolution, persist, since later frames may omit the header and code their differences against
 * that envelope. The stored image is replaced only once everything has been read.
 */
#include "core/aac/sbr/ps/parameters.h"

#include <algorithm>

#include "core/aac/sbr/grid.h"

namespace qre::aac::ps {
namespace {

using sbr::kSlots;

// A mode is one of three resolutions; the second three also choose the fine grid, or mixing procedure B.
constexpr int kResolutions = 3;
// Mode 4, for example, has 4 % 3 = 1, hence 20 bands, and lies in the second three.
constexpr int kModes = 2 * kResolutions;
constexpr std::array kBandsOfResolution = {10, 20, 34};
constexpr std::array kPhaseBandsOfResolution = {5, 11, 17};
constexpr int kPhaseSteps = 8;
constexpr uint32_t kPhaseExtension = 0;

bool Has34Bands(int mode) {
    return mode % kResolutions == 2;
}

// The look-ups of one parameter, and the range of its indices.
class IndexCodes {
public:
    IndexCodes(const PsCodebooks& books, int min, int max)
        : frequency_(books.frequency), time_(books.time), lowest_(books.lowest), min_(min), max_(max) {}

    // At the lowest resolution each index fills two bands. Phases wrap around; the others saturate.
    Indices Decode(BitReader& bits, int mode, const Indices& previous) const {
        // Only the phase codebooks start at 0, as their differences wrap around and need no
        // negative values.
        const bool isPhase = lowest_ == 0;
        const int count = (isPhase ? kPhaseBandsOfResolution : kBandsOfResolution)[mode % kResolutions];
        const int stride = mode % kResolutions == 0 ? 2 : 1;
        const bool alongTime = bits.ReadFlag();
        Indices indices{};
        for (int band = 0, sum = 0; band < count * stride; band += stride) {
            // Adding lowest_ turns a table position into a difference. Along frequency the sum
            // itself stays unclamped: if it reaches 8 with a maximum of 7, 7 is stored, and a
            // following -1 gives 7 again. Along time the stored index is the base.
            sum = (alongTime ? previous[band] + time_.Decode(bits) : sum + frequency_.Decode(bits)) + lowest_;
            std::fill_n(&indices[band], stride, isPhase ? sum % kPhaseSteps : std::clamp(sum, min_, max_));
        }
        return indices;
    }

private:
    Vlc frequency_;
    Vlc time_;
    int lowest_;
    int min_;
    int max_;
};

void ReadBorders(BitReader& bits, Image& image) {
    const bool variable = bits.ReadFlag();
    const int code = bits.Read(2);
    // Variable borders come with 1 to 4 envelopes. Otherwise codes 0 to 3 mean 0, 1, 2 or 4
    // envelopes of equal length, so one place in the array always stays free.
    image.envelopeCount = variable ? code + 1 : (1 << code) / 2;
    for (int i = 0; i < image.envelopeCount; ++i) {
        image.envelopes[i].end = variable ? bits.Read(5) + 1 : kSlots * (i + 1) / image.envelopeCount;
    }
}

void Remap(const PsBandConfig& target, Indices& indices) {
    // The loop writes over its own input. Two or four indices are averaged by a shift, which
    // rounds down: -1 and -2 give -3 >> 1 = -2. Three are divided, which rounds towards zero.
    const Indices source = indices;
    int* out = indices.data();
    for (const BandSources& sources : MapTo(target)) {
        int sum = 0;
        for (int i = 0; i < sources.count; ++i) sum += source[sources.bands[i]];
        *out++ = sources.count == 3 ? sum / 3 : sum >> (sources.count / 2);
    }
}

}  // namespace

uint64_t ReadExtensionEnd(BitReader& bits) {
    uint32_t bytes = bits.Read(4);
    // 15 is an escape: a further byte is added, for at most 15 + 255 = 270 bytes.
    if (bytes == 15) bytes += bits.Read(8);
    return bits.Position() + 8 * bytes;
}

bool Parameters::ReadHeader(BitReader& bits) {
    header_.seen = true;
    header_.hasIid = bits.ReadFlag();
    // Without the flag the earlier mode stays, and it still selects the intensity grid and the
    // resolution of the phases.
    if (header_.hasIid) header_.iidMode = bits.Read(3);
    header_.hasIcc = bits.ReadFlag();
    if (header_.hasIcc) header_.iccMode = bits.Read(3);
    header_.hasExtension = bits.ReadFlag();
    // Modes 6 and 7 do not exist. Clearing the whole header makes frames without one fail until a
    // valid header arrives.
    if (header_.iidMode >= kModes || header_.iccMode >= kModes) header_ = {};
    return header_.seen;
}

// For the first envelope this is the last one of the previous frame.
const Envelope& Parameters::Before(const Image& image, int envelope) const {
    return envelope > 0 ? image.envelopes[envelope - 1] : previous_;
}

void Parameters::ReadIntensitiesAndCoherences(BitReader& bits, Image& image) const {
    static const IndexCodes iid(kIidCodebooks, -7, 7);
    static const IndexCodes fineIid(kFineIidCodebooks, -15, 15);
    static const IndexCodes icc(kIccCodebooks, 0, 7);
    // All intensities precede all coherences. Without its flag a parameter stays at index 0, which
    // is equal levels or full coherence.
    for (int i = 0; header_.hasIid && i < image.envelopeCount; ++i) {
        image.envelopes[i].iid = (image.fineIid ? fineIid : iid).Decode(bits, header_.iidMode, Before(image, i).iid);
    }
    for (int i = 0; header_.hasIcc && i < image.envelopeCount; ++i) {
        image.envelopes[i].icc = icc.Decode(bits, header_.iccMode, Before(image, i).icc);
    }
}

bool Parameters::ReadExtensions(BitReader& bits, Image& image) const {
    static const IndexCodes ipd(kIpdCodebooks, 0, kPhaseSteps - 1);
    static const IndexCodes opd(kOpdCodebooks, 0, kPhaseSteps - 1);
    const uint64_t end = ReadExtensionEnd(bits);
    // Another id ends the loop, and the seek below skips what is left.
    while (bits.Position() + 8 <= end && bits.Read(2) == kPhaseExtension) {
        image.hasPhases = bits.ReadFlag();
        for (int i = 0; image.hasPhases && i < image.envelopeCount; ++i) {
            image.envelopes[i].ipd = ipd.Decode(bits, header_.iidMode, Before(image, i).ipd);
            image.envelopes[i].opd = opd.Decode(bits, header_.iidMode, Before(image, i).opd);
        }
        bits.Skip(1);  // reserved_ps
    }
    if (bits.Position() > end) return false;
    bits.Seek(end);
    return true;
}

// The last values hold until the frame ends, and every envelope gets at least one slot.
void Parameters::CompleteEnvelopes(Image& image) const {
    int& count = image.envelopeCount;
    // With no envelope at all, the previous frame's last one is held for the whole frame.
    if (count == 0 || image.envelopes[count - 1].end < kSlots) {
        Envelope held = Before(image, count);
        held.end = kSlots;
        // 7 or 15. The held indices may come from a frame with the fine grid and exceed the coarse
        // one.
        const int maxIid = static_cast<int>(image.fineIid ? kFineIidDecibels.size() : kIidDecibels.size()) / 2;
        for (int& index : held.iid) index = header_.hasIid ? std::clamp(index, -maxIid, maxIid) : 0;
        if (!header_.hasIcc) held.icc = {};
        if (!image.hasPhases) held.ipd = held.opd = {};
        image.envelopes[count++] = held;
    }
    for (int i = 0, start = 0; i < count; start = image.envelopes[i++].end) {
        // Leaves a slot for each envelope still to come. Ends of 5, 5 and kSlots become 5, 6 and
        // kSlots; three ends at kSlots become kSlots - 2, kSlots - 1 and kSlots.
        image.envelopes[i].end = std::clamp(image.envelopes[i].end, start + 1, kSlots - (count - 1 - i));
    }
}

void Parameters::MapToOneResolution(Image& image) const {
    const bool fineBands =
        (header_.hasIid && Has34Bands(header_.iidMode)) || (header_.hasIcc && Has34Bands(header_.iccMode));
    // A frame without either parameter keeps the configuration, which spares the mixer and the
    // decorrelator a change.
    image.config = header_.hasIid || header_.hasIcc ? (fineBands ? &kBands34 : &kBands20) : image_.config;
    if (profile_ == Profile::Baseline) {
        image.config = &kBands20;
        image.procedureB = false;
        image.hasPhases = false;
    }

    const bool to34 = image.config == &kBands34;
    for (Envelope& envelope : std::span(image.envelopes).first(image.envelopeCount)) {
        // The two modes may differ in resolution, so each parameter is converted on its own.
        // Phases share the resolution of the intensities.
        if (Has34Bands(header_.iccMode) != to34) Remap(*image.config, envelope.icc);
        if (Has34Bands(header_.iidMode) == to34) continue;
        for (Indices* indices : {&envelope.iid, &envelope.ipd, &envelope.opd}) Remap(*image.config, *indices);
    }
}

bool Parameters::Decode(BitReader& bits, uint64_t end) {
    if (bits.ReadFlag() ? !ReadHeader(bits) : !header_.seen) return false;
    Image image{.fineIid = header_.iidMode >= kResolutions, .procedureB = header_.iccMode >= kResolutions};
    ReadBorders(bits, image);
    ReadIntensitiesAndCoherences(bits, image);
    if ((header_.hasExtension && !ReadExtensions(bits, image)) || bits.Position() > end) return false;

    CompleteEnvelopes(image);
    // Must come after completion, which guarantees an envelope, and before the mapping, as time
    // differences refer to the coded bands.
    previous_ = image.envelopes[image.envelopeCount - 1];
    MapToOneResolution(image);
    image_ = image;
    return true;
}

}  // namespace qre::aac::ps
