/*
 * Turns the caller's encoder settings into a checked set and writes the H.263 picture headers that
 * announce them. `EncoderSetup::From` fits the clock to the frame rate, refuses values out of
 * range, splits the picture interval into a clock divisor and a step of TR, and settles the source
 * format; only then can it tell whether pictures need the extended header. The header writers read
 * what those steps left behind and change nothing. A parameter file comes in through
 * `ReadParamFile`, which normalises its clock but leaves the limits on size, aspect and modes to
 * `From`.
 */
#include "core/h263/encoder/params.h"

#include <cmath>

#include "core/base/os/vm_string.h"
#include "core/h263/picture_header.h"
#include "core/syntax/h263/source_format.h"

namespace qre {

using namespace h263;

namespace {

constexpr int kStandardClock = 30000;
constexpr int kClockRatio = kClockFrequency / kStandardClock;
constexpr int kLargestDivisor = 127;
constexpr int kLargestStep = 1023;
constexpr int kLargestStandardStep = 255;
constexpr uint32_t kStandardAspectCode = 2;

// Brings any clock to one of the two that a picture header can express.
void NormalizeClock(int& clock, int& givenIncrement) {
    int64_t increment = givenIncrement;
    // Signed distance to the nearest multiple of 1001: 60050 gives 60050 - 60060 = -10.
    const auto off1001 = [&] { return increment - (increment + 500) / 1001 * 1001; };
    int64_t r = off1001();
    if (clock == kStandardClock && (r != 0 || increment / 1001 > kLargestStandardStep)) {
        clock = kClockFrequency;
        increment *= kClockRatio;
    } else if (clock != kStandardClock && clock != kClockFrequency) {
        increment = std::llround(static_cast<double>(increment) * kClockFrequency / clock);
        clock = kClockFrequency;
        r = off1001();
    }

    int64_t m = increment % 1000;
    if (r == 0) {
        if (clock == kClockFrequency && increment % kClockRatio == 0 &&
            increment / kClockRatio <= kLargestStandardStep) {
            increment /= kClockRatio;
            clock = kStandardClock;
        }
    } else if (m != 0) {
        // Folds the remainder into a signed distance to the nearest thousand, so that 700 becomes
        // -300 and compares fairly with `r`.
        if (m > 500) m -= 1000;
        // A tie goes to 1001. With 60050 in the finer clock, `m` is 50 and `r` is -10, so the
        // increment becomes 60060.
        const bool nearer1001 = std::abs(m) >= std::abs(r);
        increment -= nearer1001 ? r : m;
        if (nearer1001) r = 0;
    }
    // Caps the interval at what the largest TR step times the largest divisor can span; the
    // product is at most 130,050,921 and fits an int.
    givenIncrement =
        static_cast<int>(std::min<int64_t>(increment, kLargestStep * kLargestDivisor * (r == 0 ? 1001 : 1000)));
}

// The nearest ratio whose terms fit the 8 bits of EPAR.
Vector NearestAspect(double ratio) {
    Vector best{1, 1};
    const auto error = [&](Vector v) { return std::abs(static_cast<double>(v.x) / v.y - ratio); };
    for (int y = 1; y <= 255; ++y) {
        const Vector candidate{static_cast<int>(std::clamp(std::round(ratio * y), 1.0, 255.0)), y};
        // Only a strictly smaller error replaces the best, so the smallest terms win: 24:22 comes
        // out as 12:11. `SettleFormat` needs this, since it compares terms with the table, not
        // ratios.
        if (error(candidate) < error(best)) best = candidate;
    }
    return best;
}

}  // namespace

Status H263EncoderParams::ReadParamFile(std::u16string_view fileName) {
    // The position in this list is the line in the file, so the order must not change. A null
    // entry keeps the place of a line that has no integer member here; the last one is the pixel
    // aspect, parsed below.
    const std::initializer_list<int*> fields = {nullptr,
                                                nullptr,
                                                &Width,
                                                &Height,
                                                nullptr,
                                                &PictureClock,
                                                &ClockIncrement,
                                                &IntraQP,
                                                &InterQP,
                                                &BQP,
                                                &IntraPeriod,
                                                &PDistance,
                                                &SearchRangeX,
                                                &SearchRangeY,
                                                &SearchAlgorithm,
                                                &MVPrecision,
                                                &ReconStatistics,
                                                &RateControl,
                                                &BitRate,
                                                &IntraMBPercent,
                                                &UMVMode,
                                                &AdvancedPrediction,
                                                &AdvancedIntraCoding,
                                                &GOBHeaders,
                                                &ModifiedQuantization,
                                                &FrameSkipping,
                                                nullptr};
    auto lines = ReadParameterLines(fileName, fields);
    if (!lines) return Status::Failed;
    // Only a file with all its lines ends in the aspect. A shorter one keeps the aspect that was
    // set before.
    if (lines->size() == fields.size()) {
        std::ranges::replace(lines->back(), u':', u' ');
        vm_string_sscanf(lines->back(), PixelAspectWidth, PixelAspectHeight);
    }
    // Must come before `NormalizeClock`, which divides by the clock.
    if (PictureClock < 1 || ClockIncrement < 1) return Status::InvalidParameter;
    NormalizeClock(PictureClock, ClockIncrement);
    // Rounding can bring the increment of a very fast clock down to 0, hence the lower bound on
    // the divisor.
    Describe(static_cast<double>(PictureClock) / std::max(ClockIncrement, 1));
    return Status::Ok;
}

void H263EncoderParams::FitClock(double frameRate) {
    // Written as a negation so that NaN also gets the default rate.
    if (!(frameRate > 0)) frameRate = static_cast<double>(kClockFrequency) / kStandardClockPeriod;
    // Near enough means within 500 ticks over a second. With 30000/1001, a rate of 30 gives 30030
    // and keeps the clock, while 25 gives 25025 and replaces it.
    if (std::abs(std::trunc(ClockIncrement * frameRate) - PictureClock) <= 500) return;

    const double period = std::min(kClockFrequency / frameRate, kLargestStep * kLargestDivisor * 1000.0);
    const auto nearest = [&](int unit) { return static_cast<int>(std::lround(period / unit)) * unit; };
    const auto error = [&](int unit) { return std::abs(nearest(unit) - static_cast<int>(period)); };
    // A tie goes to 1001. A period of 72000 ticks is 72 whole thousands but 72 off the nearest
    // multiple of 1001, so it takes 1000.
    const bool whole = error(1000) < error(1001);
    PictureClock = kClockFrequency;
    ClockIncrement = nearest(whole ? 1000 : 1001);
    // A whole number of standard periods can be told with the standard clock, which needs no
    // custom clock fields in the header.
    if (!whole && ClockIncrement % kStandardClockPeriod == 0 &&
        ClockIncrement / kStandardClockPeriod <= kLargestStandardStep) {
        PictureClock = kStandardClock;
        ClockIncrement /= kClockRatio;
    }
}

namespace h263 {

// Settings of another type than `H263EncoderParams` leave the defaults in place, and only `info`
// then shapes the result.
std::optional<EncoderSetup> EncoderSetup::From(const VideoEncoderParams& given) {
    const auto* own = DynamicCast<const H263EncoderParams>(&given);
    EncoderSetup setup;
    if (own != nullptr) static_cast<H263EncoderParams&>(setup) = *own;
    setup.BitRate = 0;
    setup.FitClock(given.info.frameRate);
    // The range check has to precede the two settling steps: they divide by the aspect's height
    // and count on an increment of at least 1000.
    if (!setup.Adopt(given.info) || !setup.InRange()) return std::nullopt;
    setup.SettleClock();
    if (setup.trStep == 0) return std::nullopt;
    setup.SettleFormat(own == nullptr);

    // Reads `clockDivisor` and `sourceFormat`, so it must follow both settling steps.
    setup.extended = setup.AdvancedIntraCoding != 0 || setup.ModifiedQuantization != 0 || setup.UMVMode > 1 ||
                     setup.clockDivisor != 0 || setup.sourceFormat == kCustomSourceFormat;
    // Under the extended header mode 1 gives way to 2, which makes `Coding` choose the reversible
    // vector codes and the header send its extra field.
    if (setup.extended && setup.UMVMode == 1) setup.UMVMode = 2;
    // `SettleClock` may have changed the increment, so the rate is described from the final clock.
    setup.Describe(static_cast<double>(setup.PictureClock) / setup.ClockIncrement);
    setup.info.streamType = VideoStreamType::H263;
    return setup;
}

bool EncoderSetup::InRange() const {
    const auto within = [](int value, int low, int high) { return value >= low && value <= high; };
    // The width's bound follows from its header field: 2048 / 4 - 1 = 511 just fits 9 bits.
    // `PDistance` is tested before it serves as a modulus, so 0 is refused without a division.
    return within(Width, 4, 2048) && within(Height, 4, kLargestCustomHeight) && Width % 4 == 0 && Height % 4 == 0 &&
           within(IntraMBPercent, 0, 100) && PictureClock >= 1 && ClockIncrement >= 1000 && PDistance >= 1 &&
           IntraPeriod % PDistance == 0 && SearchRangeX <= std::min(Width, 1023) &&
           SearchRangeY <= std::min(Height, 1023) && within(UMVMode, 0, 3) && PixelAspectWidth >= 1 &&
           PixelAspectHeight >= 1;
}

// 5.1.7: a long picture interval is split between the clock's divisor and the step of TR.
void EncoderSetup::SettleClock() {
    // `clockDivisor` stays 0 here, which the headers take as the standard clock. An increment of
    // 3003 gives a step of 3.
    if (PictureClock == kStandardClock && ClockIncrement % 1000 != 0) {
        trStep = ClockIncrement / 1001;
        return;
    }
    clockConversion = ClockIncrement % 1000 == 0 ? 1000 : 1001;
    const int units = ClockIncrement / clockConversion;
    // Up to 127 units go wholly into the divisor: 60 units become divisor 60 and step 1. More go
    // wholly into the step, as long as it can hold them.
    clockDivisor = units <= kLargestDivisor ? std::max(units, 1) : 1;
    trStep = units / clockDivisor;
    if (trStep <= kLargestStep) return;

    // Too long for the step alone, so both factors start near the square root and one of them may
    // move by one. 2020 units start as 44 * 45 = 1980; 45 * 45 = 2025 is nearer, so the divisor
    // becomes 45.
    const double root = std::sqrt(units);
    clockDivisor = std::min(static_cast<int>(root), kLargestDivisor);
    trStep = std::min((root > kLargestDivisor ? units / kLargestDivisor : clockDivisor) + 1, kLargestStep);
    const auto error = [&](int divisor, int step) { return std::abs(units - divisor * step); };
    if (clockDivisor < kLargestDivisor && error(clockDivisor + 1, trStep) < error(clockDivisor, trStep)) {
        ++clockDivisor;
    } else if (error(clockDivisor, trStep - 1) < error(clockDivisor, trStep)) {
        --trStep;
    }
    // The product may miss the wanted interval, so the increment is set to what the headers will
    // really say.
    ClockIncrement = clockConversion * clockDivisor * trStep;
}

void EncoderSetup::SettleFormat(bool aspectFromInfo) {
    sourceFormat = kCustomSourceFormat;
    for (uint32_t format = 1; format < kSourceFormatSizes.size(); ++format) {
        const auto [width, height] = kSourceFormatSizes[format];
        if (static_cast<int>(width) == Width && static_cast<int>(height) == Height) sourceFormat = format;
    }
    Vector aspect{PixelAspectWidth, PixelAspectHeight};
    // The aspect in `info` counts only if the caller gave no H.263 settings and the size is not a
    // standard one.
    if (aspectFromInfo && sourceFormat == kCustomSourceFormat && info.aspectRatioX > 0 && info.aspectRatioY > 0) {
        aspect = {info.aspectRatioX, info.aspectRatioY};
    }
    aspect = NearestAspect(static_cast<double>(aspect.x) / aspect.y);
    info.aspectRatioX = PixelAspectWidth = aspect.x;
    info.aspectRatioY = PixelAspectHeight = aspect.y;

    aspectCode = kExtendedAspectCode;
    for (uint32_t code = 1; code <= kLastH263AspectCode; ++code) {
        const auto [x, y] = kSampleAspectRatios[code];
        if (aspect == Vector{static_cast<int>(x), static_cast<int>(y)}) aspectCode = code;
    }
    // A standard format implies the standard pixel aspect. Any other aspect makes even a standard
    // size custom, and `From` then turns on the extended header to carry it.
    if (aspectCode != kStandardAspectCode) sourceFormat = kCustomSourceFormat;
}

VectorCoding EncoderSetup::Coding() const {
    if (UMVMode == 0) return VectorCoding::Baseline;
    return UMVMode == 1 ? VectorCoding::LongRange : VectorCoding::Reversible;
}

// 5.1.
void EncoderSetup::WritePictureHeader(BitWriter& bits, int64_t number, bool intra, int quant, int rounding) const {
    // The time outgrows the 8 bits of TR. With a custom clock `WriteExtendedType` sends bits 8 and
    // 9 as well: 300 goes out as 44 and 1.
    const auto time = static_cast<uint32_t>(number * trStep);
    bits.Write(0b100000, kPictureStartCodeLength);
    bits.Write(time, 8);
    bits.Write(0b10000, 5);
    bits.Write(extended ? kExtendedSourceFormat : sourceFormat, 3);
    if (extended) {
        WriteExtendedType(bits, time, intra, rounding);
    } else {
        for (const bool flag : {!intra, UMVMode != 0, false, AdvancedPrediction != 0, false}) bits.WriteFlag(flag);
    }
    bits.Write(quant, 5);
    // The extended form has already sent this flag, ahead of the custom format and the quantiser.
    if (!extended) bits.WriteFlag(false);  // CPM.
    bits.WriteFlag(false);                 // PEI.
}

// 5.1.4 to 5.1.9. Only I pictures repeat the optional part.
void EncoderSetup::WriteExtendedType(BitWriter& bits, uint32_t time, bool intra, int rounding) const {
    const bool customClock = clockDivisor != 0;
    bits.Write(intra ? 1 : 0, 3);
    if (intra) {
        bits.Write(sourceFormat, 3);
        for (const bool flag : {customClock, UMVMode != 0, false, AdvancedPrediction != 0, AdvancedIntraCoding != 0}) {
            bits.WriteFlag(flag);
        }
        bits.Write(ModifiedQuantization != 0 ? 1 : 0, 6);  // After Annexes J, K, N, R and S.
        bits.Write(0b1000, 4);
    }
    bits.Write(intra ? 0 : 1, 3);
    bits.Write(rounding, 3);  // After Annexes P and Q.
    bits.Write(0b001, 3);
    bits.WriteFlag(false);  // CPM.
    if (intra && sourceFormat == kCustomSourceFormat) {
        bits.Write(aspectCode, 4);
        // The width is sent less one, the height is not.
        bits.Write(Width / 4 - 1, 9);
        bits.WriteFlag(true);
        bits.Write(Height / 4, 9);
        // One byte for each term, which holds because `NearestAspect` keeps both within 1 to 255.
        if (aspectCode == kExtendedAspectCode) bits.Write(PixelAspectWidth << 8 | PixelAspectHeight, 16);
    }
    // One bit for the conversion factor and seven for the divisor: 1001 and 60 give 128 + 60 =
    // 188.
    if (intra && customClock) bits.Write((clockConversion - 1000) << 7 | clockDivisor, 8);
    if (customClock) bits.Write(time >> 8, 2);
    // Mode 2 sends `1` and mode 3 sends `01`.
    if (intra && UMVMode > 1) bits.Write(1, UMVMode - 1);
}

}  // namespace h263
}  // namespace qre
