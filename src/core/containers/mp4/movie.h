// What the splitter needs of an MP4 file's movie box (ISO/IEC 14496-12, 8.2 to 8.8), and where to find that box.
#pragma once

#include <vector>

#include "core/base/stream_info.h"
#include "core/containers/mp4/sample_entry.h"

namespace qre::mp4 {

/// A table of big-endian 32-bit words, left where it lies in the movie box.
class Table {
public:
    Table() = default;
    Table(std::span<const uint8_t> bytes, size_t columns) : bytes_(bytes), columns_(columns) {}

    size_t Rows() const { return bytes_.size() / (4 * columns_); }
    uint32_t At(size_t row, size_t column = 0) const {
        return LoadBigEndian<uint32_t>(&bytes_[4 * (row * columns_ + column)]);
    }

private:
    std::span<const uint8_t> bytes_;
    size_t columns_ = 1;
};

struct SampleTables {
    Table timeToSample;                ///< "stts": sample count, sample delta.
    Table compositionOffsets;          ///< "ctts": sample count, signed offset.
    std::optional<Table> syncSamples;  ///< "stss": sample numbers, from 1.
    Table sampleToChunk;               ///< "stsc": first chunk, samples per chunk, description.
    Table chunkOffsets;                ///< "stco".
    Table largeChunkOffsets;           ///< "co64": high word, low word.
    Table sampleSizes;                 ///< "stsz", when `constantSampleSize` is 0.
    uint32_t constantSampleSize = 0;
    uint32_t sampleCount = 0;
};

/// The clock of a movie or of a track's media.
struct Timing {
    uint32_t timescale = 0;  ///< Ticks a second.
    uint64_t duration = 0;   ///< In ticks.

    /// 0 when there is no timescale.
    double Seconds(double ticks) const { return timescale == 0 ? 0.0 : ticks / timescale; }
    double DurationInSeconds() const { return Seconds(static_cast<double>(duration)); }
};

/// Where a track's edit list (ISO/IEC 14496-12, 8.6.6) starts its presentation. Of several segments, only the first
/// is followed: the track is shown from there to its end, or to the end of that segment where it is the list's last.
struct EditStart {
    uint64_t delay = 0;     ///< Of the leading empty edits, in ticks of the movie.
    int64_t mediaTime = 0;  ///< Of the first segment, in ticks of the media: the time shown first.
    /// The first segment's segment_duration, in ticks of the movie, where it is the list's last; 0 where more follow,
    /// or where it gives none.
    uint64_t onlySegmentDuration = 0;
};

struct Track {
    uint32_t id = 0;
    uint32_t dependencyTrackId = 0;
    Timing timing;
    std::optional<EditStart> edits;  ///< None without an edit list, or with one that cannot be followed.
    bool hasSoundHeader = false;
    bool hasVideoHeader = false;
    DisplayMatrix displayMatrix = kIdentityDisplay;  ///< From the track header.
    uint32_t displayWidth = 0;                       ///< From the track header, in whole pixels; 0 if not given.
    uint32_t displayHeight = 0;
    bool enabled = true;             ///< track_enabled of the track header.
    std::array<char, 3> language{};  ///< From the media header; all zero for "und" or none.
    SampleEntry sampleEntry;         ///< The first; any others are ignored.
    SampleTables tables;
    /// The first of its boxes that is damaged, and was read past as ffmpeg reads it: its tables may be cut short.
    BoxDamage damage;

    bool Damaged() const { return damage.count > 0; }
};

/// What a track's fragments may leave unsaid: the "trex" box, or a "tfhd" box over it.
struct SampleDefaults {
    uint32_t trackId = 0;
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
};

struct Movie {
    Timing timing;
    std::vector<Track> tracks;
    std::vector<SampleDefaults> trackExtends;  ///< Not empty in a fragmented file.
};

/// Where the movie box lies in the file.
struct MovieBoxPlace {
    uint64_t boxStart = 0;
    uint64_t start = 0;        ///< Of its payload.
    uint64_t claimedSize = 0;  ///< Of the box, as its header gives it; 0 where it runs to the end of the file.
    /// The file ends inside it, as a file cut short does: its boxes are those that lie in the file, and the last of
    /// them may be cut short too.
    bool cut = false;
};

/// Scans the top level of the file and loads the payload of its movie box, which `place`, if given, says where it lies.
/// `Warning` when the file ends inside the media data after that box.
Status ParseFileStructure(DataReader& reader, std::vector<uint8_t>& movieBox, MovieBoxPlace* place = nullptr);

/// Of a movie box that the file ends inside, the boxes that the end of the file cuts short, from the outermost in, of
/// those that hold boxes and the first level of what they hold: ["trak", "mdia", "minf", "stbl", "stco"].
std::vector<Box> CutBoxes(std::span<const uint8_t> movieBox);

/// `movie` keeps views of `movieBox`. Of each edit list, only the start is read. Boxes that claim more than their
/// parent holds end with it, a size less than a header ends its parent's boxes, and tables hold the entries that fit
/// their box, as ffmpeg reads them. `damage`, if given, describes the first such box, or the one at which the reading
/// failed.
Status ReadMovie(std::span<const uint8_t> movieBox, Movie& movie, BoxDamage* damage = nullptr);

}  // namespace qre::mp4
