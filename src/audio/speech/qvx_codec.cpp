/*
 * Fits the table-driven G.711 and G.726 codecs to the media codec interface. open() has the
 * derived class choose a function table, check the format and start the codec; process() then cuts
 * input of any length into codec frames by way of a holding buffer. An empty input marks the end
 * of the stream: drain() pads the last frame, trims the output to the length of the real input and
 * resets for another stream. QvxDecoder and QvxEncoder supply what depends on the direction:
 * format checks, frame sizes, the codec call and the expected output length.
 */
#include "audio/speech/qvx_codec.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>

#include "audio/speech/concealment.h"

namespace dazud::codecs {
namespace {

using namespace speech;

constexpr int32_t kDefaultBitrate = 32000;  // G.711 has no choice
constexpr int64_t kG726GroupSamples = 8;
// What the codecs take, and what they were given.
std::string formatHint(const PcmFormat& format) {
    return "G.711 and G.726 take only 8000 Hz, 16-bit mono audio, not " + std::to_string(format.sampleRate) + " Hz, " +
           std::to_string(format.bitsPerSample) + "-bit audio in " + std::to_string(format.channels) +
           (format.channels == 1 ? " channel." : " channels.");
}

// What the decoders take, and what the stream is: its samples are coded, so only its rate and channels count.
std::string codedFormatHint(StreamType type, const AudioStreamInfo& coded) {
    const char* name = type == StreamType::G726_ADPCM ? "G.726"
                       : type == StreamType::ALAW_PCM ? "G.711 A-law"
                                                      : "G.711 mu-law";
    return std::string(name) + " is decoded only at 8000 Hz in mono; this stream is " +
           std::to_string(coded.sampleRate()) + " Hz in " + std::to_string(coded.channels()) +
           (coded.channels() == 1 ? " channel." : " channels.");
}

// For G.711 the type alone decides. G.726 also needs the sub type for the order of its bits, and
// without a known one the result is null, which selectCodecTable() reports.
const SpeechCodecFunctions* tableFor(StreamType type, const AudioStreamInfo& coded) {
    if (type == StreamType::ALAW_PCM) return &g711ALawFunctions;
    if (type == StreamType::MULAW_PCM) return &g711MuLawFunctions;
    if (coded.streamType() != StreamType::G726_ADPCM) return nullptr;
    if (coded.streamSubType() == StreamSubType::G726_LSB_First) return &g726LsbFirstFunctions;
    return coded.streamSubType() == StreamSubType::G726_MSB_First ? &g726MsbFirstFunctions : nullptr;
}

// Of two rates that are equally close, the one listed first.
int32_t closestBitRate(const SpeechCodecInfo& info, int32_t asked) {
    // Zero or a negative rate means no preference. The table must list at least one rate, as
    // std::ranges::min has no result for an empty range.
    const int32_t wanted = asked > 0 ? asked : kDefaultBitrate;
    return std::ranges::min(std::span(info.bitRates, info.bitRateCount), {},
                            [=](int32_t rate) { return std::abs(rate - wanted); });
}

// Describes the PCM side. Callers set what differs for their output afterwards, such as the
// encoder its bits per sample, so this has to run first.
void describeFormat(const PcmFormat& format, const AudioStreamInfo& input, AudioStreamInfo& output) {
    output.setChannelLayout(input.channelLayout());
    output.setChannels(format.channels);
    output.setSampleRate(format.sampleRate);
    output.setBitsPerSample(format.bitsPerSample);
    output.setPcmFlags(0);
}

}  // namespace

bool QvxCodecBase::open(StreamInfo* input, StreamInfo* output, CodecParams* /*params*/) {
    clearError();
    // A codec that is already open stays open and keeps its stream.
    if (isOpen()) return fail(CodecError::Failed);
    const auto* audioInput = dynamic_cast<AudioStreamInfo*>(input);
    const auto* audioOutput = dynamic_cast<AudioStreamInfo*>(output);
    if (!audioInput || !audioOutput) return fail(CodecError::InvalidParameter);

    // configure() writes the negotiated bit rate and format into these copies, and setOpen()
    // receives them only once everything has succeeded.
    const RefPtr<AudioStreamInfo> inputInfo = audioInput->clone();
    const RefPtr<AudioStreamInfo> outputInfo = audioOutput->clone();
    if (!configure(*inputInfo, *outputInfo)) {
        // startCodec() may have allocated banks before it failed; close() releases them, so open()
        // can be tried again.
        close();
        return false;
    }
    // Depends on the codec options, which are complete only after configure().
    frameSizes_ = frameSizes();
    const bool decoding = codecInfo_.options.direction == Direction::Decode;
    // Converts byte counts to time for the timestamps. Coded input at 32000 bit/s has 4000 bytes a
    // second; for PCM it is the sample rate times the sample size.
    inputBytesPerSecond_ = decoding ? bitRate() / 8 : kSampleRate * kSampleBytes;
    restartStream();
    setOpen(inputInfo, outputInfo);
    return true;
}

bool QvxCodecBase::process(MediaSample* input, MediaSample* output) {
    clearError();
    if (!isOpen()) return fail(CodecError::Failed);
    if (!output || !output->buffer()) return fail(CodecError::NullPointer);
    // The codec writes whole frames straight into this buffer, so there must be room for one even
    // if less of it is kept.
    if (output->buffer()->capacity() < frameSizes_.output) return fail(CodecError::NotEnoughBuffer);

    output->reset();
    if (!isEmpty(input)) {
        // Bytes still held came before this input, so the next frame starts earlier than the
        // sample does. At 4000 bytes a second, 20 held bytes turn a start time of 1.0 into 0.995.
        const double waiting = static_cast<double>(holdingBuffer_.size()) / inputBytesPerSecond_;
        heldTime_ = input->startTime() < 0 ? kNoTime : std::max(input->startTime() - waiting, 0.0);
    }
    // Taken before coding, because codeHeldFrame() moves heldTime_ past each frame.
    const double start = heldTime_;
    const bool coded = isEmpty(input) ? drain(*output->buffer()) : fill(*input, *output->buffer());
    if (!isEmpty(output)) output->setStartTime(start);
    return coded || fail(CodecError::InvalidStream);
}

bool QvxCodecBase::close() {
    setClosed();
    banks_.clear();
    // Init() was given the banks when it made this handle, so the handle must not be used once
    // they are gone.
    handle_ = nullptr;
    return true;
}

bool QvxCodecBase::selectCodecTable(const AudioStreamInfo& coded) {
    codecTable_ = tableFor(identity_.codedType, coded);
    // Only the G.726 branch of tableFor() can come back empty here, so the hint can name that
    // codec.
    if (!codecTable_) return fail(CodecError::Unsupported, u"A G.726 stream needs a sub type that gives its packing.");
    // Fills in codecInfo_, which the format checks and startCodec() rely on, so this has to come
    // first when configuring.
    return codecTable_->QueryInfo(nullptr, &codecInfo_) == SpeechStatus::Ok || fail(CodecError::Failed);
}

bool QvxCodecBase::startCodec(Direction direction, const PcmFormat& format, AudioStreamInfo& coded) {
    // The chosen rate is written back, so the stream's description shows the rate in use and not
    // the one asked for.
    coded.setBitrate(closestBitRate(codecInfo_, coded.bitrate()));
    SpeechCodecOptions& options = codecInfo_.options;
    options.direction = direction;
    options.law = PcmLaw::Linear;
    options.pcmFormat = format;
    options.modes.bitRate = coded.bitrate();
    options.modes.vad = 0;

    // The codec allocates nothing itself: it reports how many banks it needs, then their sizes,
    // and gets the memory with Init().
    int32_t bankCount = 0;
    if (codecTable_->QueryBankCount(&options, &bankCount) != SpeechStatus::Ok) return fail(CodecError::Failed);
    std::vector<MemoryBank> banks(bankCount);
    if (codecTable_->QueryBanks(&options, banks.data()) != SpeechStatus::Ok) return fail(CodecError::Failed);
    // banks_ owns the memory and has to live as long as the handle; the local list only carries
    // the pointers.
    for (MemoryBank& bank : banks) bank.data = banks_.emplace_back(bank.byteCount).data();

    // With the options above, only the PCM format can be at fault.
    return codecTable_->Init(&options, banks.data(), &handle_) == SpeechStatus::Ok ||
           fail(CodecError::Failed, formatHint(format));
}

bool QvxCodecBase::fill(MediaSample& input, MediaBuffer& output) {
    // A round starts only if a whole output frame fits. Otherwise the rest of the input stays in
    // the sample, for the caller to pass in again.
    while (output.freeLinearSpace() >= frameSizes_.output) {
        // Tops the holding buffer up to one frame. With frames of 160 bytes, 100 held and 500
        // arriving, the rounds take 60, 160 and 160 bytes and code a frame each; the last 120
        // bytes wait for the next call.
        const auto taken =
            input.bytes().first(std::min(input.bytes().size(), frameSizes_.input - holdingBuffer_.size()));
        holdingBuffer_.insert(holdingBuffer_.end(), taken.begin(), taken.end());
        input.buffer()->remove(static_cast<int32_t>(taken.size()));
        // Counts real input only; drain() works out the final length from it.
        bytesTaken_ += std::ssize(taken);
        // The sample's time moves along with the bytes removed, so it is still right if the
        // remainder is passed in again.
        if (input.startTime() >= 0) {
            input.setStartTime(input.startTime() + static_cast<double>(taken.size()) / inputBytesPerSecond_);
        }

        if (std::ssize(holdingBuffer_) < frameSizes_.input) break;
        if (!codeHeldFrame(output, frameSizes_.output)) return false;
    }
    return true;
}

// Codes padded frames and keeps only what the real input accounts for.
bool QvxCodecBase::drain(MediaBuffer& output) {
    // Without any input there is nothing to drain. The test is needed because the decoder's
    // outputBytesFor() can add a delay even to a length of 0.
    const int64_t total = bytesTaken_ > 0 ? outputBytesFor(bytesTaken_) : 0;
    while (bytesDelivered_ < total) {
        // Success with output still due: the counters stay as they are, and the next call with an
        // empty input carries on from here.
        if (output.freeLinearSpace() < frameSizes_.output) return true;
        holdingBuffer_.resize(frameSizes_.input);
        // The limit cuts off the part of the last frame that comes from padding.
        if (!codeHeldFrame(output, total - bytesDelivered_)) return false;
    }
    // Reached only when all output has been delivered. Both the counters here and the codec's own
    // state must start afresh for the next stream.
    restartStream();
    return codecTable_->Reset(&codecInfo_.options.modes, handle_) == SpeechStatus::Ok;
}

// `bytes` goes in with the size on offer and comes back with what the codec consumed and produced.
// Only consumed bytes leave the holding buffer, and at most `mostBytes` of the output are
// committed.
bool QvxCodecBase::codeHeldFrame(MediaBuffer& output, int64_t mostBytes) {
    ByteCounts bytes{.input = frameSizes_.input};
    if (!codeFrame(holdingBuffer_.data(), output.freeBytes().data(), bytes)) return false;

    holdingBuffer_.erase(holdingBuffer_.begin(), holdingBuffer_.begin() + bytes.input);
    if (heldTime_ >= 0) heldTime_ += bytes.input / inputBytesPerSecond_;
    const auto kept = static_cast<int32_t>(std::min<int64_t>(bytes.output, mostBytes));
    bytesDelivered_ += kept;
    return output.commit(kept);
}

// Resets the bookkeeping but not the codec: open() has just initialised that, and drain() resets
// it separately.
void QvxCodecBase::restartStream() {
    holdingBuffer_.clear();
    bytesTaken_ = 0;
    bytesDelivered_ = 0;
    heldTime_ = kNoTime;
}

bool QvxDecoder::configure(AudioStreamInfo& input, AudioStreamInfo& output) {
    // The PCM that will come out: rate and channels are those of the coded stream, while the
    // sample size is fixed.
    const PcmFormat format{
        .sampleRate = input.sampleRate(), .bitsPerSample = 8 * kSampleBytes, .channels = input.channels()};
    if (!selectCodecTable(input)) return false;
    const std::span accepted(codecInfo().pcmFormats, codecInfo().pcmFormatCount);
    if (std::ranges::find(accepted, format) == accepted.end())
        return fail(CodecError::Unsupported, codedFormatHint(codedType(), input));
    if (!startCodec(Direction::Decode, format, input)) return false;

    describeFormat(format, input, output);
    output.setStreamType(StreamType::LPCM);
    output.setStreamSubType(StreamSubType::None);
    output.setBytesPerFrame(format.channels * kSampleBytes);
    // The rate of the decoded audio: 8000 Hz mono with 16 bits gives 128000 bit/s.
    output.setBitrate(format.sampleRate * format.channels * format.bitsPerSample);
    return true;
}

// Offers the decoder the largest coded frame; codeFrame() reports how much of it was used.
QvxCodecBase::ByteCounts QvxDecoder::frameSizes() const {
    return {.input = codecInfo().maxFrameBytes, .output = codecInfo().options.frameBytes};
}

bool QvxDecoder::codeFrame(uint8_t* input, uint8_t* output, ByteCounts& bytes) {
    SpeechBitstream coded{
        .data = input, .byteCount = bytes.input, .frameType = FrameType::Speech, .bitRate = bitRate()};
    PcmStream pcm{.data = output};
    const SpeechStatus status = codecTable().Decode(handle(), &coded, &pcm);
    bytes = {.input = coded.byteCount, .output = pcm.byteCount};
    return status == SpeechStatus::Ok;
}

int64_t QvxDecoder::outputBytesFor(int64_t inputBytes) const {
    // G.711 output comes out late by the concealment delay, so that many more samples must be
    // drained to get the last real ones.
    const int delay = codedType() == StreamType::G726_ADPCM ? 0 : kConcealmentDelay;
    // With 4-bit codes, 100 bytes hold 200 samples, which make 400 bytes of 16-bit PCM.
    return (inputBytes * 8 / codeBits() + delay) * kSampleBytes;
}

bool QvxEncoder::configure(AudioStreamInfo& input, AudioStreamInfo& output) {
    // The output is the coded side here, so it is the one that selects the table.
    if (!selectCodecTable(output)) return false;
    const PcmFormat format{
        .sampleRate = input.sampleRate(), .bitsPerSample = input.bitsPerSample(), .channels = input.channels()};
    const std::span accepted(codecInfo().pcmFormats, codecInfo().pcmFormatCount);
    if (std::ranges::find(accepted, format) == accepted.end()) return fail(CodecError::Unsupported, formatHint(format));
    if (!startCodec(Direction::Encode, format, output)) return false;

    describeFormat(format, input, output);
    output.setStreamType(codedType());
    // Replaces the PCM sample size that describeFormat() has just set with the size of one code.
    output.setBitsPerSample(codeBits());
    output.setBytesPerFrame(frameSizes().output);
    return true;
}

QvxCodecBase::ByteCounts QvxEncoder::frameSizes() const {
    const SpeechCodecOptions& options = codecInfo().options;
    ByteCounts sizes{.input = options.frameBytes, .output = codecInfo().maxFrameBytes};
    codecTable().QueryOutputSize(&options, bitRate(), sizes.input, &sizes.output);  // a failure leaves the largest
    return sizes;
}

// The mirror image of the decoder's: PCM goes in with its format, and the byte counts that
// Encode() leaves in the two streams become the result.
bool QvxEncoder::codeFrame(uint8_t* input, uint8_t* output, ByteCounts& bytes) {
    PcmStream pcm{
        .data = input, .byteCount = bytes.input, .format = codecInfo().options.pcmFormat, .bitRate = bitRate()};
    SpeechBitstream coded{.data = output};
    const SpeechStatus status = codecTable().Encode(handle(), &pcm, &coded);
    bytes = {.input = pcm.byteCount, .output = coded.byteCount};
    return status == SpeechStatus::Ok;
}

int64_t QvxEncoder::outputBytesFor(int64_t inputBytes) const {
    // Eight codes of n bits fill exactly n bytes, so G.726 output is counted in groups of eight
    // samples. With 3-bit codes, 10 samples round up to 16 and give 6 bytes.
    const int64_t group = codedType() == StreamType::G726_ADPCM ? kG726GroupSamples : 1;
    const int64_t samples = (inputBytes / kSampleBytes + group - 1) / group * group;
    return samples * codeBits() / 8;
}

// These factories differ in direction, in names and in the stream type, by which the shared code
// picks its function table.
RefPtr<Codec> createAlawPcmDecoder() {
    return makeRef<QvxDecoder>(QvxCodecBase::Identity{StreamType::ALAW_PCM, "alaw-pcm-dec", "g711-dec"});
}

RefPtr<Codec> createAlawPcmEncoder() {
    return makeRef<QvxEncoder>(QvxCodecBase::Identity{StreamType::ALAW_PCM, "alaw-pcm-enc", "g711-enc"});
}

RefPtr<Codec> createMulawPcmDecoder() {
    return makeRef<QvxDecoder>(QvxCodecBase::Identity{StreamType::MULAW_PCM, "mulaw-pcm-dec", "g711-dec"});
}

RefPtr<Codec> createMulawPcmEncoder() {
    return makeRef<QvxEncoder>(QvxCodecBase::Identity{StreamType::MULAW_PCM, "mulaw-pcm-enc", "g711-enc"});
}

RefPtr<Codec> createG726Decoder() {
    return makeRef<QvxDecoder>(QvxCodecBase::Identity{StreamType::G726_ADPCM, "g726-adpcm-dec", "g726-dec"});
}

RefPtr<Codec> createG726Encoder() {
    return makeRef<QvxEncoder>(QvxCodecBase::Identity{StreamType::G726_ADPCM, "g726-adpcm-enc", "g726-enc"});
}

}  // namespace dazud::codecs
