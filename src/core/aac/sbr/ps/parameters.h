// The syntax and the delta decoding of ps_data (ISO/IEC 14496-3, 8.4 and 8.5).
#pragma once

#include "bitstream/bit_reader.h"
#include "core/aac/sbr/ps/tables.h"

namespace qre::aac::ps {

/// The baseline decoder has only 20 bands and the first mixing procedure, and ignores phases.
enum class Profile { Baseline, Unrestricted };

using Indices = std::array<int, kMaxBands>;

/// The stereo image that is reached at slot `end`.
struct Envelope {
    int end = 0;
    Indices iid{};  ///< intensity difference
    Indices icc{};  ///< coherence
    Indices ipd{};  ///< phase difference
    Indices opd{};  ///< overall phase
};

/// What the mixer needs for one frame, with all indices on the bands of `config`.
struct Image {
    static constexpr int kMaxEnvelopes = 5;

    const PsBandConfig* config = &kBands20;
    bool fineIid = false;
    bool procedureB = false;
    bool hasPhases = false;
    int envelopeCount = 0;  ///< 0 until the stream has had a header
    std::array<Envelope, kMaxEnvelopes> envelopes;
};

/// Reads the size of an extension, which SBR codes in the same way, and returns the position at which it ends.
uint64_t ReadExtensionEnd(BitReader& bits);

class Parameters {
public:
    explicit Parameters(Profile profile) : profile_(profile) {}

    /// Reads a ps_data that must end by position `end`. On failure the previous image stays.
    [[nodiscard]] bool Decode(BitReader& bits, uint64_t end);

    const Image& CurrentImage() const { return image_; }

private:
    struct Header {
        bool seen = false;
        bool hasIid = false;
        int iidMode = 0;
        bool hasIcc = false;
        int iccMode = 0;
        bool hasExtension = false;
    };

    bool ReadHeader(BitReader& bits);
    void ReadIntensitiesAndCoherences(BitReader& bits, Image& image) const;
    bool ReadExtensions(BitReader& bits, Image& image) const;
    const Envelope& Before(const Image& image, int envelope) const;
    void CompleteEnvelopes(Image& image) const;
    void MapToOneResolution(Image& image) const;

    Profile profile_;
    Header header_;
    Envelope previous_;  // The last envelope as it was coded, ten bands counting as twenty.
    Image image_;
};

}  // namespace qre::aac::ps
