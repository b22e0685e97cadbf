#include "core/containers/mp4/mp4_splitter.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "core/containers/mp4/fragments.h"
#include "core/containers/mp4/track_description.h"

namespace qre {
namespace {

void ReplaceLengthsByStartCodes(std::span<uint8_t> sample) {
    for (uint64_t at = 0; at + 5 < sample.size();) {
        const uint64_t length = LoadBigEndian<uint32_t>(&sample[at]);
        StoreBigEndian<uint32_t>(&sample[at], 1);
        at += 4 + length;
    }
}

// A track left out, as a stream of a coding that is not read names it: by the reason, which is a sentence of its own.
std::string UnreadableTrack(std::string reason) {
    std::string text = "a track without samples that can be read";
    // Of the reason's sentences, the first; the others name the track, which the stream's ID names.
    const size_t end = reason.find(". ");
    if (end != std::string::npos) reason.resize(end + 1);
    if (reason.empty()) return text;
    if (reason.back() == '.') reason.pop_back();
    reason.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(reason.front())));
    return text + " (" + reason + ")";
}

}  // namespace

Status MP4Splitter::Init(SplitterParams* params) {
    if (params == nullptr) return Status::NullArgument;
    if (params->dataReader == nullptr) return Status::NotEnoughData;
    static_cast<void>(Close());
    failure_.clear();
    fragmentFailure_.clear();
    pcmFormats_.clear();
    positionOrigin_ = 0;
    if (const Status status = Attach(*params, SystemStreamType::Mp4); Failed(status)) {
        if (status == Status::Unsupported) failure_ = UnknownSizeFailure("MP4");
        return status;
    }

    std::vector<uint8_t> movieBox;
    movieBoxPlace_ = {};
    const Status scanned = mp4::ParseFileStructure(*reader_, movieBox, &movieBoxPlace_);
    if (Failed(scanned) && scanned != Status::Warning && failure_.empty()) {
        failure_ = movieBox.empty() ? "No movie box (\"moov\") is found among the top-level boxes of the file."
                                    : "The file's top-level boxes are damaged after the movie box (\"moov\").";
    }
    Status status = Failed(scanned) ? scanned : ReadTracks(movieBox, movieBoxPlace_.start);
    // A file cut inside its media data, as a download cut short is, gives the samples that lie in it.
    if (!Failed(status)) return scanned == Status::Warning ? Status::Ok : scanned;
    static_cast<void>(Close());
    if (failure_.empty()) failure_ = "The movie box (\"moov\") is damaged.";
    // What the reason describes is damage to the file, not a failure of the reader.
    if (status == Status::Failed) status = Status::InvalidStream;
    // A file cut short has samples beyond its end too, and that is the better reason to give.
    if (scanned != Status::Warning || failure_.empty()) return status;
    failure_.clear();
    return Status::Warning;
}

