// Damaging one field of a file, and judging a job on the result against ffmpeg's decode of it.
//
//     const Bytes damaged = Damage(ReadFile(clip), Box(ReadFile(clip), "moov/trak/mdia/minf/stbl/ctts") + 12, Be32(1));
//     EXPECT_EQ(Judge(TempFile("ctts.mp4", damaged)), "");
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "job.h"

namespace test {

/// Where a box begins: the `nth` found along `path` ("moov/trak/mdia/mdhd"), in the order of the file, or nothing.
/// Sample entries are found under "stsd" ("stsd/mp4a/esds").
std::optional<size_t> FindBox(ByteSpan file, std::string_view path, int nth = 0);
/// Where a RIFF chunk or list begins ("hdrl/strl/strf", "idx1"), its `nth` of that name anywhere along the path.
std::optional<size_t> FindChunk(ByteSpan file, std::string_view path, int nth = 0);

/// `bytes` with `field` written at `offset`.
Bytes Damage(ByteSpan bytes, size_t offset, ByteSpan field);
Bytes Be16(uint16_t value);
Bytes Be32(uint32_t value);
Bytes Le16(uint16_t value);
Bytes Le32(uint32_t value);

/// Where each Ogg page begins, in the order of the file, up to the first bytes that are no page.
std::vector<size_t> FindOggPages(ByteSpan file);

/// An Ogg file with the CRC of every page that it begins made to agree with the page, as its writer would have made it
/// had a field been written wrong.
Bytes WithOggCrcs(Bytes file);

/// `ogg` with `count` more logical streams begun after its first page: each a page of its own with the
/// beginning-of-stream flag and an Opus identification header (RFC 7845, 5.1), and nothing after it.
Bytes OggWithOpusStreams(ByteSpan ogg, size_t count);

/// A copy of a file with one field changed, and what was changed.
struct Variant {
    std::string what;
    Bytes bytes;
};

/// The containers whose fields `Variants` knows.
enum class Container { Mp4, Riff, Transport, Program, WebM, Ogg, Asf, Elementary, Rcv };

/// Copies of `file` with one field changed in each: the sizes, counts and first fields of every box, chunk, element,
/// object or page header that the container has before its media data (and of ASF's first data packets), the bytes
/// that follow the start codes of the video headers (sequence header, video object layer, sequence parameter set) and
/// an ADTS header, and of a bare audio stream the headers of its first frame and of one in its middle. Last, the
/// fields that a reader reads past by way of another, with that other damaged too: an AVI's idx1 entry and the "movi"
/// list's chunk after it; an MP4 sound entry's objectTypeIndication and its AudioSpecificConfig.
std::vector<Variant> Variants(ByteSpan file, Container container);

/// What a decode of a file's first video and audio streams gives.
struct Decoded {
    bool hasVideo = false;
    bool hasAudio = false;
    int pictures = 0;
    int width = 0;  ///< As ffmpeg sees the stream: of its first picture.
    int height = 0;
    /// Every size at which ffmpeg decodes pictures, the first one's first: a damaged header that ffmpeg takes gives
    /// pictures of its size until the intact one that follows restores the stream's.
    std::vector<std::pair<int, int>> sizes;
    double seconds = 0;      ///< Of sound.
    std::string soundCodec;  ///< ffprobe's name of it.
    /// Of the intact file, where it is known: then a read delivers no more than a tenth beyond the more of the two
    /// decodes, and where it has as many pictures as ffmpeg, they come within `kPsnr` of ffmpeg's decode of the
    /// damaged file or of the intact one (a read may recover what ffmpeg decodes wrongly). Without it, the bounds are
    /// four times and a hundred pictures, and four times and 10 s of sound.
    bool intactKnown = false;
    int intactPictures = 0;
    double intactSeconds = 0;
    Bytes intactDecode;  ///< ffmpeg's, as 4:2:0.
};

/// The PSNR in dB that a read's pictures reach of ffmpeg's decode.
inline constexpr double kPsnr = 30;

/// `damaged` with what is known of the intact file: `intact`, and ffmpeg's decode of its pictures as 4:2:0.
Decoded WithIntact(Decoded damaged, const Decoded& intact, const Bytes& intactDecode);

/// ffmpeg's decode, from which a job is judged.
Decoded RefereeDecoded(const Path& file);

/// A refusal of a file that ffmpeg reads which the documentation names: a text that the error holds, and the rule.
struct RefusalRule {
    const char* text;
    const char* why;
};

/// How a job on `file` went: empty when it decoded at least nine tenths of every stream that the referee decodes, at
/// a size that ffmpeg gives the pictures, within the bounds that `Decoded` gives, or failed with a cause ("Unknown
/// failure" is none) and a hint beyond the component's name; ended within 30 s; and wrote a copy of no more than a few
/// times the input. Else what was wrong. With `mustRead`, a failure is wrong too, unless its error holds the text of
/// one of `rules`. A file whose extension names no type is read as `inputType`.
std::string Judge(const Path& file, const Decoded& referee, bool mustRead = false,
                  int32_t inputType = KST_STREAM_TYPE_UNKNOWN, std::span<const RefusalRule> rules = {});
inline std::string Judge(const Path& file) {
    return Judge(file, RefereeDecoded(file));
}
/// How a copy of `file`'s streams into a transport stream went: empty when it failed with a cause, or succeeded with a
/// copy in which ffprobe finds each stream of the referee and nine tenths of its pictures, or else that decodes to as
/// many pictures and as much sound as ffmpeg's own copy of `file` into a transport stream, and to the same pictures
/// where the counts match (a damaged field carried as written may cost pictures in the new container); ended within
/// 30 s and wrote no more than four times the input and a megabyte. Else what was wrong.
std::string JudgeCopy(const Path& file, const Decoded& referee);

/// How a job of `file` through a preset that codes its pictures again went: empty when it failed with a cause where
/// the file's pictures cannot be read either, or made no more than twice `seconds` (the source's duration) and at least
/// half of ffmpeg's pictures of it. A job that runs past four times `seconds` is stopped there. Else what was wrong.
std::string JudgePreset(const Path& file, const Decoded& referee, double seconds);

/// `Judge` of a file that ffmpeg reads whole, and so must this library.
std::string JudgeRead(const Path& file);

// ---- Codings that are not read ----

/// Copies of `file` in which one stream is given a coding that the library does not read, by its sample entry's type
/// (MP4), its format tag or compression code (AVI) or its stream_type (a transport stream, the CRC of its program map
/// made good). Their descriptions start with "coding not read".
std::vector<Variant> UnreadCodingVariants(ByteSpan file, Container container);

/// How a job on `file`, whose probe must list a stream as not read, went: empty when it was refused at open with
/// "Unsupported format/operation" and a hint that names such a stream, or else, where the outputs of `Judge` leave
/// every such stream out, when `Judge` finds nothing wrong. Else what was wrong.
std::string JudgeUnread(const Path& file, const Decoded& referee);

}  // namespace test
