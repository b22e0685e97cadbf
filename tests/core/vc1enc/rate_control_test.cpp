// The decoder buffer model and the rate control's use of it; the headers' last check.
#include <gtest/gtest.h>

#include "core/vc1enc/header_checks.h"
#include "core/vc1enc/hrd_leaky_bucket.h"
#include "core/vc1enc/rate_controller.h"

namespace qre::vc1 {
namespace {

using Bucket = HRDLeakyBucket;

// 40,000 bits arrive with each picture.
constexpr int64_t kRate = 1000000;
constexpr double kFrameRate = 25;

// Level 2 of the Advanced profile is fixed here, so the limit behind these buckets is 2500 * 16384
// bits. EXPECT_EQ records a failed Init but still returns the bucket, so a test that wants Init to
// fail has to call it directly.
Bucket Made(uint32_t size, uint32_t fullness) {
    Bucket bucket;
    EXPECT_EQ(bucket.Init(Profile::Advanced, 2, size, fullness, kRate, kFrameRate), Status::Ok);
    return bucket;
}

TEST(Vc1LeakyBucket, TakesItsSizeAndFullnessFromTheLimits) {
    // A fullness of 0 means a full buffer, not an empty one: this bucket starts with its whole
    // 100,000 bits.
    EXPECT_EQ(Made(100000, 0).Fullness(), 100000);
    // A starting fullness above the size is not refused: 200,000 in a buffer of 100,000 becomes
    // 80,000.
    EXPECT_EQ(Made(100000, 200000).Fullness(), 80000);
    // Size 0 asks for the level's limit, 2500 * 16384 = 40,960,000 bits, and a size one bit over
    // it is cut back to the same limit.
    EXPECT_EQ(Made(0, 0).Size(), 2500 * 16384);
    EXPECT_EQ(Made(2500 * 16384 + 1, 0).Size(), 2500 * 16384);
    EXPECT_EQ(Bucket::LimitOf(Profile::Simple, 2), 77 * 16384);
    EXPECT_EQ(Bucket::LimitOf(Profile::Main, 4), 2442 * 16384);
    // Main profile has levels 0, 2 and 4, so 3 is none of them and gets 306 units, not the 2442 of
    // level 4. Advanced ends at level 4, and 7 gets 250 units, a tenth of what level 2 has.
    EXPECT_EQ(Bucket::LimitOf(Profile::Main, 3), 306 * 16384);
    EXPECT_EQ(Bucket::LimitOf(Profile::Advanced, 7), 250 * 16384);
    Bucket tooSmall;
    // Two intervals' worth, 2 * 40,000 = 80,000 bits, is the least size accepted: 79,999 is
    // refused here and 80,000 passes below.
    EXPECT_EQ(tooSmall.Init(Profile::Advanced, 2, 79999, 0, kRate, kFrameRate), Status::NoBufferSpace);
    EXPECT_EQ(Made(80000, 0).Size(), 80000);
}

TEST(Vc1LeakyBucket, FillsAtTheRateAndEmptiesByEachPicture) {
    Bucket bucket = Made(100000, 60000);
    // Check gives the verdict for a picture of so many bytes and leaves the bucket as it was;
    // Update applies the picture. Here 5,000 bytes are 40,000 bits, so 60,000 - 40,000 + 40,000
    // comes back to 60,000.
    EXPECT_EQ(bucket.Check(5000), 0U);
    EXPECT_EQ(bucket.Update(5000), 0U);
    EXPECT_EQ(bucket.Fullness(), 60000);
    // 5,000 bytes at 25 pictures a second are exactly 1,000,000 bits a second, so the peak stays
    // at the nominal rate.
    EXPECT_EQ(bucket.GetParams().peakRate, kRate);

    // 80,000 bits when 60,000 are there: the picture was not all in when it was due.
    EXPECT_EQ(bucket.Check(10000), Bucket::kUnderflow);
    EXPECT_EQ(bucket.Fullness(), 60000);
    // Update takes the picture that Check found too large and returns no flag: 60,000 - 80,000 +
    // 40,000 leaves 20,000, with no deficit. The overrun shows in the peak rate instead, now
    // 80,000 * 25 = 2,000,000 bits a second.
    EXPECT_EQ(bucket.Update(10000), 0U);
    EXPECT_EQ(bucket.Fullness(), 20000);
    EXPECT_EQ(bucket.Deficit(), 0);
    EXPECT_EQ(bucket.GetParams().peakRate, 2 * kRate);

    // Nothing taken out: it runs over by the third interval.
    EXPECT_EQ(bucket.Update(0), 0U);
    // The 20,000 bits have grown to 60,000, and one more interval brings exactly 100,000: a buffer
    // filled to the brim is not yet an overflow. The steps stay at 40,000 bits although the peak
    // rate has doubled.
    EXPECT_EQ(bucket.Check(0), 0U);
    EXPECT_EQ(bucket.Update(0), 0U);
    EXPECT_EQ(bucket.Check(0), Bucket::kOverflow | Bucket::kFullAfterInterval);
    // Check gave two flags for this state, Update gives one. The 140,000 bits are held to the size
    // of 100,000, and the 40,000 that did not fit become the deficit.
    EXPECT_EQ(bucket.Update(0), Bucket::kFullAfterInterval | 0U);
    EXPECT_EQ(bucket.Fullness(), 100000);
    EXPECT_EQ(bucket.Deficit(), 40000);
    // Reset goes back to the fullness given to Init, not to a full buffer.
    bucket.Reset();
    EXPECT_EQ(bucket.Fullness(), 60000);
}

TEST(Vc1LeakyBucket, PassesOverAPictureLargerThanItself) {
    Bucket bucket = Made(100000, 60000);
    // 12,501 bytes are 100,008 bits, eight more than the buffer can hold at its fullest. That has
    // its own flag and becomes Failed, where an underflow becomes NoBufferSpace. Check changes
    // nothing, so the second call meets the same state.
    EXPECT_EQ(bucket.Check(12501), Bucket::kLargerThanBuffer | 0U);
    EXPECT_EQ(HRDStatusToError(bucket.Check(12501)), Status::Failed);
    // The picture is not subtracted; just the interval's 40,000 bits are added to the 60,000,
    // which fills the buffer.
    EXPECT_EQ(bucket.Update(12501), 0U);
    EXPECT_EQ(bucket.Fullness(), 100000);
}

TEST(Vc1LeakyBucket, VerdictsBecomeStatuses) {
    EXPECT_EQ(HRDStatusToError(0), Status::Ok);
    // Flags can come together, and then the shortage decides: the underflow outranks the full
    // buffer, which alone would give NotEnoughData.
    EXPECT_EQ(HRDStatusToError(Bucket::kUnderflow | Bucket::kFullAfterInterval), Status::NoBufferSpace);
    EXPECT_EQ(HRDStatusToError(Bucket::kEmptyAfterInterval), Status::NoBufferSpace);
    EXPECT_EQ(HRDStatusToError(Bucket::kOverflow), Status::NotEnoughData);
    EXPECT_EQ(HRDStatusToError(Bucket::kFullAfterInterval), Status::NotEnoughData);
}

// At 1,000,000 bits and 25 pictures a second a picture's share is 5,000 bytes, the figure against
// which the tests below choose their picture sizes. The controller comes without a bucket, so a
// test that wants buffer verdicts has to add one.
RateController Controller() {
    RateController rate;
    EXPECT_EQ(
        rate.Init({.rawFrameBytes = 176 * 144 * 3 / 2, .bitRate = kRate, .frameRate = kFrameRate, .gop = {12, 2}}),
        Status::Ok);
    return rate;
}

TEST(Vc1RateControl, KeepsAtMostThirtyBuckets) {
    RateController rate = Controller();
    // A size of 0 is accepted but adds no bucket: the first size stays 0, and the loop below can
    // still add the full kMaxBuckets.
    EXPECT_EQ(rate.AddBucket(Profile::Advanced, 4, 0, 0), Status::Ok);
    EXPECT_EQ(rate.FirstBucketSize(), 0U);
    // The sizes differ by a bit each, so that FirstBucketSize can tell the first bucket from the
    // later ones.
    for (int i = 0; i < RateController::kMaxBuckets; ++i)
        EXPECT_EQ(rate.AddBucket(Profile::Advanced, 4, 100000 + i, 0), Status::Ok);
    EXPECT_EQ(rate.AddBucket(Profile::Advanced, 4, 100000, 0), Status::Failed);
    EXPECT_EQ(rate.FirstBucketSize(), 100000U);
}

TEST(Vc1RateControl, RaisesTheQuantizerForAPictureThatWouldEmptyTheBuffer) {
    // The same I picture, on its target, with and without a buffer that it overruns.
    RateController free = Controller();
    RateController bounded = Controller();
    // The bucket starts half full. The picture below has 7,142 bytes or 57,136 bits, more than the
    // 50,000 present but less than the 100,000 the buffer holds, so the verdict is an underflow
    // and not a picture too large.
    ASSERT_EQ(bounded.AddBucket(Profile::Advanced, 4, 100000, 50000), Status::Ok);
    // The last comparison proves something only if both controllers start from the same step.
    ASSERT_EQ(free.GetQuant(PictureType::I).AcStep(), bounded.GetQuant(PictureType::I).AcStep());
    // 5,000 bytes a picture; the period of 10 weighs 1 + 3 * 0.8 + 6 * 0.6 I pictures.
    constexpr int64_t kTarget = 50000 / 7;
    EXPECT_EQ(free.UpdateAfterFrame(PictureType::I, kTarget), Status::Ok);
    EXPECT_EQ(bounded.UpdateAfterFrame(PictureType::I, kTarget), Status::NoBufferSpace);
    EXPECT_GT(bounded.GetQuant(PictureType::I).AcStep(), free.GetQuant(PictureType::I).AcStep());
}

TEST(Vc1RateControl, MovesToTheNonUniformQuantizerOnlyPastTheCoarsestUniformOneAndBack) {
    RateController rate = Controller();
    // Every picture four times its share: the quantisers climb to 31 on the uniform scale before it gives way.
    int pictures = 0;
    // The limit of 200 pictures ends the loop if the controller does not switch, and the assertion
    // after it then reports that.
    for (; rate.UniformQuantizer() && pictures < 200; ++pictures) {
        const PictureType type = pictures % 12 == 0 ? PictureType::I : PictureType::P;
        // Fetched before the update, which can change both quantiser and scale, so this is the one
        // the picture was coded with.
        const Quantizer used = rate.GetQuant(type);
        // This is 20,000 bytes against a share of 5,000. With no bucket added, the status stays Ok
        // however far the pictures overrun.
        ASSERT_EQ(rate.UpdateAfterFrame(type, 4 * kRate / 8 / 25), Status::Ok);
        // Checked at the one update that leaves the uniform scale: a switch from a quantiser below
        // 31 would come too early.
        if (!rate.UniformQuantizer()) {
            EXPECT_EQ(used.quant, 31) << pictures;
        }
    }
    ASSERT_FALSE(rate.UniformQuantizer()) << "never left the uniform quantiser";
    // The number has dropped below 31, so quantisers are renumbered for the non-uniform scale and
    // not carried over.
    EXPECT_LT(rate.GetQuant(PictureType::P).quant, 31);
    // Pictures far below their share bring it back, with the quantisers raised to the uniform scale again.
    for (int i = 0; !rate.UniformQuantizer() && i < 200; ++i) {
        const PictureType type = i % 12 == 0 ? PictureType::I : PictureType::P;
        // The value is not needed, but the call keeps the order of the first loop, GetQuant and
        // then UpdateAfterFrame for each picture. The 100 bytes are a fiftieth of the share.
        static_cast<void>(rate.GetQuant(type));
        ASSERT_EQ(rate.UpdateAfterFrame(type, 100), Status::Ok);
    }
    EXPECT_TRUE(rate.UniformQuantizer());
}

TEST(Vc1HeaderCheck, CorrectsWhatItCanAndRefusesTheRest) {
    // Lambdas without captures convert to plain function pointers, so a case carries its change
    // with it. Ok stands both for a header left alone and for one corrected with a warning;
    // NotInitialized marks a header that is refused.
    struct Case {
        void (*change)(StreamParameters&);
        Status status;
        std::u16string_view message;
    };
    const Case cases[] = {
        {[](StreamParameters&) {}, Status::Ok, u""},
        {[](StreamParameters& s) { s.sequence.height = 0; }, Status::NotInitialized,
         u"Error: seq. header parameter: 64 x 0\n"},
        {[](StreamParameters& s) { s.sequence.frameRateHint = 9; }, Status::Ok,
         u"Warning: seq. header parameter: FrameRateQ (9)> 7\n"},
        {[](StreamParameters& s) { s.sequence.bitRateHint = 40; }, Status::Ok,
         u"Warning: seq. header parameter: BitRateQ  (40)> 31\n"},
        {[](StreamParameters& s) { s.sequence.tools.dquant = 3; }, Status::Ok,
         u"Warning: seq. header parameter: m_uiDQuant (3) >2 \n"},
        {[](StreamParameters& s) { s.sequence.tools.quantizer = 4; }, Status::Ok,
         u"Warning: seq. header parameter: Quantazer (4) > 7\n"},
        {[](StreamParameters& s) { s.sequence.level = 5; }, Status::NotInitialized,
         u"Error: seq. header parameter: level\n"},
        {[](StreamParameters& s) { s.sequence.width = 63; }, Status::NotInitialized,
         u"Error: seq. header parameter: picture size\n"},
        {[](StreamParameters& s) { s.entry.closed = s.entry.brokenLink = true; }, Status::Ok,
         u"Warning: seq. header parameter: BrokenLink && ClosedEnryPoint\n"},
        {[](StreamParameters& s) { s.entry.lumaRangeMapping = 8; }, Status::NotInitialized,
         u"Error: seq. header parameter: RangeMapY > 7\n"},
        {[](StreamParameters& s) { s.entry.chromaRangeMapping = 8; }, Status::NotInitialized,
         u"Error: seq. header parameter: RangeMapUV > 7\n"},
    };
    for (const Case& test : cases) {
        // A new valid stream for each case, so that nothing but the case's own change can cause a
        // message.
        StreamParameters stream(SequenceHeader{.profile = Profile::Advanced, .width = 64, .height = 48});
        test.change(stream);
        std::u16string message;
        EXPECT_EQ(CheckSequenceHeader(stream, message), test.status);
        EXPECT_EQ(message, test.message);
        // Corrected values are expected of accepted headers alone. The bounds 7 and 31 are the
        // largest values of 3 and 5 bits.
        if (test.status != Status::Ok) continue;
        EXPECT_LE(stream.sequence.frameRateHint, 7U);
        EXPECT_LE(stream.sequence.bitRateHint, 31U);
        EXPECT_LE(stream.sequence.tools.dquant, 2U);
        EXPECT_LE(stream.sequence.tools.quantizer, 3U);
        EXPECT_FALSE(stream.entry.closed && stream.entry.brokenLink);
    }
}

TEST(Vc1HeaderCheck, CorrectsPictureHeadersWithAWarningEach) {
    struct Case {
        PictureType type;
        bool field;
        // The stream is passed too, because some picture limits depend on the sequence's tools or
        // on entry point flags.
        void (*change)(StreamParameters&, PictureHeader&);
        std::u16string_view message;
        bool (*corrected)(const PictureHeader&);
    };
    using S = StreamParameters;
    using H = PictureHeader;
    // Scale factors count 256ths: 128 is one half and 192 three quarters, which passes unchanged.
    // 100 matches no fraction that VC-1 can code and 256 is a whole, so both fall back to 128.
    const Case cases[] = {
        {PictureType::P, false, [](S&, H&) {}, u"", [](const H& h) { return h.vectorTable == 0; }},
        {PictureType::I, false, [](S&, H& h) { h.acTable = 3; }, u"Warning. pic. header parameter: DecTypeAC1\n",
         [](const H& h) { return h.acTable == 0; }},
        {PictureType::I, false, [](S&, H& h) { h.dcTable = 2; }, u"Warning. pic. header parameter: DecTypeAC2\n",
         [](const H& h) { return h.dcTable == 0; }},
        {PictureType::P, false, [](S&, H& h) { h.pqIndex = 32; }, u"Warning. pic. header parameter: m_uiQuantIndex\n",
         [](const H& h) { return h.pqIndex == 1 && h.quantizer.quant == 1; }},
        {PictureType::P, false,
         [](S&, H& h) {
             // Half steps go with PQINDEX up to 8, so 9 loses the flag.
             h.pqIndex = 9;
             h.quantizer.halfStep = true;
         },
         u"Warning. pic. header parameter: m_bHalfQuant\n",
         // The implicit quantiser: PQINDEX 9 is PQUANT 6, non-uniform.
         [](const H& h) { return !h.quantizer.halfStep && h.quantizer.quant == 6 && !h.uniformQuantizer; }},
        {PictureType::B, false, [](S&, H& h) { h.vectorMode = VectorMode::Mixed; },
         u"Warning. pic. header parameter: m_uiMVMode\n",
         [](const H& h) { return h.vectorMode == VectorMode::HalfSampleBilinear; }},
        {PictureType::I, false, [](S&, H& h) { h.intraLumaAcTable = 3; },
         u"Warning. pic. header parameter: DecTypeAC2\n", [](const H& h) { return h.intraLumaAcTable == 0; }},
        {PictureType::I, true, [](S&, H& h) { h.rounding = 2; },
         u"Warning. pic. header parameter: m_uiRoundControl>1\n", [](const H& h) { return h.rounding == 0; }},
        {PictureType::I, false, [](S&, H& h) { h.overlap = static_cast<OverlapMode>(3); },
         u"Warning. pic. header parameter: CondOverlap\n", [](const H& h) { return h.overlap == OverlapMode::None; }},
        {PictureType::P, false, [](S&, H& h) { h.range = kVectorRanges[2]; },
         u"Warning. pic. header parameter: MVRangeIndex\n",
         [](const H& h) { return h.range.bitsX == kVectorRanges[0].bitsX; }},
        {PictureType::B, false,
         [](S& s, H& h) {
             // The same range that the case above loses is kept here without a warning, because
             // extendedMv permits it.
             s.sequence.tools.extendedMv = true;
             h.range = kVectorRanges[2];
         },
         u"", [](const H& h) { return h.range.bitsX == kVectorRanges[2].bitsX; }},
        {PictureType::P, true, [](S&, H& h) { h.extendedY = true; }, u"Warning. pic. header parameter: DMVRangeIndex\n",
         [](const H& h) { return !h.extendedY; }},
        {PictureType::P, false, [](S&, H& h) { h.intensity[0] = IntensityCompensation{.scale = 64, .shift = 3}; },
         u"Warning. pic. header parameter: IntensityLumaScale=63\n",
         [](const H& h) { return h.intensity[0]->scale == 63 && h.intensity[0]->shift == 3; }},
        {PictureType::P, true, [](S&, H& h) { h.intensity[1] = IntensityCompensation{.scale = 0, .shift = 70}; },
         u"Warning. pic. header parameter: IntensityLumaShift=63\n",
         [](const H& h) { return h.intensity[1]->shift == 63; }},
        // A frame has four tables of each kind, a field with two references eight.
        {PictureType::P, false, [](S&, H& h) { h.vectorTable = 4; }, u"Warning. pic. header parameter: MVTab=3\n",
         [](const H& h) { return h.vectorTable == 3; }},
        {PictureType::P, true,
         [](S&, H& h) {
             h.twoReferences = true;
             h.vectorTable = 6;
         },
         u"Warning. pic. header parameter: MVTab=4\n", [](const H& h) { return h.vectorTable == 4; }},
        {PictureType::P, true, [](S&, H& h) { h.patternTable = 5; }, u"Warning. pic. header parameter: CBPTab=4\n",
         [](const H& h) { return h.patternTable == 4; }},
        {PictureType::P, false, [](S&, H& h) { h.variation.alternative.quant = 5; },
         u"Warning. pic. header parameter: AltPQuant=0\n",
         [](const H& h) { return h.variation.alternative == Quantizer{}; }},
        {PictureType::P, false,
         [](S& s, H& h) {
             // With dquant on, an alternative quantiser of 0 takes the picture's own. That is 4,
             // from PQINDEX 4, and not the 8 set in the loop below, so the picture's quantiser is
             // derived from its index first.
             s.sequence.tools.dquant = 1;
             h.pqIndex = 4;
             h.variation.alternative.quant = 0;
         },
         u"Warning. pic. header parameter: AltPQuant=Quant\n",
         [](const H& h) { return h.variation.alternative.quant == 4; }},
        {PictureType::P, false, [](S&, H& h) { h.variation.mode = QuantizerVariation::Mode::Free; },
         u"Warning. pic. header parameter: QuantMode = VC1_ENC_QUANT_SINGLE\n",
         [](const H& h) { return h.variation.mode == QuantizerVariation::Mode::None; }},
        {PictureType::B, false, [](S&, H& h) { h.scaleFactor = 100; },
         u"Warning. pic. header parameter: m_uiBFraction.denom\n", [](const H& h) { return h.scaleFactor == 128; }},
        {PictureType::B, true, [](S&, H& h) { h.scaleFactor = 256; },
         u"Warning. pic. header parameter: m_uiBFraction.num\n", [](const H& h) { return h.scaleFactor == 128; }},
        {PictureType::B, false, [](S&, H& h) { h.scaleFactor = 192; }, u"",
         [](const H& h) { return h.scaleFactor == 192; }},
        {PictureType::P, false, [](S&, H& h) { h.transform.reset(); },
         u"Warning. pic. header parameter: VSTransform = false\n",
         [](const H& h) { return h.transform == TransformType::k8x8; }},
        {PictureType::B, false,
         [](S& s, H& h) {
             // The tool lets the 4x4 transform stand; without it, as in the case above, the
             // transform becomes 8x8.
             s.sequence.tools.variableSizeTransform = true;
             h.transform = TransformType::k4x4;
         },
         u"", [](const H& h) { return h.transform == TransformType::k4x4; }},
        {PictureType::P, true,
         [](S& s, H& h) {
             // With the flag set, 17 is over the limit of 16 and is reset with a warning. The next
             // case, without the flag, is reset silently.
             s.entry.referenceDistance = true;
             h.referenceDistance = 17;
         },
         u"Warning. pic. header parameter: m_nReferenceFrameDist > 16\n",
         [](const H& h) { return h.referenceDistance == 0; }},
        // Without REFDIST_FLAG, REFDIST is 0.
        {PictureType::P, true, [](S&, H& h) { h.referenceDistance = 3; }, u"",
         [](const H& h) { return h.referenceDistance == 0; }},
    };
    for (const Case& test : cases) {
        StreamParameters stream(SequenceHeader{.profile = Profile::Advanced, .width = 64, .height = 48});
        // Some cases are field pairs, which only an interlaced sequence may hold.
        stream.sequence.interlace = true;
        PictureHeader picture;
        picture.type = test.type;
        picture.coding = test.field ? FrameCoding::FieldPair : FrameCoding::Progressive;
        // Index and quantiser have to agree before the change. PQINDEX 8 is the last that implies
        // an equal PQUANT, and still allows half steps.
        picture.pqIndex = 8;
        picture.quantizer.quant = 8;
        test.change(stream, picture);
        // The messages are plain ASCII, so narrowing each char16_t to char loses nothing.
        SCOPED_TRACE(testing::Message() << static_cast<int>(test.type) << test.field << " "
                                        << std::string(test.message.begin(), test.message.end()));
        std::u16string message;
        CheckPictureHeader(stream, picture, message);
        EXPECT_EQ(message, test.message);
        EXPECT_TRUE(test.corrected(picture));
    }
}

}  // namespace
}  // namespace qre::vc1
