// How the decoder finds headers and frames in its input: by start codes (SMPTE 421M Annex E) or as in RCV (Annex L).
#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/vc1dec/data_unit.h"
#include "core/vc1dec/vc1_video_decoder.h"

namespace qre {
namespace {

using Bytes = std::span<const uint8_t>;

constexpr size_t kWordSize = 4;
constexpr uint8_t kSequenceUserDataCode = 0x1F;

bool BeginsWithStartCode(Bytes data) {
    return data.size() >= vc1::kStartCodeSize && data[0] == 0 && data[1] == 0 && data[2] == 1;
}

bool IsRcvHeader(Bytes data) {
    return data.size() >= kWordSize && data[3] == vc1::kRcvSignature;
}

bool IsUserData(uint8_t code) {
    return code >= vc1::kSliceUserDataCode && code <= kSequenceUserDataCode;
}

// Field, slice and user data codes are left out, so TakeFrame() runs on across them.
bool EndsFrame(uint8_t code) {
    return code == vc1::kEndOfSequenceCode || (code >= vc1::kFrameCode && code <= vc1::kSequenceHeaderCode);
}

// Takes a frame with its fields, slices and user data off the front of `data`, which begins after its start code.
Bytes TakeFrame(Bytes& data) {
    const auto next = AfterStartCodeIf(data, EndsFrame);
    // `next` begins after the start code found, which must stay in `data`. Of 1000 bytes with 300
    // after that code, the frame gets 696, and 304 remain.
    const Bytes frame = data.first(next ? data.size() - next->size() - vc1::kStartCodeSize : data.size());
    data = data.subspan(frame.size());
    return frame;
}

// The sample's bytes in stream order. A last word that the sample ends in is whole in its buffer.
void UnswapWords(const MediaData& in, std::vector<uint8_t>& bytes) {
    const Bytes words(in.GetDataPointer(), in.GetDataSize() + in.FreeSpace().size());
    bytes.resize(in.GetDataSize());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Mirrors the position within its word: 0 becomes 3, and 5 becomes 6. In a sample of 6
        // bytes, bytes 4 and 5 thus come from 7 and 6, past its end, which is why `words` includes
        // the free space. Without such space they become 0.
        const size_t source = i ^ (kWordSize - 1);
        bytes[i] = source < words.size() ? words[source] : 0;
    }
}

// The units of a sample that comes with an index have lost their emulation prevention; this puts it back.
void EscapeUnits(Bytes data, const MediaDataEx::Index& index, std::vector<uint8_t>& escaped) {
    escaped.clear();
    for (size_t i = 0; i < index.size(); ++i) {
        const size_t begin = index[i].offset;
        const size_t end = i + 1 < index.size() ? index[i + 1].offset : data.size();
        // Stops at the first entry that runs past the data, goes backwards or cannot hold a start
        // code. The units before it are kept.
        if (end > data.size() || begin + vc1::kStartCodeSize > end) return;
        const Bytes unit = data.subspan(begin, end - begin);
        // The start code is copied as it is; only what follows it is escaped.
        escaped.insert(escaped.end(), unit.begin(), unit.begin() + vc1::kStartCodeSize);
        AppendWithEmulationPrevention(unit.subspan(vc1::kStartCodeSize), escaped);
    }
}

// The reserved profile makes a stream invalid.
Status AsStreamError(Status status) {
    return status == Status::Unsupported ? Status::InvalidStream : status;
}

}  // namespace

bool VC1VideoDecoder::HasStartCodes(Bytes data) const {
    // An RCV header is recognised even while a stream is running, so that it can begin a new
    // sequence. Otherwise the data must contain a sequence header until there is a stream, whose
    // profile then decides.
    if (!wmvPackaging_ && IsRcvHeader(data) && !BeginsWithStartCode(data)) return false;
    if (!stream_) return AfterStartCode(data, vc1::kSequenceHeaderCode).has_value();
    return stream_->IsAdvanced();
}

// The sample as a plain byte stream: itself, or a copy that lasts until the next call.
Bytes VC1VideoDecoder::PlainBytesOf(const MediaData& in) {
    Bytes data = in.Data();
    // Has to come first, since HasStartCodes() looks at the bytes in stream order.
    if (swappedWords_) {
        UnswapWords(in, unswapped_);
        data = unswapped_;
    }
    const auto* indexed = DynamicCast<const MediaDataEx>(&in);
    if (indexed == nullptr || indexed->GetExData() == nullptr || !HasStartCodes(data)) return data;
    EscapeUnits(data, *indexed->GetExData(), escaped_);
    return escaped_;
}

Status VC1VideoDecoder::ProcessHeaderData(MediaData& in) {
    Bytes data = PlainBytesOf(in);
    // Header data is used up as a whole, even if parsing it fails.
    in.Consume(in.GetDataSize());
    if (HasStartCodes(data)) return ProcessStartCodes(data, false);

    vc1::SequenceHeader header;
    size_t length = 0;
    BitReader structC(data);
    const Status status = wmvPackaging_ ? ReadSequenceHeader(structC, header) : ReadRcvHeader(data, header, length);
    if (Failed(status)) return status;
    if (wmvPackaging_) {
        // In this packaging the size comes from the input's description, not from the header.
        header.width = static_cast<uint32_t>(inputInfo_.width);
        header.height = static_cast<uint32_t>(inputInfo_.height);
    }
    return StartSequence(header);
}

