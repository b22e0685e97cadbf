/*
 * Prepares the samples of JPEG, MPEG-1, MPEG-2 and MPEG-4 video, and picks the converter of a
 * track by its stream type; those of H.264, HEVC and sound come from the included headers.
 * `convert` copies its input into the queue with its time and, for the MPEG formats, a sync class
 * read from the picture header. MPEG-2 and MPEG-4 video also learn their object type or decoder
 * configuration from the first input, so `describe` has the stream's own values only after that
 * `convert`. This state ties a converter to a single track.
 */
#include "formats/mp4/sample_converter.h"

#include <utility>

#include "bitstream/start_code.h"
#include "core/containers/base/track_info.h"
#include "core/syntax/mpeg2video/description.h"
#include "core/syntax/mpeg2video/headers.h"
#include "core/syntax/mpeg4/video_object_layer.h"
#include "formats/mp4/audio_converters.h"
#include "formats/mp4/avc_sample_converter.h"
#include "formats/mp4/hevc_sample_converter.h"

namespace dazud::codecs::mp4 {
namespace {

using qre::Status;
using ByteSpan = std::span<const uint8_t>;

// The prefix 00 00 01 and the code byte. One more zero byte before the prefix is not counted, and
// so stays with whatever precedes the start code.
constexpr size_t kStartCodeSize = 4;

// Every picture is a sync sample, which the absence of a table says.
class JpegConverter final : public SampleConverter {
public:
    Status convert(ByteSpan input, double time, SampleQueue& queue) override {
        // `syncClass` stays `Other` although each picture stands alone: `findsSyncSamples()` keeps
        // its default of false, by which all samples are taken for sync samples.
        queue.push_back({Bytes(input.begin(), input.end()), time});
        return Status::Ok;
    }

    void describe(SampleEntry& entry) const override {
        entry.kind = SampleEntry::Kind::Video;
        entry.objectType = ObjectType::Jpeg;
    }
};

// MPEG-1 and MPEG-2 video keep their sequence headers in the samples.
class MpegVideoConverter final : public SampleConverter {
public:
    explicit MpegVideoConverter(ObjectType objectType) : objectType_(objectType) {}

    Status convert(ByteSpan input, double time, SampleQueue& queue) override {
        const bool first = std::exchange(first_, false);
        // MPEG-1 keeps the type that the constructor was given. MPEG-2 begins as main profile and
        // takes its final type from the sequence header of the first input; later headers do not
        // change it.
        if (first && objectType_ != ObjectType::Mpeg1Video) objectType_ = mpeg2ObjectTypeIndication(input);
        const SyncClass syncClass = classify(input);
        queue.push_back({Bytes(input.begin(), input.end()), time, syncClass});
        // Only where the track begins does it matter.
        queue.back().opensGroup = first && syncClass == SyncClass::Sync && opensGroup(input);
        return Status::Ok;
    }

    bool findsSyncSamples() const override { return true; }

    void describe(SampleEntry& entry) const override {
        entry.kind = SampleEntry::Kind::Video;
        entry.objectType = objectType_;
    }

private:
    // By the profile (ISO/IEC 13818-2, Table 8-2).
    static ObjectType mpeg2ObjectTypeIndication(ByteSpan sample) {
        qre::VideoStreamInfo info;
        // Main profile is the answer both for a header that cannot be parsed and for a profile
        // that has no case below.
        if (qre::Failed(qre::ParseMpeg2SequenceHeader(sample, info))) return ObjectType::Mpeg2VideoMain;
        switch (info.profile) {
            case 1: return ObjectType::Mpeg2VideoHigh;
            case 2: return ObjectType::Mpeg2VideoSpatial;
            case 3: return ObjectType::Mpeg2VideoSnr;
            case 5: return ObjectType::Mpeg2VideoSimple;
            default: return ObjectType::Mpeg2VideoMain;
        }
    }

    static SyncClass classify(ByteSpan sample) {
        // A sample without a picture start code leaves the reader nothing to read. A header that
        // fails to read makes the sample `Other`, so that it is not listed as a place where
        // decoding can start.
        qre::BitReader bits(qre::AfterStartCode(sample, qre::mpeg2::kPictureStartCode).value_or(ByteSpan()));
        qre::mpeg2::PictureHeader picture;
        if (qre::Failed(qre::mpeg2::ReadPictureHeader(bits, picture))) return SyncClass::Other;
        if (picture.codingType == qre::mpeg2::PictureCodingType::I) return SyncClass::Sync;
        return picture.codingType == qre::mpeg2::PictureCodingType::B ? SyncClass::Bidirectional : SyncClass::Other;
    }

    // A group header whose B pictures may refer to a picture before the group, or to one that is not there.
    static bool opensGroup(ByteSpan sample) {
        qre::BitReader bits(qre::AfterStartCode(sample, qre::mpeg2::kGroupStartCode).value_or(ByteSpan()));
        qre::mpeg2::GroupHeader group;
        if (qre::Failed(qre::mpeg2::ReadGroupHeader(bits, group))) return false;
        // False only for a closed group whose link is not broken: its B pictures need nothing from
        // before it. A sample without a readable group header has already answered false.
        return !group.closedGop || group.brokenLink;
    }

