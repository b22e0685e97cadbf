// The timing of a transport stream as a decoder's model sees it (ISO/IEC 13818-1, 2.4.2): how fast its bytes come by
// its PCRs and by the arrival stamps of 192-byte packets, and whether each PES packet is in before it is due.
#pragma once

#include <cstdint>
#include <vector>

#include "support/files.h"

namespace test {

struct TransportTiming {
    struct Pcr {
        size_t packet = 0;   ///< The index of the packet that carries it.
        uint64_t clock = 0;  ///< In ticks of 27 MHz.
    };

    size_t packetSize = 188;
    size_t packets = 0;
    std::vector<Pcr> pcrs;
    std::vector<uint32_t> arrivalStamps;  ///< One for each packet of the 192-byte form.
    /// For each PES packet that has a time stamp: its DTS (else its PTS) less the time, by the PCRs around it, at
    /// which its last transport packet arrives. Negative where it comes too late.
    std::vector<double> slacks;

    /// Bits a second of 188-byte packets, between two PCRs that follow each other.
    std::vector<double> RatesBetweenPcrs() const;
    double LargestRateBetweenPcrs() const;
    double SmallestRateBetweenPcrs() const;
    double MedianRateBetweenPcrs() const;
    double LongestPcrInterval() const;
    /// Bits a second of whole packets, stamps included, in the busiest `window` seconds of arrival stamps.
    double LargestArrivalRate(double window) const;
    double LeastSlack() const;
};

/// Throws if the stream is not a run of whole transport packets.
TransportTiming ReadTransportTiming(ByteSpan stream);

/// A copy of a transport stream of 188-byte packets whose sound's PES packets with the numbers (from 1) in `late` have
/// a PTS `ticks` of 90 kHz later (ISO/IEC 13818-1, 2.4.3.7), as a multiplexer that stamps one packet late now and then
/// writes them.
Bytes DelaySoundStamps(ByteSpan stream, const std::vector<int>& late, uint64_t ticks);

}  // namespace test