Status VC1VideoDecoder::ProcessInput(MediaData& in) {
    const auto* indexed = DynamicCast<MediaDataEx>(&in);
    if (swappedWords_ && indexed == nullptr) {
        std::printf("Using MediaData with swapping input data into splitter is impossible!\n");
        return Status::Failed;
    }
    Bytes data = PlainBytesOf(in);
    const bool startCodes = HasStartCodes(data);
    if (swappedWords_ && startCodes && indexed->GetExData() == nullptr) {
        std::printf("Using MediaDataEx without StartCodes and swapping input data into splitter is impossible!\n");
        return Status::Failed;
    }

    // The rest of a paused sample keeps the time noted when the sample began.
    if (!inSample_) sampleTime_ = in.GetStartTime();
    const bool mayPause = data.data() == in.GetDataPointer();  // A copy cannot be taken up again.
    const Status status = startCodes ? ProcessStartCodes(data, mayPause) : ProcessSimpleMainSample(data, mayPause);
    // What `data` still holds stays in the sample for the next call: with 300 of 1000 bytes left,
    // 700 are consumed and inSample_ becomes true. A copied sample is consumed completely.
    in.Consume(in.GetDataSize() - (mayPause ? data.size() : 0));
    inSample_ = in.GetDataSize() > 0;
    return status;
}

Status VC1VideoDecoder::ProcessSimpleMainSample(Bytes& data, bool mayPause) {
    const Bytes sample = std::exchange(data, {});
    if (wmvPackaging_ || !IsRcvHeader(sample)) {
        if (!stream_) return Status::Ok;
        // The minimum keeps subspan() within bounds when a sample is shorter than its frame
        // header; the frame is then empty.
        return DecodeFrame(wmvPackaging_ ? sample : sample.subspan(std::min(sample.size(), vc1::kRcvFrameHeaderBytes)));
    }

    vc1::SequenceHeader header;
    size_t length = 0;
    if (const Status status = ReadRcvHeader(sample, header, length); Failed(status)) return AsStreamError(status);
    if (!ChangesSequence(header)) return Status::Ok;
    if (EndSequence(mayPause)) return StartSequence(header);
    // The sequence before has not ended yet, so the header is handed back to be read again.
    data = sample;
    return Status::Ok;
}

Status VC1VideoDecoder::ProcessStartCodes(Bytes& data, bool mayPause) {
    Status result = Status::Ok;
    // In this packaging a sample may begin directly with a frame's payload, without a start code.
    if (wmvPackaging_ && stream_ && !BeginsWithStartCode(data)) result = DecodeFrame(TakeFrame(data));
    // Stops as soon as a frame is due, provided that the rest can wait in the sample.
    while (!data.empty() && !(mayPause && IsFrameDue())) {
        const Status status = ProcessUnit(data, mayPause);
        if (Failed(status)) result = status;
        // An unknown start code is reported but skipped, whereas any other failure ends the loop.
        // A later success does not clear the result.
        if (Failed(status) && status != Status::SyncNotFound) break;
    }
    return result;
}

// Takes one header or one whole frame off `data`, unless it has to wait for the end of the sequence before it.
Status VC1VideoDecoder::ProcessUnit(Bytes& data, bool mayPause) {
    const Bytes before = data;
    const auto unit = vc1::TakeUnit(data);
    if (!unit) return Status::Ok;

    if (unit->code == vc1::kSequenceHeaderCode) {
        BitReader bits = Unescape(unit->payload);
        vc1::SequenceHeader header;
        if (const Status status = ReadSequenceHeader(bits, header); Failed(status)) return AsStreamError(status);
        if (header.profile != vc1::Profile::Advanced) return Status::InvalidStream;
        if (!ChangesSequence(header)) return Status::Ok;
        if (EndSequence(mayPause)) return StartSequence(header);
        // Puts the unit back, start code included, so that the next call meets the same header
        // again.
        data = before;
        return Status::Ok;
    }
    // Until a sequence header has started a stream, all other units are dropped without an error.
    if (!stream_ || IsUserData(unit->code)) return Status::Ok;
    switch (unit->code) {
        case vc1::kEndOfSequenceCode:
            if (!EndSequence(mayPause)) data = before;
            return Status::Ok;
        case vc1::kEntryPointCode: return ReadEntryPoint(unit->payload);
        case vc1::kFrameCode:
            // TakeUnit() stopped at the next start code, which may be that of a field or slice of
            // this frame. This goes back to just after the frame's own start code: a payload of
            // 500 bytes with 800 behind it gives the last 1300.
            data = before.last(unit->payload.size() + data.size());
            return DecodeFrame(TakeFrame(data));
        case vc1::kFieldCode: return Status::Ok;
        default: std::printf("incorrect start code suffix \n"); return Status::SyncNotFound;
    }
}

// The reader uses the shared buffer header_, so it must be finished with before the next call.
BitReader VC1VideoDecoder::Unescape(Bytes payload) {
    RemoveEmulationPrevention(payload, header_);
    return BitReader(header_);
}

Status VC1VideoDecoder::ReadEntryPoint(Bytes payload) {
    BitReader bits = Unescape(payload);
    vc1::EntryPoint entry;
    if (const Status status = vc1::ReadEntryPoint(bits, stream_->sequence, entry); Failed(status)) return status;
    // Replaced only after a successful parse; a damaged entry point leaves the previous one in
    // force.
    stream_->entry = entry;
    if (entry.brokenLink) references_.Forget();
    return Status::Ok;
}

}  // namespace qre
