// The graph of an open transcoder: for each connected pair of pins, a chain from a reader through filters to a writer.
#pragma once

#include <deque>
#include <list>
#include <map>
#include <optional>
#include <vector>

#include "api/socket_streams.h"
#include "codecs/codec.h"
#include "codecs/demuxer.h"
#include "codecs/muxer.h"
#include "core/syntax/mpegaudio/vbr_header.h"
#include "transcoder/flow/coded_fields.h"
#include "transcoder/flow/shown_pictures.h"
#include "transcoder/flow/sound_frames.h"
#include "transcoder/flow/sound_lead_in.h"

namespace dazud::kestrune {

/// A stream as the job reads it once it has been probed (for one that cannot seek, through what gives the probed bytes
/// again), and the probe's opening of an application's stream, which the job takes over.
struct ProbedStream {
    RefPtr<Stream> stream;
    StreamOpening opening;
};

/// What the readers of one input socket share.
struct Input {
    StreamOpening opening;  ///< Closes the stream last, if the job opened it.
    int32_t socketIndex = -1;
    codecs::StreamType streamType = codecs::StreamType::Unknown;
    RefPtr<Stream> stream;            ///< Null when the application pushes.
    RefPtr<codecs::Demuxer> demuxer;  ///< Null for raw data and for pushed samples.
    RefPtr<codecs::Metadata> metadata;
    RefPtr<codecs::MediaSample> sample = codecs::createMediaSample();  ///< Read and not yet given to a chain.

    double startPosition = 0.0;  ///< Where the application wants to start, in seconds of the presentation.
    /// Where the demultiplexer's presentation begins in its own times. Decoded streams are cut there, as at a start
    /// position; copies keep what lies before it.
    double presentationStart = 0.0;
    /// Where the demultiplexer really starts, when there is a start position or a late presentation start.
    double seekTime = codecs::kNoTime;
    /// The sample time from which the demultiplexer counts the positions that it is sought to: where its samples carry
    /// the readings of a clock, the first of any stream's.
    double positionOrigin = 0.0;

    bool pushStarted = false;  ///< A pushed container has had bytes,
    bool pushEnded = false;    ///< and has been told that there are no more.

    /// Where output is to begin, as the demultiplexer's `seek` counts.
    double startTime() const { return startPosition + presentationStart; }
    /// The same, in the times of the samples that it delivers.
    double startSampleTime() const { return startTime() + positionOrigin; }
    bool isPushed() const { return !stream; }
    bool isPushedContainer() const { return demuxer && !stream; }
    /// True when the demultiplexer decides which stream comes next.
    bool deliversInOwnOrder() const { return demuxer && (demuxer->capabilities() & codecs::kDemuxerSelective) == 0; }
};

/// What the writers of one output socket share.
struct Output {
    StreamOpening opening;  ///< Closes the stream last, if the job opened it.
    int32_t socketIndex = 0;
    codecs::StreamType streamType = codecs::StreamType::Unknown;
    NullableString fileName;      ///< Null for an application's stream.
    RefPtr<Stream> stream;        ///< Null when the application pulls.
    RefPtr<codecs::Muxer> muxer;  ///< Null for an elementary stream.
    RefPtr<codecs::MuxerParams> muxerParams;
    RefPtr<codecs::Metadata> metadata;
};

/// The head of a chain: one stream of an input.
struct Reader {
    Input* input = nullptr;
    int32_t streamIndex = 0;  ///< In the demultiplexer; `kAnyStream` for whole transport packets.
    RefPtr<codecs::StreamInfo> info;
    RefPtr<codecs::MediaBuffer> decoderConfig;  ///< Null rather than empty.
    RefPtr<codecs::MediaBuffer> leadingFrame;   ///< What a whole copy into a bare file keeps in front; may be null.
    bool speakersNamed = false;                 ///< Its pin says which speakers its channels feed.

    RefPtr<codecs::MediaSample> sample = codecs::createMediaSample();  ///< Reused for every read.
    std::deque<RefPtr<codecs::MediaSample>> backlog;                   ///< Read, and not yet taken by the chain.
    std::optional<SoundFrames> soundFrames;       ///< Cuts copied sound into frames, where its pieces are not.
    std::deque<RefPtr<codecs::MediaSample>> cut;  ///< Frames cut from the last piece read, taken one a step,
    GatheredFrames gathered;                      ///< and those taken, which move on when the piece has been.

