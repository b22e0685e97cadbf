// Writes compressed audio streams as an ASF file.
#pragma once

#include "platform/windows_media/asf_objects.h"
#include "platform/windows_media/codec_provider.h"

namespace platform::windows_media {

/// Takes the file's bytes. It reports its own failures.
class WriterSink {
public:
    virtual ~WriterSink() = default;

    /// Called twice with the same length: first with a header that is valid without an end, last with the complete one.
    virtual void OnHeader(std::span<const uint8_t> header) = 0;
    virtual void OnDataUnit(std::span<const uint8_t> packet) = 0;
};

struct Profile {
    std::vector<CodecFormat> streams;  ///< Numbered from 1.
    std::chrono::milliseconds bufferWindow{};
};

/// Failures are thrown as `Failure`.
class AsfWriter {
public:
    /// Sends the first header. `sink` must outlive the writer.
    AsfWriter(WriterSink& sink, Profile profile, Attributes attributes);

    /// `stream` counts from 0.
    void WriteStreamSample(size_t stream, Ticks time, Ticks duration, std::span<const uint8_t> bytes);
    void EndWriting();

private:
    void SendPacket();
    void SendHeader(bool complete);
    FieldWriter FileProperties(bool complete) const;

    WriterSink& sink_;
    Profile profile_;
    Attributes attributes_;
    Guid fileId_{};
    std::vector<uint8_t> objectNumbers_;
    FieldWriter payloads_;  // Of the packet that is being filled.
    int payloadCount_ = 0;
    std::chrono::milliseconds sendTime_{};
    uint64_t headerSize_ = 0;
    uint64_t packetCount_ = 0;
    Ticks end_{};
};

}  // namespace platform::windows_media
