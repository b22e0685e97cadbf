// Comparing what a demultiplexer delivers, and the metadata that it finds, with the referee's.
#pragma once

#include <map>

#include "job.h"
#include "support/compare.h"
#include "support/referee.h"

namespace test {

struct RefereePacket {
    Bytes data;
    double time = 0;  ///< Of presentation, in seconds; 0 if there is none.
    double duration = 0;
};

/// The packets of the first stream of a `kind`, "v" or "a".
inline std::vector<RefereePacket> RefereePackets(const Path& file, const std::string& kind) {
    const Bytes all = referee::Ffmpeg("-i " + Quote(file) + " -map 0:" + kind + ":0 -c copy -copyinkf -f data -");
    std::vector<RefereePacket> packets;
    size_t offset = 0;
    for (const auto& record : referee::Probe(file, "-show_packets -select_streams " + kind + ":0")) {
        const size_t size = std::stoul(record.at("size"));
        if (size > all.size() - offset) throw std::runtime_error("ffmpeg and ffprobe disagree on " + file.string());
        packets.push_back({Bytes(&all[offset], all.data() + offset + size), std::atof(record.at("pts_time").c_str()),
                           std::atof(record.at("duration_time").c_str())});
        offset += size;
    }
    return packets;
}

inline testing::AssertionResult SamePackets(std::span<const Packet> actual,
                                            const std::vector<RefereePacket>& expected) {
    if (actual.size() != expected.size() || actual.empty()) {
        return testing::AssertionFailure() << actual.size() << " packets where " << expected.size() << " are expected";
    }
    for (size_t i = 0; i < actual.size(); ++i) {
        if (auto result = SameBytes(actual[i].data, expected[i].data); !result) return result << " in packet " << i;
    }
    return testing::AssertionSuccess();
}

/// A socket's metadata. Of several attributes with one name, the first counts.
struct Tags {
    explicit Tags(const Socket& socket) {
        KstMetadata* metadata = MediaSocket_metadata(socket.Get());
        for (int32_t i = 0; i < MetaAttributeList_count(Metadata_attributes(metadata)); ++i) {
            KstMetaAttribute* attribute = MetaAttributeList_at(Metadata_attributes(metadata), i);
            texts.emplace(MetaAttribute_name(attribute), Path(MetaAttribute_value(attribute)).string());
        }
        for (int32_t i = 0; i < MetaPictureList_count(Metadata_pictures(metadata)); ++i) {
            KstMetaPicture* picture = MetaPictureList_at(Metadata_pictures(metadata), i);
            pictures.emplace_back(MetaPicture_data(picture), MetaPicture_data(picture) + MetaPicture_dataSize(picture));
        }
    }

    std::map<std::string, std::string> texts;  ///< UTF-8.
    std::vector<Bytes> pictures;
};

}  // namespace test