    double timeOffset = 0.0;              ///< Subtracted from the times of demultiplexed samples.
    double firstShown = codecs::kNoTime;  ///< Of the first compressed picture read from a start position.
    double trimOffset = 0.0;              ///< What is cut off an uncompressed stream that goes straight to the writer.
    int64_t frameCounter = 0;             ///< Raw pictures stamped so far.
    bool delivered = false;               ///< A sample has been read.
    SoundLeadIn leadIn;                   ///< Of sound: whether a sample read gives any.
    /// The job was stopped before this stream gave anything: it is read up to its first sample, so that every track
    /// of the output starts where the others do.
    bool endsAtFirst = false;
    /// The job was stopped there, after this stream had begun: it is read up to that time, and its pictures up to one
    /// that has every picture shown before the stop.
    double stopTime = codecs::kNoTime;
    ShownPictures shown;  ///< Of compressed pictures.
    /// A picture that takes the job further than the other streams have come, held until they have: where the job
    /// stops in between, they all end there, and the picture moves on only if it is still needed. Empty, or null,
    /// while none is held; it changes places with `sample`.
    RefPtr<codecs::MediaSample> ahead;
    bool aheadNeeded = false;           ///< Whether it fills a gap in what is shown, or completes a picture.
    std::optional<CodedFields> fields;  ///< Of H.264, once its first picture has been read.
    bool movedOn = false;               ///< A frame cut from its sound has moved on.
    bool ended = false;
};

/// What a filter's component does, which decides how it is opened and which of its errors stop the job.
enum class FilterKind { AudioCodec, VideoCodec, VideoFilter, ContainerFilter };

/// One component between reader and writer.
struct Filter {
    FilterKind kind;
    RefPtr<codecs::Codec> component;
    RefPtr<codecs::CodecParams> params;
    RefPtr<codecs::StreamInfo> inputInfo;
    RefPtr<codecs::StreamInfo> outputInfo;
    RefPtr<codecs::Metadata> metadata{};  ///< For an encoder that writes tags.

    /// Reused for every step. It holds data only while the rest of the chain has not taken it.
    RefPtr<codecs::MediaSample> sample = codecs::createMediaSample();
    double trimOffset = 0.0;               ///< What is cut off its output.
    double stopTime = codecs::kNoTime;     ///< Of a stopped job, where its output is cut off; negative for none.
    bool pastStop = false;                 ///< It has given output after the stop.
    double latestInput = codecs::kNoTime;  ///< The latest start of what it has been given.
    bool fed = false;                      ///< It has been given something, not only told to drain.
    /// Only converts the format, so that it can make way for others when the decoder before it changes its own.
    bool replaceable = false;
    bool ended = false;
};

using FilterList = std::list<Filter>;

/// The encoder's header frame that leads a copied MPEG audio file: where it went, and what follows it, so that a copy
/// that holds other frames than the frame counts (one stopped early, or of a damaged file) can make it tell what the
/// file holds.
struct HeaderFrameCopy {
    std::vector<uint8_t> frame;  ///< Empty while it is looked for at the start of the first sample.
    size_t offsetInLeadingBytes = 0;
    int64_t position = -1;  ///< In the output stream; -1 while unwritten, or where the stream cannot seek.
    qre::mpegaudio::VbrStreamSummary following;
    /// The start of a frame that the samples so far cut short, as the chunks of an AVI file cut them; counted once
    /// it is whole, or at the end.
    std::vector<uint8_t> partial;
};

/// The tail of a chain: one stream of an output.
struct Writer {
    Output* output = nullptr;
    int32_t streamIndex = 0;  ///< Among the multiplexer's inputs.
    RefPtr<codecs::StreamInfo> info;
    /// What the output pin itself asks of the bit rate; `info` may have taken the source's, so that a copy is seen.
    int32_t askedBitrate = 0;
    codecs::BitrateMode askedBitrateMode{};
    RefPtr<codecs::MediaSample> parked;  ///< Waiting to be pulled.
    /// Delivered before the first sample: the ID3 tag and the encoder's header frame of a copied MPEG audio file.
    std::vector<uint8_t> leadingBytes;
    std::optional<HeaderFrameCopy> headerFrame;
    bool stopped = false;  ///< The job was stopped: what its video filters would still repeat is left out.
    int64_t samplesWritten = 0;
    /// Of those, the headers that a Vorbis stream carries as its first packets, which hold no sound.
    int64_t headersWritten = 0;
    /// Of the others, those that give no sample of the source: what an encoder gave when it was drained without having
    /// been given anything, and a Vorbis stream's first audio packet, which only primes the decoder.
    int64_t soundlessWritten = 0;
    bool primed = false;  ///< Of Vorbis, the first audio packet has been written.
    bool ended = false;

    /// Whether sound or pictures of the source have been written, not only a stream's headers.
    bool hasWrittenMedia() const { return samplesWritten > headersWritten + soundlessWritten; }
};

struct Chain {
    Reader reader;
    FilterList filters;
    Writer writer;
    double time = 0.0;  ///< The start of the last sample read; the chain that is furthest behind is served first.
    /// While a step of the run serves the chain: how many more pictures its video filters may make of inputs that they
    /// have made one of already, or of what they hold at the end, before it gives way. Without a step, no bound.
    std::optional<int> repeatsLeft;
};

/// Readers and writers point into the maps, whose keys are socket indexes.
struct Graph {
    /// By input socket index: the application's streams, and the named files that cannot seek, that have been probed.
    /// They go last, since they may hold the opening of a stream.
    std::map<int32_t, ProbedStream> probedStreams;
    std::map<int32_t, Input> inputs;
    std::map<int32_t, Output> outputs;
    std::list<Chain> chains;
    double progressOrigin = 0.0;  ///< The media time from which progress is counted.
};

}  // namespace dazud::kestrune
