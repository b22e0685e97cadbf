// A program, transport or elementary stream through the demultiplexer, at various rates, and into the multiplexer.
#include <tuple>

#include "codecs/containers/qre_data_writer_adapter.h"
#include "codecs/containers/qre_stream_reader.h"
#include "core/containers/mpeg2/demux/demuxer.h"
#include "core/containers/mpeg2/mux/mpeg2_muxer.h"
#include "tests/support/fake_stream.h"

namespace {

using namespace qre;

constexpr int kMostFrames = 300;

// Feeds the demuxer's frames to a muxer of the given form. The demuxer stays open, and the caller
// goes on to seek in it.
void Remultiplex(Demuxer& demuxer, SystemStreamType form) {
    MediaData frame;
    // Reads on until every track has started or reading fails, so that the tracks are known before
    // the muxer is set up from them.
    int track = kNoTrack;
    while (!demuxer.AllTracksStarted() && demuxer.GetNextDataAnyTrack(&frame, track) == Status::Ok) continue;
    const SplitterInfo* info = nullptr;
    if (demuxer.GetInfo(info) != Status::Ok) return;

    test::FakeStream output;
    dazud::codecs::QreDataWriterAdapter writer(output);
    MPEG2MuxerParams params;
    params.systemStreamType = form;
    params.dataWriter = &writer;
    for (const auto& found : info->tracks) {
        // Cleared before the copies below, so the muxer is given no ids from the input. The write
        // goes through the info that the demuxer handed out, not a private copy.
        if (found->video) found->video->streamId = 0;
        if (found->audio) found->audio->streamId = 0;
        if (found->video) params.tracks.emplace_back().info = *found->video;
        if (found->audio) params.tracks.emplace_back().info = *found->audio;
    }
    MPEG2Muxer muxer;
    std::ignore = muxer.Init(&params);
    // The demuxer's track number is passed on as the muxer's, which relies on params.tracks
    // following the order of info->tracks.
    for (int i = 0; i < kMostFrames && demuxer.GetNextDataQueued(&frame, track) == Status::Ok; ++i) {
        std::ignore = muxer.PutData(&frame, track);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr double kRates[] = {1, 3, 20, -1};
    constexpr SystemStreamType kForms[] = {SystemStreamType::Mpeg1System, SystemStreamType::Mpeg2Program,
                                           SystemStreamType::Mpeg2Transport, SystemStreamType::Mpeg2TransportTts};
    if (size == 0) return 0;

    // One byte drives every choice. For 46, the rate is kRates[2] = 20, the form is kForms[3],
    // program changes are not detected, packets are delivered as 46 & 96 is 32, and the time
    // sought is 0.23.
    const uint8_t choice = data[size - 1];
    test::FakeStream input(std::vector(data, data + size));
    dazud::codecs::QreStreamReader reader(input);
    DemuxerParams params;
    params.dataReader = &reader;
    params.detectProgramChanges = choice & 16;
    params.deliverPackets = (choice & 96) == 32;
    Demuxer demuxer;
    if (demuxer.Init(&params) != Status::Ok) return 0;
    Remultiplex(demuxer, kForms[choice >> 2 & 3]);

    // Runs on the demuxer that Remultiplex has already read from, so rate and position change in
    // mid-stream.
    std::ignore = demuxer.SetRate(kRates[choice & 3]);
    std::ignore = demuxer.SetTimePosition(choice / 200.0);
    MediaData frame;
    int track = kNoTrack;
    // Unlike the loops above, this one goes on after a status that is neither Ok nor a failure, so
    // the count is needed to end it.
    for (int i = 0; i < kMostFrames && !Failed(demuxer.GetNextDataQueued(&frame, track)); ++i) continue;
    return 0;
}
