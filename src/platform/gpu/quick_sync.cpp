/*
 * Encodes H.264 through the VPL library, from NV12 pictures in system memory. `Query` translates
 * the parameters into one driver structure, which `QuerySurfaces`, `Init` and the surface records
 * then use, so it has to come before them. Each `EncodeFrame` replaces the session's single output
 * record and sync point, so a started picture must be collected with `Synchronize` before the next
 * call. Driver statuses are passed on: negative ones are errors, positive ones warnings.
 */
#include "platform/gpu/quick_sync.h"

#ifdef KESTRUNE_HAVE_VPL

#define MFX_DEPRECATED_OFF  // For MFXInit, which addresses adapters by number.
#include <vpl/mfxvideo.h>

#include <map>

namespace platform::gpu {
namespace {

using namespace qsv;

// The driver's fields are 16 bits wide and the cast keeps only the low bits: 65537 would arrive as
// 1.
mfxU16 Field(auto value) {
    return static_cast<mfxU16>(value);
}

mfxFrameInfo ToDriver(const FrameInfo& frame) {
    mfxFrameInfo info{};
    info.FourCC = MFX_FOURCC_NV12;
    info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    info.BitDepthLuma = 8;
    info.BitDepthChroma = 8;
    info.Width = Field(frame.width);
    info.Height = Field(frame.height);
    info.CropW = Field(frame.cropWidth);
    info.CropH = Field(frame.cropHeight);
    info.PicStruct = Field(frame.structure);
    info.FrameRateExtN = frame.rateNumerator;
    info.FrameRateExtD = frame.rateDenominator;
    info.AspectRatioW = Field(frame.aspectWidth);
    info.AspectRatioH = Field(frame.aspectHeight);
    return info;
}

mfxInfoMFX ToDriver(const Params& params) {
    mfxInfoMFX codec{};
    codec.FrameInfo = ToDriver(params.frame);
    codec.CodecId = MFX_CODEC_AVC;
    codec.TargetUsage = Field(params.targetUsage);
    codec.CodecProfile = Field(params.profile);
    codec.CodecLevel = Field(params.level);
    codec.NumRefFrame = Field(params.referenceFrames);
    codec.NumSlice = Field(params.slices);
    codec.IdrInterval = Field(params.idrInterval);
    codec.GopPicSize = Field(params.gopSize);
    codec.GopRefDist = Field(params.gopReferenceDistance);
    codec.RateControlMethod = Field(params.rateControl);
    // The bitrate and QP fields of `mfxInfoMFX` are unions: `TargetKbps` shares its storage with
    // `QPP`. Only the fields of the chosen method may be set, or one would overwrite the other.
    if (params.rateControl == RateControl::Vbr) {
        codec.TargetKbps = Field(params.targetKbps);
    } else {
        codec.QPI = Field(params.qp[0]);
        codec.QPP = Field(params.qp[1]);
        codec.QPB = Field(params.qp[2]);
    }
    return codec;
}

class DriverSession final : public Session {
public:
    ~DriverSession() override {
        // The encoder belongs to the session, so it is closed first, and only if `Init` succeeded.
        if (encoding_) MFXVideoENCODE_Close(session_);
        if (session_) MFXClose(session_);
    }

    Status Open(int32_t implementation) {
        mfxVersion version{};
        version.Major = kRequiredVersion.major;
        version.Minor = kRequiredVersion.minor;
        const Status status = MFXInit(implementation, &version, &session_);
        if (status < 0) return status;

        // On Linux a runtime may start with no device behind it; then it cannot say what it runs on.
        mfxPlatform processor{};
        // When this fails the session is still open, and the destructor closes it. On success the
        // status of `MFXInit` is returned, so that a warning from it is not lost.
        return MFXVideoCORE_QueryPlatform(session_, &processor) < 0 ? kUnsupported : status;
    }

    Status QueryImplementation(int32_t& implementation) override { return MFXQueryIMPL(session_, &implementation); }

    Status QueryVersion(Version& version) override {
        mfxVersion found{};
        const Status status = MFXQueryVersion(session_, &found);
        version = {found.Major, found.Minor};
        return status;
    }

    // Input comes from system memory only, so neither a device nor an allocator can be used.
    Status SetDevice(GraphicsDevice& /*device*/) override { return kUnsupported; }
    Status SetFrameAllocator(FrameAllocator& /*allocator*/) override { return kUnsupported; }

    Status Query(const Params& params) override {
        // Also sets the count of attached extensions back to 0, so that a repeated query fills the
        // array from its start.
        params_ = {};
        params_.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
        params_.mfx = ToDriver(params);
        if (params.options) Attach(*params.options);
        if (params.options2) Attach(*params.options2);
        // Input and output are the same structure: the driver writes its corrections over the
        // request, and `Init` then works with the corrected values.
        return MFXVideoENCODE_Query(session_, &params_, &params_);
    }

    Status QuerySurfaces(SurfaceRequest& request) override {
        mfxFrameAllocRequest asked{};
        const Status status = MFXVideoENCODE_QueryIOSurf(session_, &params_, &asked);
        request = {asked.Info.Width, asked.Info.Height, SurfaceFormat::Nv12, asked.Type, asked.NumFrameSuggested};
        return status;
    }