    ObjectType objectType_;
    bool first_ = true;
};

// The headers that open the stream, whether before the first picture or in a sample of their own, become the
// decoder-specific information.
class Mpeg4VideoConverter final : public SampleConverter {
public:
    Status convert(ByteSpan input, double time, SampleQueue& queue) override {
        if (first_) input = takeConfiguration(input);
        first_ = false;
        // Nothing is left when the first input held headers alone. No sample is queued then, and
        // the time of that input is dropped; the next input brings the first picture.
        if (!input.empty()) queue.push_back({Bytes(input.begin(), input.end()), time, classify(input)});
        return Status::Ok;
    }

    bool findsSyncSamples() const override { return true; }

    void describe(SampleEntry& entry) const override {
        entry.kind = SampleEntry::Kind::Video;
        entry.objectType = ObjectType::Mpeg4Video;
        entry.decoderConfig = config_;
    }

private:
    ByteSpan takeConfiguration(ByteSpan sample) {
        // The header of a group of VOPs counts as the start of the picture data, so it stays in
        // the sample and out of the configuration.
        const auto picture = qre::AfterStartCodeIf(sample, [](uint8_t code) {
            return code == qre::mpeg4::kVopStartCode || code == qre::mpeg4::kGroupOfVopStartCode;
        });
        // With neither a picture nor a layer header there is no configuration to take: the input
        // stays a whole sample and `config_` stays empty.
        if (!picture && !qre::AfterStartCodeIf(sample, qre::mpeg4::IsLayerStartCode)) return sample;
        // `picture` begins after its start code, so the code's four bytes are added back. In a
        // sample of 100 bytes with 60 after the code, the headers are the first 100 - (4 + 60) =
        // 36 bytes, and the other 64 are the sample. Without a picture, the whole input is
        // headers.
        const auto headers = sample.first(sample.size() - (picture ? kStartCodeSize + picture->size() : 0));
        config_.assign(headers.begin(), headers.end());
        return sample.subspan(headers.size());
    }

    static SyncClass classify(ByteSpan sample) {
        const auto vop = qre::AfterStartCode(sample, qre::mpeg4::kVopStartCode);
        if (!vop || vop->empty()) return SyncClass::Other;
        // The coding type is the top two bits of the byte after the start code: 0xB6 >> 6 is 2, a
        // B picture.
        const auto type = static_cast<qre::mpeg4::VopType>(vop->front() >> 6);
        if (type == qre::mpeg4::VopType::I) return SyncClass::Sync;
        return type == qre::mpeg4::VopType::B ? SyncClass::Bidirectional : SyncClass::Other;
    }

    Bytes config_;
    bool first_ = true;
};

}  // namespace

// Sound is asked for first. A track that is neither sound nor video falls to `Unknown`, and so to
// null like any format without a case.
std::unique_ptr<SampleConverter> createSampleConverter(const qre::TrackParams& track) {
    if (const qre::AudioStreamInfo* audio = track.Audio()) {
        const qre::TrackType type = qre::TrackTypeOf(audio->streamType);
        if (type == qre::TrackType::Aac) return createAacConverter();
        return type == qre::TrackType::MpegAudio ? createMpegAudioConverter() : nullptr;
    }
    switch (track.Video() ? track.Video()->streamType : qre::VideoStreamType::Unknown) {
        case qre::VideoStreamType::H264:
            return std::make_unique<AvcSampleConverter>(track.Video()->streamSubType == qre::VideoStreamSubType::Avc1);
        case qre::VideoStreamType::Hevc: return std::make_unique<HevcSampleConverter>();
        case qre::VideoStreamType::Mpeg4: return std::make_unique<Mpeg4VideoConverter>();
        case qre::VideoStreamType::Mpeg2: return std::make_unique<MpegVideoConverter>(ObjectType::Mpeg2VideoMain);
        case qre::VideoStreamType::Mpeg1: return std::make_unique<MpegVideoConverter>(ObjectType::Mpeg1Video);
        case qre::VideoStreamType::Mjpeg: return std::make_unique<JpegConverter>();
        default: return nullptr;
    }
}

// A unit of 5 bytes adds 00 00 00 05 and then itself, 9 bytes in all. `unit` must not point into
// `sample`, whose storage may move when it grows.
void appendNalUnit(Bytes& sample, std::span<const uint8_t> unit) {
    const size_t start = sample.size();
    sample.resize(start + sizeof(uint32_t));
    qre::StoreBigEndian(&sample[start], static_cast<uint32_t>(unit.size()));
    sample.insert(sample.end(), unit.begin(), unit.end());
}

}  // namespace dazud::codecs::mp4
