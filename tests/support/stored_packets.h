// The packets of a container's streams, as the referee sees them, and their comparison.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/compare.h"
#include "support/referee.h"

namespace test {

struct StoredPacket {
    size_t size = 0;
    std::string md5;
    double time = 0;  ///< Of presentation, or of decoding where the container has only that.
    bool key = false;
    Bytes data;  ///< Empty in the referee's packets.
};
using StoredPackets = std::vector<StoredPacket>;

/// Makes the referee take packets, times and flags from the container alone.
inline const std::string kAsStored = "-fflags +noparse+nofillin";

/// The referee's packets, by stream index.
inline std::map<int, StoredPackets> ProbePackets(const Path& file, const std::string& options = kAsStored) {
    const std::string entries =
        " -show_data_hash md5 -show_entries packet=stream_index,size,pts_time,dts_time,flags,data_hash";
    std::map<int, StoredPackets> streams;
    for (const auto& record : referee::Probe(file, options + entries)) {
        if (!record.contains("size")) continue;
        StoredPacket& packet = streams[std::stoi(record.at("stream_index"))].emplace_back();
        packet.size = std::stoul(record.at("size"));
        packet.md5 = record.at("data_hash").substr(std::size("MD5"));
        packet.time = std::atof(record.at(record.at("pts_time") != "N/A" ? "pts_time" : "dts_time").c_str());
        packet.key = record.at("flags").starts_with('K');
    }
    return streams;
}

/// The data of all packets, back to back.
inline Bytes Joined(const StoredPackets& packets) {
    Bytes joined;
    for (const StoredPacket& packet : packets) joined.insert(joined.end(), packet.data.begin(), packet.data.end());
    return joined;
}

/// What `SamePackets` compares besides the number of packets.
struct PacketAspects {
    bool data = true;
    bool keyFlags = true;
    double timeTolerance = 1e-6;  ///< Seconds.
    double delay = 0;             ///< Of `actual`, in seconds.
};

inline testing::AssertionResult SamePackets(const StoredPackets& actual, const StoredPackets& expected,
                                            PacketAspects aspects = {}) {
    if (actual.size() != expected.size()) {
        return testing::AssertionFailure() << actual.size() << " packets instead of " << expected.size();
    }
    for (size_t i = 0; i < actual.size(); ++i) {
        const StoredPacket& ours = actual[i];
        const StoredPacket& theirs = expected[i];
        const bool dataDiffers = aspects.data && (ours.size != theirs.size || ours.md5 != theirs.md5);
        const bool timeDiffers = std::abs(ours.time - aspects.delay - theirs.time) > aspects.timeTolerance;
        if (dataDiffers || timeDiffers || (aspects.keyFlags && ours.key != theirs.key)) {
            return testing::AssertionFailure()
                   << "packet " << i << " has " << ours.size << " bytes (" << ours.md5 << "), time " << ours.time
                   << ", key " << ours.key << " instead of " << theirs.size << " (" << theirs.md5 << "), "
                   << theirs.time << ", " << theirs.key;
        }
    }
    return testing::AssertionSuccess();
}

/// The offset of the `index`th occurrence of `text` in a file, such as the type of a box; throws when there is none.
inline size_t OffsetOf(const Bytes& file, std::string_view text, int index = 0) {
    const std::string_view all(reinterpret_cast<const char*>(file.data()), file.size());
    size_t offset = all.find(text);
    for (; index > 0 && offset != all.npos; --index) offset = all.find(text, offset + 1);
    if (offset == all.npos) throw std::runtime_error("not in the file: " + std::string(text));
    return offset;
}

}  // namespace test