    Status Init() override {
        const Status status = MFXVideoENCODE_Init(session_, &params_);
        // A positive status is a warning and leaves the encoder initialized, so it has to be
        // closed as well.
        encoding_ = status >= 0;
        return status;
    }

    Status QueryBufferSize(int32_t& kilobytes) override {
        // Asks the driver for the values in force after `Init`.
        mfxVideoParam inForce{};
        const Status status = MFXVideoENCODE_GetVideoParam(session_, &inForce);
        kilobytes = inForce.mfx.BufferSizeInKB;
        return status;
    }

    // The driver raises this count while it still uses the surface. A surface that was never
    // encoded gets a new, zeroed record here and so counts as free.
    bool IsLocked(const Surface& surface) override { return surfaces_[&surface].Data.Locked != 0; }

    Status EncodeFrame(const Surface* surface, std::span<uint8_t> storage, bool& started) override {
        bitstream_ = {};
        // The driver goes on writing here after this method returns, so `storage` must stay alive
        // and in place until `Synchronize` has finished.
        bitstream_.Data = storage.data();
        bitstream_.MaxLength = static_cast<mfxU32>(storage.size());
        syncPoint_ = nullptr;
        // A null record tells the encoder that no more input comes and asks for the pictures it
        // still holds.
        mfxFrameSurface1* record = surface ? &RecordOf(*surface) : nullptr;
        const Status status = MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, record, &bitstream_, &syncPoint_);
        // The encoder may take a picture and answer `MFX_ERR_MORE_DATA` without producing output.
        // There is then no sync point, and nothing for `Synchronize` to wait for.
        started = syncPoint_ != nullptr;
        return status;
    }

    Status Synchronize(uint32_t milliseconds, AccessUnit& unit) override {
        // If the time runs out, the status is the positive `MFX_WRN_IN_EXECUTION` and the unit is
        // not final. The sync point is kept, so the call can be repeated.
        const Status status = MFXVideoCORE_SyncOperation(session_, syncPoint_, milliseconds);
        // The offset and length refer to the `storage` given to `EncodeFrame`.
        unit = {bitstream_.DataOffset, bitstream_.DataLength, bitstream_.FrameType, bitstream_.TimeStamp,
                bitstream_.DecodeTimeStamp};
        return status;
    }

private:
    void Attach(const CodingOptions& options) {
        options_.Header = {MFX_EXTBUFF_CODING_OPTION, sizeof options_};
        options_.CAVLC = Field(options.cavlc);
        options_.AUDelimiter = Field(options.accessUnitDelimiters);
        options_.PicTimingSEI = Field(options.pictureTimingSei);
        Attach(options_.Header);
    }

    void Attach(const CodingOptions2& options) {
        options2_.Header = {MFX_EXTBUFF_CODING_OPTION2, sizeof options2_};
        options2_.BRefType = Field(options.bReferences);
        options2_.RepeatPPS = Field(options.repeatPps);
        options2_.FixedFrameRate = Field(options.fixedFrameRate);
        options2_.DisableDeblockingIdc = Field(options.disableDeblockingIdc);
        Attach(options2_.Header);
    }

    // Slots are filled in order of attachment: with both option structures the count ends at 2,
    // and with `options2_` alone that one takes slot 0. The two slots suffice because `Query`
    // attaches each structure at most once. The pointers lead into this object, so it must stay at
    // its address.
    void Attach(mfxExtBuffer& extension) {
        params_.ExtParam = extensions_.data();
        extensions_[params_.NumExtParam++] = &extension;
    }

    mfxFrameSurface1& RecordOf(const Surface& surface) {
        // Finds the surface's earlier record again and leaves `Data.Locked` alone, since that
        // count belongs to the driver.
        mfxFrameSurface1& record = surfaces_[&surface];
        record.Info = params_.mfx.FrameInfo;
        record.Data.Y = surface.data.components[0];
        record.Data.UV = surface.data.components[1];
        record.Data.V = surface.data.components[2];
        record.Data.Pitch = Field(surface.data.pitch);
        record.Data.TimeStamp = surface.timeStamp;
        return record;
    }

    mfxSession session_ = nullptr;
    bool encoding_ = false;
    mfxVideoParam params_{};
    mfxExtCodingOption options_{};
    mfxExtCodingOption2 options2_{};
    std::array<mfxExtBuffer*, 2> extensions_{};
    // Map nodes stay where they are when others are added. No entry is removed before the session
    // ends.
    std::map<const Surface*, mfxFrameSurface1> surfaces_;  // The driver holds on to their addresses.
    mfxBitstream bitstream_{};
    mfxSyncPoint syncPoint_ = nullptr;
};

class Dispatcher final : public QuickSync {
public:
    Status OpenSession(int32_t implementation, std::unique_ptr<Session>& session) override {
        auto opened = std::make_unique<DriverSession>();
        const Status status = opened->Open(implementation);
        // On failure the caller's pointer is left as it was, and destroying `opened` closes
        // whatever had been opened.
        if (status >= 0) session = std::move(opened);
        return status;
    }
};

}  // namespace

QuickSync* QuickSyncDispatcher() {
    // Static, so callers must not delete it.
    static Dispatcher dispatcher;
    return &dispatcher;
}

}  // namespace platform::gpu

#else

// Without the library there is no dispatcher, so callers have to test for null.
platform::gpu::QuickSync* platform::gpu::QuickSyncDispatcher() {
    return nullptr;
}

#endif
