// The tables that list a stream's programs and their elementary streams, and the tracks that follow from them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "core/containers/mpeg2/parsers/mpeg2_track_info.h"
#include "core/containers/mpeg2/systems_syntax.h"

namespace qre::mpeg2systems {

struct ElementaryStreamRecord {
    CodingType codingType = CodingType::None;
    uint16_t id = 0;  ///< The PID, or the stream id in a program stream.
    std::vector<uint8_t> descriptors;
};

/// A program map table or a program stream map.
struct ProgramMap {
    int version = 0;
    uint16_t pcrPid = kNullPid;
    std::vector<uint8_t> descriptors;
    std::vector<ElementaryStreamRecord> streams;

    /// Compares the version, the streams and the sizes of the descriptors.
    bool SameLayoutAs(const ProgramMap& other) const;
};

/// The program association table.
struct ProgramTable {
    struct Program {
        uint16_t number = 0;
        uint16_t mapPid = 0;

        bool operator==(const Program&) const = default;
    };

    int version = 0;
    uint16_t transportStreamId = 0;
    std::vector<Program> programs;

    bool operator==(const ProgramTable&) const = default;
};

// These take the payload of a transport packet that starts a section. Only a table of one section that lies wholly in
// the packet is read; the parsers leave its CRC to `SectionCrcHolds`.

/// 2.4.4.10 and Annex A: whether the section lies wholly in the payload and ends in its own correct CRC_32.
bool SectionCrcHolds(std::span<const uint8_t> payload);

/// ISO/IEC 13818-1, 2.4.4.3.
std::optional<ProgramTable> ParseProgramAssociation(std::span<const uint8_t> payload);
/// 2.4.4.8.
std::optional<ProgramMap> ParseProgramMap(std::span<const uint8_t> payload);

/// 2.5.4.1, from the start code to the end of the CRC.
std::optional<ProgramMap> ParseProgramStreamMap(std::span<const uint8_t> unit);

/// The kind of track that a stream_type stands for by itself. `Unknown` for what is not read, such as AAC in LATM
/// (stream_type 0x11).
TrackType TrackTypeOfCoding(CodingType type);

/// Appends a track for each stream of `map` that is of a known kind and has none yet.
void CreateTracksFromProgramMap(const ProgramMap& map, uint16_t programNumber, std::deque<Mpeg2TrackInfo>& tracks);

/// Appends a disabled track of type `Unknown` for each stream of `map` that is of a coding known but not read (HEVC,
/// E-AC-3) and has none yet: its kind, and in `unreadCoding` what it is and by which code.
void ListUnreadStreams(const ProgramMap& map, uint16_t programNumber, std::vector<Mpeg2TrackInfo>& unread);

/// The PIDs of the streams of private data (stream_type 0x06) that no descriptor names (none but languages and
/// registrations), whose payload may tell.
std::vector<uint16_t> UnnamedPrivateStreams(const ProgramMap& map);
/// Appends a track for stream `pid` of `map`, one of `UnnamedPrivateStreams`, when its PES payload shows what it holds:
/// AAC in ADTS, as ffmpeg writes it into Blu-ray's transport streams. Whether it did.
bool CreateTrackFromPayload(const ProgramMap& map, uint16_t pid, uint16_t programNumber,
                            std::span<const uint8_t> payload, std::deque<Mpeg2TrackInfo>& tracks);

}  // namespace qre::mpeg2systems