Status MP4Splitter::ReadTracks(std::span<const uint8_t> movieBox, uint64_t movieBoxStart) {
    mp4::Movie movie;
    mp4::BoxDamage damage;
    if (const Status status = mp4::ReadMovie(movieBox, movie, &damage); Failed(status)) {
        DescribeMovieDamage(damage, movieBox, movieBoxStart);
        return status;
    }
    info_.duration = movie.timing.DurationInSeconds();

    mp4::SampleBudget budget(reader_->GetSize());
    std::vector<mp4::TrackTimeline> timelines;
    // By track: why it has no samples that can be read, where the reason is its own; empty for the others.
    std::vector<std::string> unreadable(movie.tracks.size());
    // By track: whether samples that lie past the end of the file were left out.
    std::vector<bool> leftOut(movie.tracks.size());
    const mp4::TrackPlacement placement = mp4::PlaceTracks(movie, reader_->GetSize());
    info_.presentationStart = placement.presentationStart;
    positionOrigin_ = placement.firstShown;
    for (size_t number = 0; number < movie.tracks.size(); ++number) {
        const mp4::Track& track = movie.tracks[number];
        mp4::TrackTimeline& timeline = timelines.emplace_back(track.timing, placement.origins[number]);
        if (!track.hasSoundHeader && !track.hasVideoHeader) continue;
        mp4::SampleOutsideFile outside;
        if (const Status status = mp4::IndexSampleTables(track, budget, timeline, outside); Failed(status)) {
            if (status == Status::OutOfMemory) return status;
            // Tables that damage to the boxes around them cut short are not read, as ffmpeg does not read them; the
            // track is lost to the damage, which is the reason to give.
            timeline = mp4::TrackTimeline(track.timing, placement.origins[number]);
            if (track.Damaged()) continue;
            if (outside.number != 0) {
                DescribeSampleOutsideFile(track, outside);
            } else {
                DescribeUnplacedSamples(track);
            }
            unreadable[number] = std::exchange(failure_, {});
        }
        leftOut[number] = outside.number != 0;
    }
    const bool fragmented = !movie.trackExtends.empty();
    if (!fragmented) {
        for (size_t number = 0; number < movie.tracks.size(); ++number)
            mp4::CheckMediaDuration(movie.tracks[number], timelines[number]);
    }
    std::vector<size_t> movieSamples;
    for (const mp4::TrackTimeline& timeline : timelines) movieSamples.push_back(timeline.index.GetTotalEntries());
    const Status fragments =
        fragmented ? mp4::IndexFragments(*reader_, movie, budget, timelines, fragmentFailure_) : Status::Ok;
    if (fragmented) std::ranges::for_each(timelines, mp4::PlaceFarShownSamples);
    const auto isEmpty = [](const mp4::TrackTimeline& timeline) { return timeline.index.GetTotalEntries() == 0; };
    if (Failed(fragments) && std::ranges::any_of(timelines, isEmpty)) {
        failure_ = fragmentFailure_;
        return fragments;
    }
    // Damage that was read past, as ffmpeg reads it, must not cost a track silently: a damaged track that it leaves
    // without samples, or without its media, or a track of media whose samples damage elsewhere in the movie cost,
    // has the damage as the reason; so has one whose tables place no sample in the file. Such a track is left out,
    // and listed as not read with its reason, as ffmpeg reads the others; a file that they leave nothing to read is
    // refused with the first.
    std::optional<std::string> refusal;
    bool anyRead = false;
    for (size_t number = 0; number < movie.tracks.size(); ++number) {
        const mp4::Track& track = movie.tracks[number];
        const bool media = track.hasSoundHeader || track.hasVideoHeader;
        anyRead = anyRead || (media && !isEmpty(timelines[number]));
        if (media && !isEmpty(timelines[number])) continue;
        const bool claimsSamples = media && (track.tables.sampleCount > 0 || fragmented);
        if (unreadable[number].empty() && (track.Damaged() || (damage.count > 0 && claimsSamples))) {
            DescribeMovieDamage(track.Damaged() ? track.damage : damage, movieBox, movieBoxStart);
            const uint64_t name = track.id != 0 ? track.id : number + 1;
            failure_ += " Track " + std::to_string(name) + " is left without samples that can be read.";
            unreadable[number] = std::exchange(failure_, {});
        }
        if (!refusal && !unreadable[number].empty()) refusal = unreadable[number];
    }
    if (refusal && !anyRead) {
        failure_ = *refusal;
        return Status::InvalidStream;
    }
    // A movie box that the end of the file cuts before any track that can be read.
    if (movieBoxPlace_.cut && !anyRead) {
        DescribeCutMovie(movieBox);
        return Status::InvalidStream;
    }

    uint32_t missingKinds = kSplitAudio | kSplitVideo;
    double tracksEnd = 0;  // Where the last track ends, on the movie's time line.
    // Of a fragmented movie, the fragments that were read give the length, not the movie header.
    if (fragmented) info_.duration = 0;
    for (size_t number = 0; number < movie.tracks.size(); ++number) {
        const mp4::Track& track = movie.tracks[number];
        auto description = std::make_unique<MP4TrackInfo>();
        description->streamId = track.id;
        description->dependencyTrackId = track.dependencyTrackId;
        if (!unreadable[number].empty()) {
            // Of its kind, where that is known, so that an output of that kind is refused with the reason.
            description->unreadCoding = UnreadableTrack(unreadable[number]);
            if (track.hasVideoHeader) description->video.emplace();
            if (track.hasSoundHeader) description->audio.emplace();
        } else if (const Status status = DescribeTrack(track, timelines[number], *description); Failed(status)) {
            const bool configured = description->type == TrackType::Mpeg4Video ||
                                    description->type == TrackType::Mpeg2Video ||
                                    description->type == TrackType::Mpeg1Video;
            if (failure_.empty() && configured)
                DescribeUnreadConfiguration(track, *description, movieBox, movieBoxStart);
            return status;
        }
        if (fragmented) ExtendToFragments(track, timelines[number], movieSamples[number], *description);
        mp4::DescribeBitRateFromSamples(timelines[number].index, *description);
        if (!fragmented) mp4::EndWithEditList(track, movie.timing, *description);
        // A track cut short, as by the end of a download, lasts as long as the samples that lie in the file, and so
        // does the movie, whatever the headers say.
        for (double* duration : {description->audio ? &description->audio->duration : nullptr,
                                 description->video ? &description->video->duration : nullptr}) {
            if (duration == nullptr || timelines[number].index.GetTotalEntries() == 0) continue;
            if (leftOut[number]) *duration = std::min(*duration, timelines[number].SamplesEnd());
            tracksEnd = std::max(tracksEnd, placement.origins[number] + *duration);
        }
        if (description->audio) missingKinds &= ~kSplitAudio;
        if (description->video) missingKinds &= ~kSplitVideo;

        pcmFormats_.push_back(description->type == TrackType::Pcm ? track.sampleEntry.pcm : mp4::PcmFormat{});
        AddTrack(std::move(description), std::move(timelines[number].index),
                 Failed(fragments) ? fragments : Status::EndOfStream, timelines[number].SamplesEndTime());
    }
    if (!(info_.duration > 0)) info_.duration = movie.timing.DurationInSeconds();
    if (std::ranges::count(leftOut, true) > 0) info_.duration = std::min(info_.duration, tracksEnd);
    if (tracksEnd > positionOrigin_) info_.end = tracksEnd - positionOrigin_;
    info_.flags &= ~missingKinds;
    return Status::Ok;
}

