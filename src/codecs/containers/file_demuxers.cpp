#include "codecs/containers/file_demuxers.h"

#include "codecs/containers/qre_demuxer_base.h"
#include "core/containers/avi/avi_splitter.h"
#include "core/containers/mp4/mp4_splitter.h"
#include "core/containers/vc1/vc1_splitter.h"

namespace dazud::codecs {
namespace {

// These splitters read a track only when it is asked for, so they need not know which streams are enabled.
template <class Splitter>
class OnDemandDemuxer : public QreDemuxerBase {
    std::unique_ptr<qre::Splitter> createSplitter() final { return std::make_unique<Splitter>(); }
    qre::Status enableTrack(uint32_t /*track*/, bool /*enable*/) final { return qre::Status::Ok; }
};

class Mp4Demuxer final : public OnDemandDemuxer<qre::MP4Splitter> {
    const char* name() const override { return "mp4-demuxer"; }
};

class AviDemuxer final : public OnDemandDemuxer<qre::AVISplitter> {
    const char* name() const override { return "avi-demuxer"; }
};

class VC1SplitterImpl final : public OnDemandDemuxer<qre::VC1Splitter> {
    const char* name() const override { return "vc1-demuxer"; }
};

}  // namespace

RefPtr<Demuxer> createMp4Demuxer() {
    return makeRef<Mp4Demuxer>();
}

RefPtr<Demuxer> createAviDemuxer() {
    return makeRef<AviDemuxer>();
}

RefPtr<Demuxer> createVc1Demuxer() {
    return makeRef<VC1SplitterImpl>();
}

}  // namespace dazud::codecs
