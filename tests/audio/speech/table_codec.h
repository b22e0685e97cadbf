// A speech codec's function table with the memory that it asks for.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "audio/speech/frame.h"
#include "audio/speech/speech_codec.h"
#include "platform/aligned_vector.h"
#include "support/files.h"

namespace dazud::codecs::speech {

// A decoder needs the frame type beside the bytes, so encode() returns both and decode() takes
// both. With FrameType::Lost the bytes are ignored.
struct CodedFrame {
    FrameType type = FrameType::Speech;
    test::Bytes bytes;
};

// Call init() before encode() or decode(), as handle is null until then. Changes to options
// between the constructor and init() reach the bank queries and Init.
struct TableCodec {
    /// Takes the table's defaults, but for the direction, linear output, and no silence suppression.
    TableCodec(const SpeechCodecFunctions& functions, Direction direction) : table(functions) {
        SpeechCodecInfo info;
        EXPECT_EQ(table.QueryInfo(nullptr, &info), SpeechStatus::Ok);
        options = info.options;
        options.direction = direction;
        options.law = PcmLaw::Linear;
        options.modes.vad = 0;
    }

    /// Starts with `options` as they now are.
    SpeechStatus init() {
        // The count sizes the array that QueryBanks fills, so both are asked with the same
        // options.
        int32_t count = 0;
        EXPECT_EQ(table.QueryBankCount(&options, &count), SpeechStatus::Ok);
        std::vector<MemoryBank> banks(count);
        if (const SpeechStatus status = table.QueryBanks(&options, banks.data()); status != SpeechStatus::Ok)
            return status;
        // Each bank starts as 0xA5 bytes, so an Init that counted on zeroed memory would show. A
        // second init() adds new banks and keeps the old ones.
        for (MemoryBank& bank : banks) bank.data = memory.emplace_back(bank.byteCount, 0xA5).data();
        return table.Init(&options, banks.data(), &handle);
    }

    std::vector<CodedFrame> encode(std::vector<int16_t> samples) const {
        std::vector<CodedFrame> frames;
        for (size_t at = 0; at < samples.size(); at += kFrameSamples) {
            test::Bytes bytes(kFrameSamples);
            // Counts to the end of all samples, not of this frame: with two frames left the
            // encoder is told of both, yet the loop moves on by one.
            const auto remaining = static_cast<int32_t>(samples.size() - at) * kSampleBytes;
            PcmStream input{&samples[at], remaining, options.pcmFormat, options.modes.bitRate};
            SpeechBitstream output{.data = bytes.data()};
            EXPECT_EQ(table.Encode(handle, &input, &output), SpeechStatus::Ok);
            bytes.resize(output.byteCount);
            frames.push_back({output.frameType, bytes});
        }
        return frames;
    }

    // Takes the frames by value because reserve() below may change them.
    std::vector<int16_t> decode(std::vector<CodedFrame> frames) const {
        std::vector<int16_t> samples;
        for (CodedFrame& frame : frames) {
            const auto size = static_cast<int32_t>(frame.bytes.size());
            frame.bytes.reserve(1);  // a null pointer would mean a lost frame
            SpeechBitstream input{frame.bytes.data(), size, frame.type, options.modes.bitRate};
            Frame decoded{};
            PcmStream output{.data = decoded.data()};
            EXPECT_EQ(table.Decode(handle, frame.type == FrameType::Lost ? nullptr : &input, &output),
                      SpeechStatus::Ok);
            // Keeps only as many samples as the decoder reports in byteCount.
            samples.insert(samples.end(), decoded.begin(), decoded.begin() + output.byteCount / kSampleBytes);
        }
        return samples;
    }

    // Only a reference, so the table has to outlive this object.
    const SpeechCodecFunctions& table;
    SpeechCodecOptions options;
    SpeechHandle handle = nullptr;
    std::vector<platform::AlignedVector<uint8_t>> memory;
};

}  // namespace dazud::codecs::speech