Status MP4Splitter::DescribeTrack(const mp4::Track& track, mp4::TrackTimeline& timeline, TrackInfo& description) {
    const IndexEntry* first = timeline.index.GetFirstEntry();
    if (first == nullptr || (!track.hasSoundHeader && !track.hasVideoHeader)) return Status::Ok;
    std::vector<uint8_t> firstSample;
    const Status loaded = LoadBytes(*reader_, first->position, first->size, firstSample);
    if (Failed(loaded) && loaded != Status::EndOfStream) return loaded;

    description.enabled = (info_.flags & (track.hasSoundHeader ? kSplitAudio : kSplitVideo)) != 0;
    description.language = track.language;
    description.playedByDefault = track.enabled;
    if (!track.hasSoundHeader) return mp4::DescribeVideoTrack(track, firstSample, description);
    mp4::DescribeAudioTrack(track, firstSample, description);
    return Status::Ok;
}

void MP4Splitter::DescribeMovieDamage(const mp4::BoxDamage& damage, std::span<const uint8_t> movieBox,
                                      uint64_t movieBoxStart) {
    // A box that the end of the file cuts short claims more than its parent holds too, but the size is not what is
    // wrong.
    if (movieBoxPlace_.cut) {
        const std::vector<mp4::Box> cut = mp4::CutBoxes(movieBox);
        const auto cuts = [&](const mp4::Box& box) { return box.header == damage.header; };
        if (damage.header == nullptr || std::ranges::any_of(cut, cuts)) {
            DescribeCutMovie(movieBox);
            return;
        }
    }
    failure_ = "The movie box (\"moov\") is damaged";
    if (damage.header != nullptr) {
        const uint64_t at = movieBoxStart + static_cast<uint64_t>(damage.header - movieBox.data());
        failure_ += ": \"" + damage.Path(FourCc("moov")) + "\" at byte " + std::to_string(at) + " " + damage.field;
    } else if (!damage.path.empty()) {
        failure_ += " in \"" + damage.Path(FourCc("moov")) + "\"";
    }
    failure_ += ".";
}

void MP4Splitter::DescribeCutMovie(std::span<const uint8_t> movieBox) {
    const mp4::MovieBoxPlace& place = movieBoxPlace_;
    failure_ = "The file ends at byte " + std::to_string(reader_->GetSize()) +
               ", inside the movie box (\"moov\") at byte " + std::to_string(place.boxStart) + ", which claims " +
               std::to_string(place.claimedSize) + " bytes";
    const std::vector<mp4::Box> cut = mp4::CutBoxes(movieBox);
    if (cut.empty()) {
        failure_ += ".";
        return;
    }
    mp4::BoxDamage boxes;
    for (const mp4::Box& box : cut) boxes.path.push_back(box.type);
    const uint64_t at = place.start + static_cast<uint64_t>(cut.back().header - movieBox.data());
    failure_ += ": \"" + boxes.Path(FourCc("moov")) + "\" at byte " + std::to_string(at) + " is cut short.";
}

void MP4Splitter::DescribeUnreadConfiguration(const mp4::Track& track, const TrackInfo& description,
                                              std::span<const uint8_t> movieBox, uint64_t movieBoxStart) {
    const mp4::SampleEntry& entry = track.sampleEntry;
    const std::span<const uint8_t> box = entry.elementaryStreamBox;
    const bool mpeg4 = description.type == TrackType::Mpeg4Video;
    failure_ = "The decoder configuration of track " + std::to_string(track.id);
    const auto inMovie = [&](const uint8_t* at) {
        return at >= movieBox.data() && at < movieBox.data() + movieBox.size();
    };
    if (!box.empty() && inMovie(box.data())) {
        failure_ += " (\"esds\" at byte " +
                    std::to_string(movieBoxStart + static_cast<uint64_t>(box.data() - movieBox.data()) - 8) + ")";
    }
    failure_ += mpeg4 ? " holds no visual object and video object layer headers that can be read (ISO/IEC 14496-2 "
                        "6.2.2, 6.2.3), nor does the first sample."
                      : " holds no sequence header that can be read (ISO/IEC 13818-2 6.2.2.1), nor does the first "
                        "sample.";
}

void MP4Splitter::DescribeSampleOutsideFile(const mp4::Track& track, const mp4::SampleOutsideFile& outside) {
    failure_ = "Sample " + std::to_string(outside.number) + " of track " + std::to_string(track.id) + " claims " +
               std::to_string(outside.size) + " bytes at byte " + std::to_string(outside.position) +
               ", which reach past the end of the file (" + std::to_string(reader_->GetSize()) + " bytes).";
}

void MP4Splitter::DescribeUnplacedSamples(const mp4::Track& track) {
    const mp4::SampleTables& tables = track.tables;
    const std::string name = "Track " + std::to_string(track.id);
    if (track.timing.timescale == 0) {
        failure_ = name + " has a time scale of 0 (\"mdhd\").";
        return;
    }
    const auto rows = [](const char* box, const mp4::Table& table) {
        return std::string(" \"") + box + "\" " + std::to_string(table.Rows()) + ",";
    };
    const bool large = tables.chunkOffsets.Rows() == 0 && tables.largeChunkOffsets.Rows() > 0;
    failure_ = name + " counts " + std::to_string(tables.sampleCount) +
               " samples (\"stsz\"), which its tables do not place, or whose number is beyond the file; entries:" +
               rows("stts", tables.timeToSample) + rows("stsc", tables.sampleToChunk) +
               rows(large ? "co64" : "stco", large ? tables.largeChunkOffsets : tables.chunkOffsets);
    failure_.back() = '.';
}

// The movie box of a fragmented file counts only its own samples, and it may have none. A sample entry's average bit
// rate that was written with samples in the movie box is theirs, not the track's, where fragments add to them (ffmpeg
// writes 1254 bit/s for a partly fragmented AAC track of 70 kbit/s): the bytes of all the samples are measured.
// ISO/IEC 14496-12, 8.8.1: the headers of a fragmented movie may not know its length (a duration of 0, or of all 1s),
// or claim fragments that the file does not hold, as one cut short does. Once all the fragments are read, the
// samples that they place give the track's length, as ffmpeg reads them.
void MP4Splitter::ExtendToFragments(const mp4::Track& track, const mp4::TrackTimeline& timeline, size_t movieSamples,
                                    TrackInfo& description) {
    if (timeline.index.GetTotalEntries() == 0) return;
    const double end = timeline.SamplesEnd();
    info_.duration = std::max(info_.duration, end);
    if (movieSamples > 0 && timeline.index.GetTotalEntries() > movieSamples) {
        if (description.audio) description.audio->bitrate = 0;
        if (description.video) description.video->bitrate = 0;
    }
    if (description.audio) description.audio->duration = end;
    if (!description.video) return;
    VideoStreamInfo& video = *description.video;
    video.duration = end;
    if (video.frameRate <= 0 && timeline.FirstDuration() != 0) {
        video.frameRate = static_cast<double>(track.timing.timescale) / timeline.FirstDuration();
    }
}

std::span<uint8_t> MP4Splitter::PostProcessSample(uint32_t track, std::span<uint8_t> sample) {
    if (info_.tracks[track]->type == TrackType::Avs) ReplaceLengthsByStartCodes(sample);
    return mp4::DeliverPcm(pcmFormats_[track], sample);
}

}  // namespace qre
